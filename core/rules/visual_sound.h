#pragma once
// Turns the routes' raw visuals snapshot into the smoothed sound features every scene draws from:
// band levels, waveforms, bass/mids/highs, side levels, balance, beats and flashes. When the sound
// stops the features glide into a gentle idle animation, so the picture never freezes. No clock of
// its own: the visuals engine passes the frame step and both clocks.

#include <cstddef>
#include <vector>

namespace quill {

struct VisualSound {
    // The analyser's band count and waveform length in a visuals snapshot.
    static constexpr std::size_t bandCount = 33;
    static constexpr std::size_t waveLength = 128;

    std::vector<double> levels = std::vector<double>(bandCount, 0.0);  // 0...1 over -54...0 dB
    std::vector<double> shown = std::vector<double>(bandCount, 0.0);   // levels blended with the idle animation
    std::vector<double> wave = std::vector<double>(waveLength, 0.0);
    std::vector<double> waveLeft = std::vector<double>(waveLength, 0.0);
    std::vector<double> waveRight = std::vector<double>(waveLength, 0.0);
    double idle = 1;  // 1 after sustained silence, 0 while sound plays
    double bass = 0;
    double mids = 0;
    double highs = 0;
    double loud = 0;
    double left = 0;
    double right = 0;
    double balance = 0;  // positive when the right side is louder
    double beat = 0;     // 1 at a beat, decaying
    bool beatFired = false;
    double beatStrength = 0;
    double lastBeat = -10;  // real time of the last beat
    double flash = 0;
    double bassAverage = 0;  // slow average of bass: the beat reference

    // Inputs of another length than the stored lists are cut or padded with silence.
    void update(double dt, const std::vector<float>& bands, const std::vector<float>& sides,
                const std::vector<float>& waveIn, const std::vector<float>& waveLeftIn,
                const std::vector<float>& waveRightIn, double sensitivity, double clock, double realTime,
                bool reduceMotion);

    // An amplitude times the gain on the 0...1 scale of -54...0 dB.
    static double scaled(double amplitude, double gain);
    // The shown level at an index taken modulo the band count (negative indices wrap from the end).
    double level(int index) const;
};

}  // namespace quill
