/*
 * Turns stereo level readings into a glow state and signals when that state differs from the last
 * one. update() checks the setting and reduce motion first, then runs the envelope, the pulse and
 * the palette in that order, since the last two use the beat the envelope has just found. rest()
 * clears the pulse and the clock and publishes the idle state.
 */
#include "app/kit/state/music_glow.h"

#include "app/kit/state/console_palette.h"
#include "platform/dispatch/dispatch.h"

#include <random>

namespace quill {

const MusicGlowState MusicGlowState::rest{};

bool MusicGlowSettings::followsMusic(const desktop::PreferenceStore& store) {
    return store.boolValue(followsMusicKey).value_or(true);
}

bool MusicGlowSettings::randomColours(const desktop::PreferenceStore& store) {
    return store.string(coloursKey).value_or(std::string(coloursRandom)) == coloursRandom;
}

namespace {

MusicGlowDriver::Sources standardSources() {
    // Shared because std::function copies its callable: copies continue one random sequence
    // instead of repeating it.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return {
        [] { return dispatch::uptime(); },
        [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); },
        [] { return Console::reduceMotion(); },
    };
}

}  // namespace

MusicGlowDriver::MusicGlowDriver(QObject* parent)
    : MusicGlowDriver(desktop::Preferences::standard(), standardSources(), parent) {}

// The store is kept by reference and read on each update, so it must outlive the driver.
MusicGlowDriver::MusicGlowDriver(desktop::PreferenceStore& store, Sources sources, QObject* parent)
    : QObject(parent), store_(store), sources_(std::move(sources)) {}

MusicGlowDriver& MusicGlowDriver::idle() {
    static MusicGlowDriver* driver = new MusicGlowDriver();
    return *driver;
}

Color MusicGlowDriver::color(double hue) {
    const auto rgb = GlowPalette::srgb(Console::sky() ? GlowPalette::skyLightness : GlowPalette::nightLightness,
                                       GlowPalette::chroma, hue);
    return Color::rgb(rgb.r, rgb.g, rgb.b);
}

void MusicGlowDriver::update(float left, float right) {
    if (!MusicGlowSettings::followsMusic(store_) || sources_.reduceMotion()) {
        rest();
        return;
    }
    const double now = sources_.uptime();
    // A lastTime_ of 0 marks the first reading after rest, which has no predecessor and is given
    // 0.05 seconds.
    const double dt = lastTime_ > 0 ? now - lastTime_ : 0.05;
    lastTime_ = now;
    envelope_.update(left, right, now, dt);
    // Silent input alone does not end the glow; it fades through the envelope until the intensity
    // is under 0.01.
    if (left == 0 && right == 0 && envelope_.intensity() < 0.01f) {
        rest();
        return;
    }
    // Decays per update, not per second: 1, 0.6, 0.36 and so on until the next beat.
    beatPulse_ = envelope_.beat ? 1.0f : beatPulse_ * 0.6f;
    if (MusicGlowSettings::randomColours(store_)) {
        palette_.advance(envelope_.beat, now, sources_.random);
    } else if (palette_.hue != GlowPalette::goldHue) {
        palette_.reset();
    }
    publish({envelope_.left, envelope_.right, beatPulse_, palette_.hue, true});
}

void MusicGlowDriver::rest() {
    if (!(envelope_ == GlowEnvelope{})) envelope_.reset();
    if (palette_.hue != GlowPalette::goldHue) palette_.reset();
    beatPulse_ = 0;
    lastTime_ = 0;
    publish(MusicGlowState::rest);
}

void MusicGlowDriver::publish(const MusicGlowState& next) {
    if (next == state_) return;
    // Stored before the signal, so a slot that reads state() sees the new value.
    state_ = next;
    emit stateChanged(state_);
}

}  // namespace quill
