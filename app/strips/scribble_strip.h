#pragma once
// The name plate at the top of a channel strip. GlowingScribble is the only piece that watches the
// strip's meter cell: it reduces each reading to a glow state and a level rounded to a tenth, keeps the
// "playing" state 1.5 s past the sound (without a timer: the hold is judged whenever it is drawn), and
// hands a few plain inputs to ScribbleStrip, which rebuilds only when one of them changed. AppBoxGlow
// is the green border while the equaliser is in use on a live route; ConnectSweep is the band of light
// that runs down a strip that was just routed (the strip drives its progress).

#include "app/model/app_entry.h"
#include "app/strips/strip_context.h"
#include "core/state/strip_glow.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <limits>

namespace quill {

class AudioModel;
class StripMeterCell;
class AppBoxGlow;

struct ScribbleInputs {
    AppEntry entry;
    bool paused = false;
    bool hasNotice = false;  // the model's notice asks for permission
    bool pop = false;
    StripGlow glow = StripGlow::none;
    float level = 0;  // rounded to the nearest tenth
    bool operator==(const ScribbleInputs&) const = default;
};

class ScribbleStrip : public QWidget {
    Q_OBJECT
public:
    explicit ScribbleStrip(QWidget* parent = nullptr);

    // The status line: the first rule that applies.
    static QString status(const AppEntry& entry, bool paused, bool hasNotice);
    // Whether the routing lamp is lit, and in which colour (green while playing, else cyan).
    static bool lampLit(const AppEntry& entry, bool paused) { return entry.isRouted && !paused; }

    const ScribbleInputs& inputs() const { return inputs_; }
    // Rebuilds only when the inputs differ from the shown ones; texts and drawing only when what they
    // show differs (the glow and the level are drawn by the glow laid over the strip).
    void setInputs(const ScribbleInputs& inputs);
    // The two inputs a meter reading moves, the others kept: no copy or comparison of the entry.
    void setGlowAndLevel(StripGlow glow, float level);
    // How many times the strip took new inputs: equal inputs leave it alone.
    int builds() const { return builds_; }
    QString statusText() const { return status_; }
    // The status as drawn at the strip's width: one line, or two where one cannot hold it whole (the
    // second cut at its tail only if two cannot either).
    QStringList statusLines() const;
    void setMetrics(const ConsoleMetrics& metrics);
    // The icon's scale now: it springs to 1.14 when popped and back to 1 after.
    double iconScale() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();
    // Where the name and status go: the text's left edge, the status's left edge and width.
    struct TextBox {
        double left = 0, width = 0, statusLeft = 0, statusWidth = 0;
    };
    TextBox textBox() const;
    QFont nameFont() const;
    QFont statusFont() const;
    ScribbleInputs inputs_;
    double popFrom_ = 1;       // scale when the pop last changed
    double popChangedAt_ = -1; // uptime of that change
    QTimer* popFrames_ = nullptr;
    ConsoleMetrics metrics_;
    QString status_;
    QImage icon_;
    std::string iconFor_;
    bool iconWatched_ = false;  // refreshes when an icon file has been read
    int builds_ = 0;
};

// The scribble strip with its glow, fed from the strip's meter cell and the model.
class GlowingScribble : public QWidget {
    Q_OBJECT
public:
    static constexpr double hold = 1.5;
    static constexpr float loudAbove = 0.001f;
    using Clock = std::function<double()>;

    GlowingScribble(AudioModel& model, StripMeterCell* cell, const AppEntry& entry, QWidget* parent = nullptr);

    void setEntry(const AppEntry& entry);
    void setPop(bool pop);
    // The clock the hold is measured on (seconds, monotonic); the main queue's uptime unless set.
    void setClock(Clock clock) { clock_ = std::move(clock); }
    void setMetrics(const ConsoleMetrics& metrics);

    ScribbleStrip* strip() const { return strip_; }
    AppBoxGlow* glow() const { return glow_; }
    double heldUntil() const { return heldUntil_; }
    // Works the inputs out afresh and hands them on (on every reading and model change).
    void update();

    // The level rounded to the nearest tenth, halves away from zero.
    static float roundedLevel(float level);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void noteReading();
    AudioModel& model_;
    QPointer<StripMeterCell> cell_;
    AppEntry entry_;
    bool muted_ = false;  // entry_'s, worked out once per entry rather than per reading
    bool usingEQ_ = false;
    bool pop_ = false;
    bool loud_ = false;
    bool entryShown_ = false;  // the strip holds entry_ as it is now
    double heldUntil_ = -std::numeric_limits<double>::infinity();
    Clock clock_;
    ScribbleStrip* strip_;
    AppBoxGlow* glow_;
};

class AppBoxGlow : public QWidget {
    Q_OBJECT
public:
    explicit AppBoxGlow(QWidget* parent = nullptr);
    StripGlow state() const { return glow_; }
    void set(StripGlow glow, float level, double cornerRadius);
    // The border lies inside the box; its shadow is drawn within the same rectangle.
    static constexpr int margin = 0;
    static void paint(QPainter& painter, const QRectF& box, StripGlow glow, double cornerRadius);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    StripGlow glow_ = StripGlow::none;
    float level_ = 0;
    double cornerRadius_ = 8;
};

class ConnectSweep : public QWidget {
    Q_OBJECT
public:
    explicit ConnectSweep(QWidget* parent = nullptr);
    double progress() const { return progress_; }
    double opacity() const { return opacity_; }
    void set(double progress, double opacity);
    // The band's top edge for a view of height h.
    static double bandTop(double progress, double h) { return progress * h * 1.3 - 0.3 * h; }
    static void paint(QPainter& painter, const QRectF& rect, double progress, double opacity);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double progress_ = 0;
    double opacity_ = 0;
};

// The picture of an application's icon, square, `pixels` a side.
namespace StripIcon {
QImage image(const AppIdentity& identity, int pixels);
}

}  // namespace quill
