#pragma once
// The music glow: a brightness that follows the master level, a pulse on beats and, unless the user
// asked for gold, a hue that moves every few beats. The model feeds it each published master reading
// through update(left, right); it has no timer of its own. Main thread only.

#include "app/kit/state/color.h"
#include "core/rules/glow_envelope.h"
#include "core/rules/glow_palette.h"
#include "platform/desktop/preference_store.h"

#include <QObject>
#include <functional>
#include <string_view>

namespace quill {

struct MusicGlowState {
    float left = 0;
    float right = 0;
    float beat = 0;  // the beat pulse, 0...1
    double hue = GlowPalette::goldHue;
    bool active = false;

    static const MusicGlowState rest;
    friend bool operator==(const MusicGlowState&, const MusicGlowState&) = default;
};

// Read on every update; nothing in the program writes these keys.
namespace MusicGlowSettings {
inline constexpr std::string_view followsMusicKey = "glowFollowsMusic";
inline constexpr std::string_view coloursKey = "glowColours";
inline constexpr std::string_view coloursRandom = "random";
inline constexpr std::string_view coloursGold = "gold";
// True when the Bool is absent.
bool followsMusic(const desktop::PreferenceStore& store);
// True when the string is absent or exactly "random".
bool randomColours(const desktop::PreferenceStore& store);
}  // namespace MusicGlowSettings

class MusicGlowDriver : public QObject {
    Q_OBJECT
public:
    struct Sources {
        std::function<double()> uptime;          // seconds; platform/dispatch's uptime by default
        GlowPalette::Random random;              // uniform in 0 <= x < 1
        std::function<bool()> reduceMotion;      // Console::reduceMotion by default
    };

    // Reads the installed preferences, the dispatch uptime, the system generator and reduce motion.
    explicit MusicGlowDriver(QObject* parent = nullptr);
    MusicGlowDriver(desktop::PreferenceStore& store, Sources sources, QObject* parent = nullptr);

    // A driver that nothing feeds: always at rest.
    static MusicGlowDriver& idle();
    // The glow colour of a hue in the current look.
    static Color color(double hue);

    const MusicGlowState& state() const { return state_; }
    void update(float left, float right);

signals:
    void stateChanged(const quill::MusicGlowState& state);

private:
    void rest();
    void publish(const MusicGlowState& next);

    desktop::PreferenceStore& store_;
    Sources sources_;
    MusicGlowState state_;
    GlowEnvelope envelope_;
    GlowPalette palette_;
    float beatPulse_ = 0;
    double lastTime_ = 0;
};

}  // namespace quill
