#pragma once
// The sheet "Set Up an App": pick an installed application (or any application's .desktop file through
// "Other App…") and the output it should play on; it is then set up, and its route takes effect by
// itself whenever it plays. A window-modal dialog of 480 x 580 points. Installed applications are
// scanned each time it is shown; those already set up and the protected ones are not offered. A
// selection survives the search filter. Esc cancels, Return presses "Set Up".

#include "app/model/app_identity.h"

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace quill {

class AudioModel;
class SearchField;

class AddAppSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 480;
    static constexpr int sheetHeight = 580;
    // Asks for one application file; none when cancelled. The default is a file dialog on the XDG
    // applications folders showing .desktop files.
    using Chooser = std::function<std::optional<std::string>(QWidget* parent)>;

    AddAppSheet(AudioModel& model, QWidget* window);

    // The applications offered for the current query, in the model's order.
    std::vector<AppIdentity> results() const;
    std::optional<AppIdentity> chosenApp() const;
    void save();
    void chooseOtherApp();
    void setChooser(Chooser chooser) { chooser_ = std::move(chooser); }
    static std::optional<std::string> chooseWithDialog(QWidget* parent);
    // The folder the file dialog opens in: the first XDG applications folder that exists.
    static std::string applicationsFolder();

    const std::optional<std::string>& selection() const { return selection_; }
    const std::string& outputUID() const { return outputUID_; }

    SearchField* searchField() const { return search_; }
    QListWidget* list() const { return list_; }
    QComboBox* outputPicker() const { return picker_; }
    QPushButton* otherAppKey() const { return other_; }
    QPushButton* cancelKey() const { return cancel_; }
    QPushButton* setUpKey() const { return setUp_; }
    QProgressBar* progress() const { return progress_; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyLook();
    void fillList();
    void iconRowsInSight(bool again);
    void fillOutputs();
    void updateKeys();
    AudioModel& model_;
    Chooser chooser_ = &AddAppSheet::chooseWithDialog;
    std::optional<std::string> selection_;
    std::vector<AppIdentity> shown_;  // the rows, in order
    std::string outputUID_;
    bool filling_ = false;
    SearchField* search_;
    QListWidget* list_;
    QProgressBar* progress_;
    QComboBox* picker_;
    QPushButton* other_;
    QPushButton* cancel_;
    QPushButton* setUp_;
};

}  // namespace quill
