#pragma once
// System-wide chords. `HotKeys` is the registry: it gives each registration the next identifier,
// hands the chord to a backend that grabs it from the desktop, and runs the bound action when the
// backend reports the chord, always on the main queue's thread. Chords are written with the key codes
// and modifier masks of the original keyboard tables (kept below as data); the backend translates them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace quill::desktop {

// Grabs chords from the desktop and reports their presses by identifier.
class HotKeyBackend {
public:
    virtual ~HotKeyBackend() = default;
    // Installs the one handler; false when the desktop offers none.
    virtual bool install(std::function<void(uint32_t id)> pressed) = 0;
    virtual void uninstall() = 0;
    // False when the desktop refuses the chord (another program holds it).
    virtual bool grab(uint32_t keyCode, uint32_t modifiers, uint32_t id) = 0;
    virtual void release(uint32_t id) = 0;
};

// Without an X server: every chord is refused.
class RefusingHotKeyBackend final : public HotKeyBackend {
public:
    bool install(std::function<void(uint32_t)>) override { return true; }
    void uninstall() override {}
    bool grab(uint32_t, uint32_t, uint32_t) override { return false; }
    void release(uint32_t) override {}
};

// Grabs on the root window of the X server named by $DISPLAY; refusing when there is none.
std::unique_ptr<HotKeyBackend> makeDesktopHotKeyBackend();

class HotKeys {
public:
    struct Key {
        enum class Kind { digit, p, o, n, v, l, m };
        Kind kind;
        int digit = 0;
        static Key d(int n) { return {Kind::digit, n}; }
        // The key code, none for a digit outside 1 to 9.
        std::optional<uint32_t> code() const;
        uint32_t modifiers() const;
    };
    // Modifier bits of the mask.
    static constexpr uint32_t commandMask = 0x100, optionMask = 0x800, controlMask = 0x1000;
    static constexpr uint32_t signature = 0x516C546E;  // 'QlTn'

    explicit HotKeys(std::unique_ptr<HotKeyBackend> backend);
    ~HotKeys();
    HotKeys(const HotKeys&) = delete;
    HotKeys& operator=(const HotKeys&) = delete;

    bool registerKey(const Key& key, std::function<void()> action);
    // Runs (or, off the main thread, schedules) the action bound to the identifier; false when none.
    bool fire(uint32_t id);
    uint32_t nextID() const { return nextID_; }
    HotKeyBackend& backend() { return *backend_; }

private:
    std::unique_ptr<HotKeyBackend> backend_;
    bool installed_ = false;
    std::map<uint32_t, std::function<void()>> actions_;
    uint32_t nextID_ = 1;
    std::thread::id mainThread_;
};

// Key codes of the original keyboard layout for the keys the chords use, and their X key symbols.
namespace HotKeyCodes {
struct Entry {
    char key;          // '1'..'9', 'P', 'O', 'N', 'V', 'L', 'M'
    uint32_t code;     // the layout's key code
    uint32_t keysym;   // the X key symbol
};
const Entry* find(uint32_t code);
}  // namespace HotKeyCodes

}  // namespace quill::desktop
