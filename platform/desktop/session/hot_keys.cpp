/*
 * Keeps the registry of chords and the table that links layout key codes to X key symbols.
 * registerKey turns a Key into a code and modifier mask, installs the backend's handler on first
 * need, and stores the action only once the backend has accepted the grab. A press comes back
 * through that handler to fire, which looks the identifier up and runs the action directly or
 * through the main queue.
 */
#include "platform/desktop/session/hot_keys.h"

#include "platform/dispatch/dispatch.h"

#include <array>

namespace quill::desktop {

namespace HotKeyCodes {
namespace {
// The keys 1 to 9 and the letters, with the X key symbols of the same keys (XK_1 ... XK_p ...).
constexpr std::array<Entry, 15> table{{
    {'1', 18, 0x31}, {'2', 19, 0x32}, {'3', 20, 0x33}, {'4', 21, 0x34}, {'5', 23, 0x35},
    {'6', 22, 0x36}, {'7', 26, 0x37}, {'8', 28, 0x38}, {'9', 25, 0x39},
    {'P', 35, 0x70}, {'O', 31, 0x6f}, {'N', 45, 0x6e}, {'V', 9, 0x76}, {'L', 37, 0x6c},
    {'M', 46, 0x6d},
}};
}  // namespace
const Entry* find(uint32_t code) {
    for (const auto& e : table)
        if (e.code == code) return &e;
    return nullptr;
}
}  // namespace HotKeyCodes

std::optional<uint32_t> HotKeys::Key::code() const {
    switch (kind) {
        case Kind::p: return 35;
        case Kind::o: return 31;
        case Kind::n: return 45;
        case Kind::v: return 9;
        case Kind::l: return 37;
        case Kind::m: return 46;
        case Kind::digit: {
            // Indexed by digit minus one. The codes are not in order: digit 5 gives index 4 and
            // code 23, while 6 gives 22. They must agree with the table above, which the code is
            // looked up in later.
            static constexpr std::array<uint32_t, 9> digits{18, 19, 20, 21, 23, 22, 26, 28, 25};
            if (digit < 1 || digit > 9) return std::nullopt;
            return digits[size_t(digit - 1)];
        }
    }
    return std::nullopt;
}

uint32_t HotKeys::Key::modifiers() const {
    return kind == Kind::digit ? optionMask | controlMask : commandMask | optionMask | controlMask;
}

// A null backend is replaced by the refusing one, so backend_ can be used without a check. The
// constructing thread is taken as the main one.
HotKeys::HotKeys(std::unique_ptr<HotKeyBackend> backend)
    : backend_(backend ? std::move(backend) : std::make_unique<RefusingHotKeyBackend>()),
      mainThread_(std::this_thread::get_id()) {}

// The installed handler captures this object, so it is taken out before the members go.
HotKeys::~HotKeys() {
    for (const auto& [id, action] : actions_) backend_->release(id);
    if (installed_) backend_->uninstall();
}

bool HotKeys::registerKey(const Key& key, std::function<void()> action) {
    const auto code = key.code();
    if (!code) return false;
    if (!installed_) {
        installed_ = backend_->install([this](uint32_t id) { fire(id); });
        if (!installed_) return false;  // the next registration tries again
    }
    const uint32_t id = nextID_++;
    if (!backend_->grab(*code, key.modifiers(), id)) return false;  // the identifier stays used
    actions_[id] = std::move(action);
    return true;
}

bool HotKeys::fire(uint32_t id) {
    auto it = actions_.find(id);
    if (it == actions_.end()) return false;
    if (std::this_thread::get_id() == mainThread_) {
        it->second();
    } else {
        // The queued block owns a copy, so it does not depend on the map entry still being there
        // when it runs.
        auto action = it->second;
        dispatch::mainQueue().async([action] { action(); });
    }
    return true;
}

}  // namespace quill::desktop
