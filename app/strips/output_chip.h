#pragma once
// The key on a strip that names one speaker an application plays on (or, for an application without
// a saved route, the system default output). A click opens the output chooser; the label tells in one
// line what the route does there (rate, safety mark, channel mode, bass split, speaker delay), the
// leading tab shows the strip's colour and the trailing lamp the route's health; the tooltip spells it
// all out. Its context menu opens the speaker's delay and bass editors and sets the speaker's bass
// split and channel mode. Scales with the console.

#include "app/kit/plain_text.h"
#include "app/kit/state/color.h"
#include "app/model/app_entry.h"
#include "app/strips/strip_key.h"
#include "app/strips/strip_popover.h"
#include "core/state/strip_style.h"

#include <QPointer>
#include <optional>
#include <string>

class QMenu;

namespace quill {

class AudioModel;
class HealthDot;
class OutputChooser;
class SpeakerDelayEditor;
class OutputBassEditor;
class StripPopover;

namespace Console {
// The swatch colour of a strip colour in the look on now.
Color strip(StripColour colour);
// A "#RRGGBB" text as an opaque colour; Console::muted() when it cannot be read.
Color stripFromHex(std::string_view hex);
}  // namespace Console

class OutputChip : public StripKey, public PlainText::ToolTipSource {
    Q_OBJECT
public:
    static inline const QString noRouteHelp = QStringLiteral("Plays on the system default output. Click to choose a speaker.");

    OutputChip(AudioModel& model, const AppEntry& entry, int slot, std::optional<RouteOutput> output,
               QWidget* parent = nullptr);

    // The device name shortened for the chip: " Speakers", " Speaker", " Output", " Audio" cut once
    // each, in this order, then white space trimmed.
    static QString shortName(const QString& name);

    // The republished row, the chip's place and its output.
    void set(const AppEntry& entry, int slot, std::optional<RouteOutput> output);
    const AppEntry& entry() const { return entry_; }
    int slot() const { return slot_; }
    const std::optional<RouteOutput>& output() const { return output_; }

    bool isSystemDefault() const;
    std::optional<std::string> deviceUID() const;
    std::optional<double> rate() const;
    std::optional<std::string> safetyNote() const;
    QString speakerName() const;
    int delay() const;
    QString help() const;

    // What the label shows, part by part (empty parts are not drawn).
    struct Label {
        QString symbol, name, rate, mode, split, delay;
        Color rateColour;
        bool safety = false;
    };
    Label label() const;
    // The colour tab's colour; none without a strip colour.
    std::optional<Color> tabColour() const;
    HealthDot* healthDot() const { return dot_; }

    // The context menu as it would open now (the caller owns it).
    QMenu* makeMenu();
    bool choosing() const { return chooser_ != nullptr; }
    bool delaying() const { return delayPopover_ != nullptr; }
    bool bassing() const { return bassPopover_ != nullptr; }
    OutputChooser* chooser() const;
    SpeakerDelayEditor* delayEditor() const;
    OutputBassEditor* bassEditor() const;
    StripPopover* chooserPopover() const { return chooser_; }
    StripPopover* delayPopover() const { return delayPopover_; }
    StripPopover* bassPopover() const { return bassPopover_; }
    void openChooser();
    void openDelay();
    void openBass();

    QString accessibleLabel() const override { return help(); }

protected:
    QSizeF labelSize() const override;
    void paintLabel(QPainter& painter, const QRectF& face, const QColor& ink) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent*) override;
    void restyle() override;
    bool event(QEvent* event) override;
    // Over its health dot, the dot's own help; elsewhere the chip's.
    QString toolTipAt(const QPoint& pos, QRect& area) const override;

private:
    void refresh();
    void placeDot();
    const OutputChoice* published(const std::string& uid) const;
    StripPopover* present(QWidget* content, QPointer<StripPopover>& slot);

    AudioModel& model_;
    AppEntry entry_;
    int slot_;
    std::optional<RouteOutput> output_;
    HealthDot* dot_;
    QPointer<StripPopover> chooser_;
    QPointer<StripPopover> delayPopover_;
    QPointer<StripPopover> bassPopover_;
};

}  // namespace quill
