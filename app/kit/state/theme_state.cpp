/*
 * Holds the look and interface switches as two process-wide objects, the second following the
 * first. A new interface choice goes into ThemeState, which stores it and signals;
 * ConsoleInterfaceState turns that signal into a yes or no and signals in turn when the answer
 * flips. Setters drop equal values before anything else, which also ends a loop of slots that set
 * the value back.
 */
#include "app/kit/state/theme_state.h"

namespace quill {

namespace {
constexpr const char* skyKey = "skyTheme";
}

ThemeState& ThemeState::shared() {
    static ThemeState* instance = new ThemeState(desktop::Preferences::standard());
    return *instance;
}

ThemeState::ThemeState(desktop::PreferenceStore& store, QObject* parent)
    : QObject(parent), store_(store),
      sky_(store.boolValue(skyKey).value_or(false)),
      interface_(InterfaceChoice::decode(store.string(InterfaceChoice::defaultsKey))) {}

void ThemeState::setSky(bool sky) {
    if (sky == sky_) return;
    sky_ = sky;
    // The member is already updated, so a slot that calls sky() reads the new value.
    emit skyChanged(sky_);
    emit changed();
}

void ThemeState::setInterface(Interface choice) {
    if (choice == interface_) return;
    interface_ = choice;
    // Stored before the signals, so a slot that reads the preference finds the new word.
    store_.setString(std::string(InterfaceChoice::defaultsKey), std::string(toWord(choice)));
    emit interfaceChanged(interface_);
    emit changed();
}

ConsoleInterfaceState& ConsoleInterfaceState::shared() {
    // Asking for the theme here creates it first if nobody has yet.
    static ConsoleInterfaceState* instance =
        new ConsoleInterfaceState(ThemeState::shared(), desktop::Preferences::standard());
    return *instance;
}

ConsoleInterfaceState::ConsoleInterfaceState(ThemeState& theme, desktop::PreferenceStore& store, QObject* parent)
    : QObject(parent), porcelain_(store.string(defaultsKey) == std::optional<std::string>("porcelain")) {
    // The subscription delivers the current value at once, so the two agree from here on.
    setPorcelain(theme.interface() == Interface::porcelain);
    connect(&theme, &ThemeState::interfaceChanged, this,
            [this](Interface choice) { setPorcelain(choice == Interface::porcelain); });
}

void ConsoleInterfaceState::setPorcelain(bool porcelain) {
    if (porcelain == porcelain_) return;
    porcelain_ = porcelain;
    emit porcelainChanged(porcelain_);
}

bool ConsoleInterface::porcelain() { return ConsoleInterfaceState::shared().porcelain(); }

}  // namespace quill
