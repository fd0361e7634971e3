// Global chords on X11: each chord is grabbed on the root window through a connection of our own,
// also with Caps Lock and Num Lock, which must not stop it. A grab that another client holds fails with
// BadAccess, which the error handler notes while we wait for the server's answer.
#include "platform/desktop/session/hot_keys.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>

#include <cstdlib>
#include <vector>

namespace quill::desktop {
namespace {

// Global because an Xlib error handler receives no user data. grab resets it before each attempt.
int grabFailures = 0;

int noteError(Display*, XErrorEvent* event) {
    if (event->error_code == BadAccess) ++grabFailures;
    return 0;
}

// Owns the display connection and closes it at the end. grabs_ holds just the chords the server
// granted, and drain matches key presses against it.
class X11HotKeyBackend final : public HotKeyBackend {
public:
    explicit X11HotKeyBackend(Display* display) : display_(display), root_(DefaultRootWindow(display)) {}
    ~X11HotKeyBackend() override {
        for (const auto& g : grabs_) ungrab(g);
        // The notifier watches the connection's descriptor, so it must go before the display
        // closes; the ungrabs above still need it open.
        notifier_.reset();
        XCloseDisplay(display_);
    }

    bool install(std::function<void(uint32_t)> pressed) override {
        pressed_ = std::move(pressed);
        notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
        return true;
    }
    void uninstall() override {
        notifier_.reset();
        pressed_ = {};
    }

    bool grab(uint32_t code, uint32_t modifiers, uint32_t id) override {
        const auto* entry = HotKeyCodes::find(code);
        if (entry == nullptr) return false;
        Grab g{XKeysymToKeycode(display_, entry->keysym), xModifiers(modifiers), id};
        if (g.keycode == 0) return false;
        // Flushes out errors of earlier requests while the previous handler is in place, so they
        // are not counted against this chord.
        XSync(display_, False);
        grabFailures = 0;
        auto previous = XSetErrorHandler(noteError);
        for (unsigned extra : extras) XGrabKey(display_, g.keycode, g.mask | extra, root_, True, GrabModeAsync, GrabModeAsync);
        // XGrabKey gets no reply of its own. This round trip brings any BadAccess in before the
        // handler is put back.
        XSync(display_, False);
        XSetErrorHandler(previous);
        if (grabFailures > 0) {
            // One refused combination out of the four fails the chord, so those that were granted
            // are given back.
            ungrab(g);
            return false;
        }
        grabs_.push_back(g);
        return true;
    }

    void release(uint32_t id) override {
        for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
            if (it->id != id) continue;
            ungrab(*it);
            grabs_.erase(it);
            return;
        }
    }

private:
    struct Grab {
        KeyCode keycode;
        unsigned mask;
        uint32_t id;
    };
    // A passive grab matches the exact modifier state, so each chord needs four grabs: for Mod1
    // and Mod4 (0x48) these are 0x48, 0x4a, 0x58 and 0x5a.
    static constexpr unsigned extras[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

    // Command is Control, Option is Alt (Mod1), Control is the Meta key (Mod4).
    static unsigned xModifiers(uint32_t mask) {
        // A letter's mask 0x1900 becomes Control, Mod1 and Mod4; a digit's 0x1800 becomes Mod1 and
        // Mod4.
        unsigned m = 0;
        if (mask & HotKeys::commandMask) m |= ControlMask;
        if (mask & HotKeys::optionMask) m |= Mod1Mask;
        if (mask & HotKeys::controlMask) m |= Mod4Mask;
        return m;
    }

    void ungrab(const Grab& g) {
        for (unsigned extra : extras) XUngrabKey(display_, g.keycode, g.mask | extra, root_);
        // Xlib only buffers the requests; the flush sends them now.
        XFlush(display_);
    }

    void drain() {
        // Empties the queue in one go: Xlib may read several events at once, and the notifier does
        // not report those already taken off the socket.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != KeyPress) continue;
            // Drops the Caps Lock and Num Lock bits so the state equals the stored mask. Shift is
            // kept, and as no mask contains it, a chord with Shift added does not match.
            const unsigned state = event.xkey.state & (ControlMask | Mod1Mask | Mod4Mask | ShiftMask);
            for (const auto& g : grabs_) {
                if (g.keycode == event.xkey.keycode && g.mask == state) {
                    if (pressed_) pressed_(g.id);
                    // Leaving the loop here also means grabs_ is not walked further after the
                    // handler, which may have released a chord.
                    break;
                }
            }
        }
    }

    Display* display_;
    Window root_;
    std::vector<Grab> grabs_;
    std::function<void(uint32_t)> pressed_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

std::unique_ptr<HotKeyBackend> makeDesktopHotKeyBackend() {
    const char* name = std::getenv("DISPLAY");
    // With no display the refusing backend still installs, so registerKey simply returns false for
    // every chord.
    if (name == nullptr || *name == '\0') return std::make_unique<RefusingHotKeyBackend>();
    Display* display = XOpenDisplay(name);
    if (display == nullptr) return std::make_unique<RefusingHotKeyBackend>();
    return std::make_unique<X11HotKeyBackend>(display);
}

}  // namespace quill::desktop
