#pragma once
// The scenes manager: a window-modal sheet of 560 x 520 points over the console window that lists every
// scene with its shortcut, marks the ones on the console, and recalls, reorders, renames and deletes
// them, saves the console as a new scene, and imports or exports the list. The sheet holds the view
// state (the scene being renamed and its draft, the rename alert, the scene waiting for delete
// confirmation); its body is the machined console layout or, in the porcelain interface,
// PorcelainScenesContent. Every change goes through the model's scene operations.

#include "app/kit/state/porcelain_ink.h"
#include "core/state/console_scene.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <optional>

class QAbstractButton;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace quill {

class AudioModel;
class ThemeState;

// What a body needs of the sheet: its state and its four actions.
struct ScenesSheetActions {
    std::function<std::optional<Uuid>()> editing;
    std::function<QString()> draft;
    std::function<void(const QString&)> setDraft;
    std::function<void(const ConsoleScene&)> rename;
    std::function<void(const ConsoleScene&)> commitRename;
    std::function<void(const ConsoleScene&)> askDelete;
    std::function<void()> done;
};

// The porcelain body: heading, explanation, "Saved" section with the rows, and the footer keys, in the
// given ink on the porcelain ground.
class PorcelainScenesContent : public QWidget {
    Q_OBJECT
public:
    PorcelainScenesContent(AudioModel& model, ScenesSheetActions actions, PorcelainInk ink, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    PorcelainInk ink_;
};

class ScenesSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int width = 560;
    static constexpr int height = 520;

    ScenesSheet(AudioModel& model, ThemeState& theme, QWidget* window = nullptr);

    bool porcelain() const;
    const std::optional<Uuid>& editing() const { return editing_; }
    const QString& draft() const { return draft_; }
    bool renameFailed() const { return renameFailed_; }
    const std::optional<ConsoleScene>& pendingDelete() const { return pendingDelete_; }
    // While shown: the rename alert and the delete confirmation.
    QMessageBox* renameAlert() const { return renameAlert_; }
    QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }
    QWidget* body() const { return body_; }

    void toggleRename(const ConsoleScene& scene);
    void commitRename(const ConsoleScene& scene);
    void askDelete(const ConsoleScene& scene);

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void scheduleRebuild();
    void rebuild();
    QWidget* classicBody();
    ScenesSheetActions actions();
    void showRenameAlert();
    void showDeleteConfirmation();

    AudioModel& model_;
    ThemeState& theme_;
    std::optional<Uuid> editing_;
    QString draft_;
    bool renameFailed_ = false;
    std::optional<ConsoleScene> pendingDelete_;
    QPointer<QMessageBox> renameAlert_;
    QPointer<QMessageBox> deleteConfirmation_;
    QVBoxLayout* root_ = nullptr;
    QWidget* body_ = nullptr;
    bool rebuildQueued_ = false;
};

namespace ScenesSheetParts {
// One row of either body; object name "row:<position>", its parts named "shortcut", "name", "badge",
// "summary", "nameField", "recall", "up", "down", "rename", "delete".
QWidget* row(AudioModel& model, const ConsoleScene& scene, size_t position, size_t count,
             const ScenesSheetActions& actions, std::optional<PorcelainInk> ink);
// The list of rows in a scroll area, or none while there is no scene.
QScrollArea* list(AudioModel& model, const ScenesSheetActions& actions, std::optional<PorcelainInk> ink);
}  // namespace ScenesSheetParts

}  // namespace quill
