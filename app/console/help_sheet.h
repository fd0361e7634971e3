#pragma once
// The console's built-in manual: a header with the wordmark, "Setup Guide…" and "Done", and one
// scrolling column of short sections. A window-modal dialog of fixed size in one look; two of its
// numbers come from the engine's limits.

#include "core/rules/platform_words.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

class QPushButton;
class QScrollArea;

namespace quill {

struct HelpSection {
    QString title;
    QString body;
};

namespace HelpContent {
// Built once, on first read, and kept for the life of the process; the texts that name the mixer's place
// and the sound server say what this desktop offers.
const std::vector<HelpSection>& sections(const PlatformWords::Desktop& desktop = {});
}  // namespace HelpContent

class HelpSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int width = 560, height = 600;

    // With no hook, "Setup Guide…" is disabled.
    explicit HelpSheet(std::function<void()> openSetupGuide, QWidget* window = nullptr,
                       const PlatformWords::Desktop& desktop = {});

    QPushButton* setupGuideButton() const { return guide_; }
    QPushButton* doneButton() const { return done_; }
    QScrollArea* scrollArea() const { return scroll_; }

private:
    // Light in the sky look, dark at night, as the console presenting it.
    void applyScheme();
    std::function<void()> openSetupGuide_;
    QPushButton* guide_ = nullptr;
    QPushButton* done_ = nullptr;
    QScrollArea* scroll_ = nullptr;
};

}  // namespace quill
