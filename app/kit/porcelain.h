#pragma once
// The porcelain interface's surfaces and controls, the switching surfaces that draw machined or
// porcelain by the interface on at paint time, the porcelain ink pieces of the player and scenes faces,
// the setup screens' porcelain dress, and the theme root every window installs.

#include "app/kit/chrome.h"
#include "app/kit/state/console_metrics.h"
#include "app/kit/state/porcelain_ink.h"
#include "app/kit/state/theme_state.h"

#include <QAbstractButton>
#include <QWidget>

namespace quill {

namespace Porcelain {
// The face of every porcelain readout: serif with digits of one width.
QFont numeral(double size, QFont::Weight weight = QFont::Medium);
}  // namespace Porcelain

class PorcelainGround : public QWidget {
    Q_OBJECT
public:
    explicit PorcelainGround(QWidget* parent = nullptr, bool inset = false);
    // Room for the shadow around the ground.
    void setMargin(double margin) { margin_ = margin; update(); }
    static void paint(QPainter& painter, const QRectF& rect, bool inset);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool inset_;
    double margin_ = 0;
};

class PorcelainPanel : public Surface {
    Q_OBJECT
public:
    explicit PorcelainPanel(QWidget* parent = nullptr, bool lit = false);
    static void paint(QPainter& painter, const QRectF& rect, bool lit);

protected:
    void paintSurface(QPainter& p, const QRectF& r) override { paint(p, r, lit_); }

private:
    bool lit_;
};

class PorcelainWell : public Surface {
    Q_OBJECT
public:
    explicit PorcelainWell(QWidget* parent = nullptr);
    static void paint(QPainter& painter, const QRectF& rect);

protected:
    void paintSurface(QPainter& p, const QRectF& r) override { paint(p, r); }
};

// A panel that is the machined bevel panel in the console interface and the porcelain panel (radius 4)
// in porcelain, chosen each time it paints.
class ConsolePanel : public Surface {
    Q_OBJECT
public:
    explicit ConsolePanel(QWidget* parent = nullptr, double cornerRadius = 14, bool lit = false);
    void setLit(bool lit) { lit_ = lit; update(); }
    static void paint(QPainter& painter, const QRectF& rect, double cornerRadius, bool lit);

protected:
    void paintSurface(QPainter& p, const QRectF& r) override { paint(p, r, cornerRadius_, lit_); }

private:
    double cornerRadius_;
    bool lit_;
};

class ConsoleWell : public Surface {
    Q_OBJECT
public:
    explicit ConsoleWell(QWidget* parent = nullptr, double cornerRadius = 8);
    static void paint(QPainter& painter, const QRectF& rect, double cornerRadius);

protected:
    void paintSurface(QPainter& p, const QRectF& r) override { paint(p, r, cornerRadius_); }

private:
    double cornerRadius_;
};

// The gold rule under a porcelain row; nothing in the console interface.
namespace PorcelainRule {
void paint(QPainter& painter, const QRectF& rowRect);
}

class PorcelainSectionLabel : public QWidget {
    Q_OBJECT
public:
    explicit PorcelainSectionLabel(const QString& text, QWidget* parent = nullptr, double size = 11);
    static QFont font(double size);
    QSize sizeHint() const override;
    static void paint(QPainter& painter, const QRectF& rect, const QString& text, double size, Qt::Alignment alignment);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    double size_;
};

// The machined section label, or in porcelain the porcelain label at size x 11 / 9.
class ConsoleSectionLabel : public QWidget {
    Q_OBJECT
public:
    explicit ConsoleSectionLabel(const QString& text, QWidget* parent = nullptr, double size = 9);
    void setSize(double size) { size_ = size; updateGeometry(); update(); }
    QSize sizeHint() const override;
    static void paint(QPainter& painter, const QRectF& rect, const QString& text, double size, Qt::Alignment alignment);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    double size_;
};

class PorcelainWordmark : public QWidget {
    Q_OBJECT
public:
    explicit PorcelainWordmark(QWidget* parent = nullptr, double size = 20);
    static QFont font(double size);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double size_;
};

// Painted pieces of the porcelain fader and detent slider.
namespace PorcelainFaderCap {
void paint(QPainter& painter, QPointF topLeft, const ConsoleMetrics& metrics);
}
namespace PorcelainFaderSlot {
void paint(QPainter& painter, const QRectF& trackRect, double capTop, const ConsoleMetrics& metrics);
}
namespace PorcelainKnob {
void paint(QPainter& painter, const QRectF& rect);
}
namespace PorcelainDetentTrack {
void paint(QPainter& painter, const QRectF& rect, double x, const ConsoleMetrics& metrics);
}

// MARK: ink kit (player and scenes faces)

class PorcelainHeading : public QWidget {
    Q_OBJECT
public:
    PorcelainHeading(const QString& title, PorcelainInk ink, QWidget* parent = nullptr);
    void setInk(PorcelainInk ink) { ink_ = ink; update(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString title_;
    PorcelainInk ink_;
};

class PlayerPorcelainPanel : public Surface {
    Q_OBJECT
public:
    explicit PlayerPorcelainPanel(PorcelainInk ink, QWidget* parent = nullptr);
    void setInk(PorcelainInk ink) { ink_ = ink; update(); }
    static void paint(QPainter& painter, const QRectF& rect, const PorcelainInk& ink);

protected:
    void paintSurface(QPainter& p, const QRectF& r) override { paint(p, r, ink_); }

private:
    PorcelainInk ink_;
};

struct PorcelainButtonStyle {
    PorcelainInk ink;
    bool prominent = false;
};

class PorcelainButton : public QAbstractButton {
    Q_OBJECT
public:
    PorcelainButton(const QString& text, PorcelainButtonStyle style, QWidget* parent = nullptr);
    void setButtonStyle(PorcelainButtonStyle style) { style_ = style; updateGeometry(); update(); }
    QSize sizeHint() const override;
    // Room outside the face for the focus ring.
    static constexpr int ringMargin = 3;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    PorcelainButtonStyle style_;
};

// The player's skin picker keys: the label, dimmed while pressed, with a focus ring.
class PorcelainPickerKey : public QAbstractButton {
    Q_OBJECT
public:
    explicit PorcelainPickerKey(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

// MARK: setup porcelain

namespace SetupPorcelain {
QFont display(double size);
QFont numeral(double size);
QFont readout(double size);
QFont ui(double size, QFont::Weight weight = QFont::Normal);
}  // namespace SetupPorcelain

class SetupPorcelainHeading : public QWidget {
    Q_OBJECT
public:
    explicit SetupPorcelainHeading(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
};

class SetupPorcelainRule : public QWidget {
    Q_OBJECT
public:
    explicit SetupPorcelainRule(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(40, 1); }

protected:
    void paintEvent(QPaintEvent*) override;
};

class SetupPorcelainPanel : public Surface {
    Q_OBJECT
public:
    explicit SetupPorcelainPanel(QWidget* parent = nullptr);
    static void paint(QPainter& painter, const QRectF& rect);

protected:
    void paintSurface(QPainter& p, const QRectF& r) override { paint(p, r); }
};

class SetupPorcelainButton : public QAbstractButton {
    Q_OBJECT
public:
    SetupPorcelainButton(const QString& text, QWidget* parent = nullptr, bool primary = false, bool compact = false);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool primary_;
    bool compact_;
};

class SetupPorcelainStateMark : public QWidget {
    Q_OBJECT
public:
    SetupPorcelainStateMark(Color color, bool pending, QWidget* parent = nullptr);
    void set(Color color, bool pending) { color_ = color; pending_ = pending; update(); }
    static void paint(QPainter& painter, const QRectF& rect, const Color& color, bool pending);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Color color_;
    bool pending_;
};

// MARK: theme root

// Installed on every window's root: holds the visualiser's porcelain flag for everything the window
// shows and repaints the window when either switch changes.
class InterfaceThemeRoot : public QObject {
    Q_OBJECT
public:
    static InterfaceThemeRoot* install(QWidget* root, ThemeState* theme = nullptr);
    // The flag of the nearest root above `widget`; false outside any.
    static bool visualsPorcelain(const QWidget* widget);
    bool visualsPorcelain() const { return visualsPorcelain_; }

signals:
    void visualsPorcelainChanged(bool porcelain);

private:
    InterfaceThemeRoot(QWidget* root, ThemeState& theme);
    void rebuild();
    QWidget* root_;
    ThemeState& theme_;
    bool visualsPorcelain_ = false;
};

// Applies the theme root to a window's root widget.
inline InterfaceThemeRoot* interfaceTheme(QWidget* root) { return InterfaceThemeRoot::install(root); }

}  // namespace quill
