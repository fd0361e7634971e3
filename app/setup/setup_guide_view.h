#pragma once
// The setup guide's window content: a fixed 560 x 500 page with the step dots at the top, the page of
// the current step and a row of buttons at the foot. It shows the guide model's state and calls its
// operations; every move between pages goes through SetupGuideModel::go. It is rebuilt from the model
// whenever the model, the outputs or a look switch changes, so it holds no state of its own.

#include "app/kit/state/color.h"
#include "app/setup/setup_guide_model.h"

#include <QAbstractButton>
#include <QWidget>

class QVBoxLayout;

namespace quill {

// The borderless "Skip Setup" button: its text only, in the secondary colour.
class PlainTextButton : public QAbstractButton {
    Q_OBJECT
public:
    PlainTextButton(const QString& text, const Color& color, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Color color_;
};

class SetupGuideView : public QWidget {
    Q_OBJECT
public:
    static constexpr int pageWidth = 560;
    static constexpr int pageHeight = 500;

    explicit SetupGuideView(SetupGuideModel& model, QWidget* parent = nullptr);
    SetupGuideModel& model() const { return model_; }
    // The footer's recommended button, pressed by Return.
    QAbstractButton* primaryButton() const { return primary_; }
    // The name of the chosen speaker, "that speaker" when no listed output has that UID.
    QString outputName() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void pressPrimary();
    void scheduleRebuild();
    void rebuild();
    void buildWelcome(QVBoxLayout* page);
    void buildPermission(QVBoxLayout* page);
    void buildTestTone(QVBoxLayout* page);
    void buildDone(QVBoxLayout* page);
    QWidget* buildFooter();
    QAbstractButton* guideButton(const QString& title, bool lit, const char* name);
    QWidget* title(const QString& text);
    QWidget* prose(const QString& text, double size);
    QWidget* note(const QString& text, double size);
    QWidget* emphasis(const QString& text);

    SetupGuideModel& model_;
    QWidget* content_ = nullptr;
    QAbstractButton* primary_ = nullptr;
    bool porcelain_ = false;
    bool rebuildQueued_ = false;
};

}  // namespace quill
