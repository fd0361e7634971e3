#pragma once
// The two switches every window shares: the sky look (light when on, night when off) and the interface
// (the machined console or porcelain). Both start from the preferences; the interface choice is stored
// under "interface" when it changes. Main thread only. Signals fire only when a value changed.

#include "core/rules/interface.h"
#include "platform/desktop/preference_store.h"

#include <QObject>

namespace quill {

class ThemeState : public QObject {
    Q_OBJECT
public:
    // The process's instance, made on first use from the installed preferences and never released.
    static ThemeState& shared();

    // sky from the Bool "skyTheme" (night when absent), interface from the string "interface".
    explicit ThemeState(desktop::PreferenceStore& store, QObject* parent = nullptr);

    bool sky() const { return sky_; }
    // The sky switch is stored by the model, not here.
    void setSky(bool sky);
    Interface interface() const { return interface_; }
    // Stores "porcelain" or "current" when the value changed; assigning the same value stores nothing.
    void setInterface(Interface choice);

signals:
    void skyChanged(bool sky);
    void interfaceChanged(quill::Interface choice);
    // After either switch changed.
    void changed();

private:
    desktop::PreferenceStore& store_;
    bool sky_ = false;
    Interface interface_ = Interface::current;
};

// Whether the porcelain interface is on: starts from the stored string and then follows the theme's
// interface switch.
class ConsoleInterfaceState : public QObject {
    Q_OBJECT
public:
    static constexpr std::string_view defaultsKey = "interface";
    static ConsoleInterfaceState& shared();

    ConsoleInterfaceState(ThemeState& theme, desktop::PreferenceStore& store, QObject* parent = nullptr);

    bool porcelain() const { return porcelain_; }

signals:
    void porcelainChanged(bool porcelain);

private:
    void setPorcelain(bool porcelain);
    bool porcelain_ = false;
};

namespace ConsoleInterface {
// ConsoleInterfaceState::shared().porcelain() at the moment of the call.
bool porcelain();
}  // namespace ConsoleInterface

}  // namespace quill
