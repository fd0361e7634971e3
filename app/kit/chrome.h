#pragma once
// The machined console's chrome: the chassis with its gold rim (which can glow with the music), raised
// panels, sunken wells, console keys, lamps, the wordmark and section labels. Fixed sizes in points
// (not scaled with the console); every colour comes from the console palette at paint time, and the
// pieces repaint when the shared sky switch changes.

#include "app/kit/state/color.h"
#include "app/kit/state/music_glow.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace quill {

// Repaints `widget` whenever a shared switch changes.
void repaintOnThemeChange(QWidget* widget);

// Sets the tooltip of a widget whose tooltip tells a figure that changes (a count): a tooltip of it on
// screen now changes with it, rather than going on showing the figure it opened with.
void setLiveToolTip(QWidget* widget, const QString& text);

// A widget that holds content and paints a surface behind it: the surface fills the widget less its
// bleed, the room its shadows and glows may use.
class Surface : public QWidget {
    Q_OBJECT
public:
    explicit Surface(QWidget* parent = nullptr);
    void setBleed(const QMargins& bleed);
    QMargins bleed() const { return bleed_; }
    QRectF surfaceRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
    virtual void paintSurface(QPainter& painter, const QRectF& rect) = 0;

private:
    QMargins bleed_;
};

class StaticChassis {
public:
    static constexpr double cornerRadius = 20;
    static void paint(QPainter& painter, const QRectF& rect, bool inset);
};

// What the music chassis draws with for one state of its driver.
struct MusicChassisLook {
    Color gold, halo;
    double energy;           // 0.3 beat + 0.5 max(left, right)
    double rimWidth, rimBlur;
    double rimLeading, rimTrailing;    // rim glow opacities
    double lineLeading, lineTrailing;  // rim line opacities
    double goldShadowOpacity, goldShadowRadius;
    double haloShadowOpacity, haloShadowRadius;
    // `active` from 0 (gold) to 1 (the hue's colour); shadows vanish when inset.
    static MusicChassisLook derive(float left, float right, float beat, double hue, double active, bool inset);
};

// The console window's ground. With a driver the gold rim follows the music; without one it shows the
// idle driver's resting look. The rendering is cached, since everything above it repaints often.
class ChassisBackground : public QWidget {
    Q_OBJECT
public:
    explicit ChassisBackground(QWidget* parent = nullptr, bool inset = false, MusicGlowDriver* music = nullptr);
    void setInset(bool inset);
    bool inset() const { return inset_; }
    // Room around the chassis shape for its shadow and outer glow.
    void setMargin(double margin);
    MusicGlowDriver* music() const { return music_; }

    // The values the chassis is drawn with now (after easing).
    struct Look {
        float left = 0, right = 0, beat = 0;
        double hue = GlowPalette::goldHue;
        double active = 0;
    };
    Look look() const { return shown_; }
    static void paint(QPainter& painter, const QRectF& rect, bool inset, const Look& look);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void follow(const MusicGlowState& state);
    void tick();
    bool inset_;
    double margin_ = 0;
    QPointer<MusicGlowDriver> music_;
    Look from_, to_, shown_;
    QElapsedTimer clock_;
    QTimer timer_;
    QPixmap cache_;
    bool dirty_ = true;
};

class BevelPanel : public Surface {
    Q_OBJECT
public:
    explicit BevelPanel(QWidget* parent = nullptr, double cornerRadius = 14, bool lit = false);
    void setLit(bool lit) { lit_ = lit; update(); }
    static void paint(QPainter& painter, const QRectF& rect, double cornerRadius, bool lit);

protected:
    void paintSurface(QPainter& painter, const QRectF& rect) override { paint(painter, rect, cornerRadius_, lit_); }

private:
    double cornerRadius_;
    bool lit_;
};

class InsetWell : public Surface {
    Q_OBJECT
public:
    explicit InsetWell(QWidget* parent = nullptr, double cornerRadius = 8);
    static void paint(QPainter& painter, const QRectF& rect, double cornerRadius);

protected:
    void paintSurface(QPainter& painter, const QRectF& rect) override { paint(painter, rect, cornerRadius_); }

private:
    double cornerRadius_;
};

struct ConsoleButtonStyle {
    bool lit = false;
    std::optional<Color> tint;  // Console::cyan() when none
    double cornerRadius = 8;
    bool compact = false;
};

// The machined push button. The face sits inside a small margin that its drop shadow uses.
class ConsoleKey : public QAbstractButton {
    Q_OBJECT
public:
    explicit ConsoleKey(const QString& text, QWidget* parent = nullptr, ConsoleButtonStyle style = {});
    void setStyle(const ConsoleButtonStyle& style);
    const ConsoleButtonStyle& buttonStyle() const { return style_; }
    QSize sizeHint() const override;
    static QMargins shadowMargins() { return QMargins(4, 2, 4, 8); }
    static void paintFace(QPainter& painter, const QRectF& face, const QString& label, const ConsoleButtonStyle& style,
                          bool pressed, bool enabled);

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QRectF faceRect() const;
    ConsoleButtonStyle style_;
};

// A round indicator lamp; its glow uses the margin around it.
class LED : public QWidget {
    Q_OBJECT
public:
    explicit LED(QWidget* parent = nullptr, bool on = false, std::optional<Color> color = std::nullopt, double size = 7);
    void setOn(bool on);
    bool isOn() const { return on_; }
    void setColor(std::optional<Color> color) { color_ = color; update(); }
    QSize sizeHint() const override;
    static double margin(double size);
    static void paint(QPainter& painter, QPointF centre, bool on, const Color& color, double size);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool on_;
    std::optional<Color> color_;  // Console::green() when none
    double size_;
};

namespace Swash {
QPainterPath path(const QRectF& rect);
}

class Wordmark : public QWidget {
    Q_OBJECT
public:
    explicit Wordmark(QWidget* parent = nullptr, double size = 30);
    // A script face where one is installed, else the heavy italic system face.
    static QFont font(double size);
    QSize sizeHint() const override;
    // The room the glow takes beside the mark, included in sizeHint().
    QMargins glowMargins() const;
    static void paint(QPainter& painter, const QRectF& rect, double size);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double size_;
};

class SectionLabel : public QWidget {
    Q_OBJECT
public:
    explicit SectionLabel(const QString& text, QWidget* parent = nullptr, double size = 9);
    static QFont font(double size);
    static QString shown(const QString& text) { return text.toUpper(); }
    QSize sizeHint() const override;
    static void paint(QPainter& painter, const QRectF& rect, const QString& text, double size, Qt::Alignment alignment);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    double size_;
};

}  // namespace quill
