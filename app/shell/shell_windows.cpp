/*
 * Gives the frameless console window what a system frame would supply: edges to resize by, a
 * remembered frame, a fit to the screen and a place for the menu. ResizeEdges and FrameAutosave
 * are children of the window they serve and work through event filters on it, so they need no
 * calls once made. ConsoleWindow stacks its content in a central root widget but keeps the menu
 * out of that layout, and so places and raises it by hand when the size, the content or the menu
 * changes.
 */
#include "app/shell/shell_windows.h"

#include "app/kit/chrome.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/theme_state.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_palette.h"
#include "app/kit/paint.h"
#include "platform/desktop/preference_store.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace quill {

// Each grip carries its edges as a property, which place() and the press handler read back, so
// eight plain widgets do without a class of their own. The window is their parent and deletes
// them.
ResizeEdges::ResizeEdges(QWidget* window) : QObject(window), window_(window) {
    const Qt::Edges edges[] = {Qt::LeftEdge, Qt::RightEdge, Qt::TopEdge, Qt::BottomEdge,
                               Qt::LeftEdge | Qt::TopEdge, Qt::RightEdge | Qt::TopEdge,
                               Qt::LeftEdge | Qt::BottomEdge, Qt::RightEdge | Qt::BottomEdge};
    for (Qt::Edges e : edges) {
        auto* grip = new QWidget(window);
        grip->setProperty("edges", int(e));
        const bool horizontal = e == Qt::LeftEdge || e == Qt::RightEdge;
        const bool vertical = e == Qt::TopEdge || e == Qt::BottomEdge;
        grip->setCursor(horizontal ? Qt::SizeHorCursor
                        : vertical ? Qt::SizeVerCursor
                        : (e == (Qt::LeftEdge | Qt::TopEdge) || e == (Qt::RightEdge | Qt::BottomEdge)) ? Qt::SizeFDiagCursor
                                                                                                     : Qt::SizeBDiagCursor);
        grip->installEventFilter(this);
        grips_.push_back(grip);
    }
    window->installEventFilter(this);
    place();
}

// Corners are squares of the thickness and sides fill what lies between them. In a window of 1180
// x 900 with thickness 6, the right strip is at (1174, 6), 6 wide and 888 high, and the bottom
// right corner is at (1174, 894).
void ResizeEdges::place() {
    const int t = thickness, w = window_->width(), h = window_->height();
    for (QWidget* grip : grips_) {
        const auto e = Qt::Edges(grip->property("edges").toInt());
        const int x = e & Qt::LeftEdge ? 0 : e & Qt::RightEdge ? w - t : t;
        const int y = e & Qt::TopEdge ? 0 : e & Qt::BottomEdge ? h - t : t;
        const int gw = (e & (Qt::LeftEdge | Qt::RightEdge)) ? t : w - 2 * t;
        const int gh = (e & (Qt::TopEdge | Qt::BottomEdge)) ? t : h - 2 * t;
        grip->setGeometry(x, y, gw, gh);
        // Child widgets added to the window later would otherwise lie over the strips and take
        // their presses.
        grip->raise();
    }
}

bool ResizeEdges::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
    // The filter is installed on the window and its grips alone, so anything that is not the
    // window is a grip and the cast holds.
    if (watched != window_ && event->type() == QEvent::MouseButtonPress) {
        auto* grip = static_cast<QWidget*>(watched);
        // The window system carries out the resize from here on. There is no handle until the
        // native window exists; the press is then swallowed with no effect.
        if (QWindow* handle = window_->windowHandle()) handle->startSystemResize(Qt::Edges(grip->property("edges").toInt()));
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool FrameAutosave::restore(QWidget& window, const desktop::PreferenceStore& store, const std::string& name) {
    auto value = store.array(key(name));
    if (!value || value->size() != 4) return false;
    int v[4];
    for (size_t i = 0; i < 4; ++i) {
        const auto& n = (*value)[i];
        // The type is tested first, since get() throws on a value that is not a number. The range
        // is tested while the value is still a double, because converting one that does not fit to
        // int is undefined.
        if (!n.is_number() || !std::isfinite(n.get<double>())) return false;
        const double d = n.get<double>();
        if (d < -100000 || d > 100000) return false;
        v[i] = int(d);
    }
    if (v[2] <= 0 || v[3] <= 0) return false;
    // A saved size below the window's minimum is raised to it: 800 x 700 comes back as 940 x 900
    // in the console window. The position is not checked against the screens here; fitToScreen()
    // does that for the console.
    window.setGeometry(v[0], v[1], std::max(v[2], window.minimumWidth()), std::max(v[3], window.minimumHeight()));
    return true;
}

void FrameAutosave::save(const QWidget& window, desktop::PreferenceStore& store, const std::string& name) {
    const QRect g = window.geometry();
    // The order x, y, width, height is the one restore() reads. Both sides use the geometry
    // without the window manager's frame, so saving and restoring does not shift the window.
    store.set(key(name), desktop::PreferenceValue::array({g.x(), g.y(), g.width(), g.height()}));
}

FrameAutosave::FrameAutosave(QWidget* window, desktop::PreferenceStore& store, std::string name)
    : QObject(window), window_(window), store_(store), name_(std::move(name)) {
    window->installEventFilter(this);
}

bool FrameAutosave::eventFilter(QObject* watched, QEvent* event) {
    // Changes made while the window is hidden, such as a restore() before it is shown, are not
    // written back.
    if (watched == window_ && window_->isVisible() && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        save(*window_, store_, name_);
    return QObject::eventFilter(watched, event);
}

ConsoleWindow::ConsoleWindow(QWidget* parent) : QMainWindow(parent, Qt::Window | Qt::FramelessWindowHint) {
    setWindowTitle(QStringLiteral("Quillotone"));
    setObjectName("console");
    setMinimumSize(minimumWidth, minimumHeight);
    resize(firstWidth, firstHeight);
    // The window draws nothing of its own: the console's root view draws all that is seen of it.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* root = new QWidget(this);
    root->setObjectName("consoleRoot");
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    drag_ = new WindowDragArea(root);
    layout->addWidget(drag_);
    setCentralWidget(root);
    InterfaceThemeRoot::install(root);
    // Made after the central widget, so that the grips stack above it.
    new ResizeEdges(this);
}

// Returned by reference to one static function, so assigning to it changes the lookup for every
// console window.
std::function<QRect(const QRect& frame)>& ConsoleWindow::availableArea() {
    static std::function<QRect(const QRect&)> area = [](const QRect& frame) {
        QScreen* best = QGuiApplication::screenAt(frame.center());
        long long most = 0;
        for (QScreen* screen : QGuiApplication::screens()) {
            // Overlap is weighed only when the frame's centre is on no screen. The first of two
            // equal overlaps wins, and with no overlap at all best stays null and the primary
            // screen is taken.
            if (best) break;
            const QRect common = screen->geometry().intersected(frame);
            const long long overlap = common.isEmpty() ? 0 : (long long)common.width() * common.height();
            if (overlap > most) {
                most = overlap;
                best = screen;
            }
        }
        if (!best) best = QGuiApplication::primaryScreen();
        return best ? best->availableGeometry() : QRect();
    };
    return area;
}

// Size is cut first, so that the moves can succeed on both sides. On an area of 1920 x 1080 at the
// origin, a frame of 1180 x 900 at (1000, 300) has its right edge at 2179 and its bottom at 1199;
// they move to 1919 and 1079, which puts the frame at (740, 180).
QRect ConsoleWindow::fitted(const QRect& frame, const QRect& available) {
    if (available.isEmpty()) return frame;
    QRect r(frame.topLeft(), frame.size().boundedTo(available.size()));
    if (r.right() > available.right()) r.moveRight(available.right());
    if (r.bottom() > available.bottom()) r.moveBottom(available.bottom());
    if (r.left() < available.left()) r.moveLeft(available.left());
    if (r.top() < available.top()) r.moveTop(available.top());
    return r;
}

void ConsoleWindow::fitToScreen() {
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    const QRect available = availableArea()(geometry());
    if (available.isEmpty()) return;
    // The content's minimum (940 x 900) gives way to a smaller screen.
    const QSize least = QSize(minimumWidth, minimumHeight).boundedTo(available.size());
    // Both minimums must drop before setGeometry(), or Qt would hold the window at the old, larger
    // size. They are worked out from the constants each time, so a later call on a larger screen
    // brings the full minimum back.
    if (content_) content_->setMinimumSize(least);
    setMinimumSize(least);
    setGeometry(fitted(QRect(geometry().topLeft(), geometry().size().expandedTo(minimumSize())), available));
}

void ConsoleWindow::setContent(QWidget* content) {
    auto* layout = static_cast<QVBoxLayout*>(centralWidget()->layout());
    if (content_) {
        layout->removeWidget(content_);
        // Deletion waits for the event loop, so the old view may itself be what led to this call.
        // The window owns its content: adding it to the layout makes it a child of the root.
        content_->deleteLater();
    }
    content_ = content;
    // The drag area is hidden, not removed, so a null content brings it back.
    drag_->setVisible(content == nullptr);
    if (content) layout->addWidget(content);
    // New content stacks above the menu, which has to be raised again.
    placeMenu();
}

void ConsoleWindow::setMenu(QMenuBar* menu) {
    // Setting the same menu twice would connect the colour handlers twice.
    if (menu_ == menu) return;
    menu_ = menu;
    if (!menu) return;
    menu->setParent(centralWidget());
    // Transparent over the chassis: the window draws nothing of its own.
    menu->setAutoFillBackground(false);
    menu->setAttribute(Qt::WA_NoSystemBackground);
    colourMenu();
    // The menu is the context object of both connections, so they end when it is deleted.
    connect(&ThemeState::shared(), &ThemeState::changed, menu, [this] { colourMenu(); });
    connect(&ConsoleInterfaceState::shared(), &ConsoleInterfaceState::porcelainChanged, menu, [this] { colourMenu(); });
    // setParent() hides a widget, so it has to be shown again.
    menu->show();
    placeMenu();
}

void ConsoleWindow::colourMenu() {
    if (!menu_) return;
    const bool porcelain = ConsoleInterfaceState::shared().porcelain();
    const QColor ink = Paint::qcolor(porcelain ? Porcelain::text() : Console::text());
    // Starting from the menu's present palette leaves the roles not set here as they were.
    QPalette palette = menu_->palette();
    for (auto role : {QPalette::Window, QPalette::Button, QPalette::Base}) palette.setColor(role, Qt::transparent);
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) palette.setColor(role, ink);
    palette.setColor(QPalette::Highlight, Paint::qcolor(Console::cyan(), 0.25));
    palette.setColor(QPalette::HighlightedText, ink);
    menu_->setPalette(palette);
    menu_->update();
}

void ConsoleWindow::placeMenu() {
    if (!menu_) return;
    const QSize size = menu_->sizeHint();
    // The menu gets the width it asks for, up to a margin of menuLeft on both sides: at most 940 -
    // 28 = 912 in the narrowest usual window. The inner max keeps a window under 28 wide from
    // giving a negative width.
    menu_->setGeometry(menuLeft, menuTop, std::min(size.width(), std::max(0, width() - 2 * menuLeft)), size.height());
    menu_->raise();
}

void ConsoleWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    placeMenu();
}

}  // namespace quill
