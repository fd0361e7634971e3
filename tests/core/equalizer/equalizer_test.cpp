/*
 * Checks the path from a stored equalizer setting to its frequency response: values are snapped to
 * a grid and fitted to 25 bands, a preset brings its own preamp, filter sections are designed for
 * a sample rate, and their gains in decibels add up with the preamp. The analog formulas in the
 * unnamed namespace give a second, independent answer for the designed sections, while stored
 * coefficients pin their exact digits. The tests share no mutable state, so they can run in any
 * order.
 */
#include "core/equalizer/equalizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

using namespace quill;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

EqualizerSetting withGains(std::vector<float> gains) {
    EqualizerSetting s;
    s.gainsDB = std::move(gains);
    return s;
}

// The analog prototypes the cookbook sections are the bilinear transform of, warped at the centre.
double analogPeakDB(double centre, double gainDB, double q, double f, double rate) {
    // A is the square root of the linear gain, because the peak formula reaches A squared at its
    // centre. For 12 dB, A is about 1.995 and A squared about 3.98, which is 12 dB again.
    const double A = std::pow(10.0, gainDB / 40.0);
    // The ratio of tangents applies the same frequency warping as the bilinear transform, so the
    // analog curve can be compared with the digital one up to Nyquist. At f equal to centre, s is
    // exactly j, s * s + 1 vanishes, and the quotient shrinks to A * A.
    const std::complex<double> s(0, std::tan(std::numbers::pi * f / rate) / std::tan(std::numbers::pi * centre / rate));
    return 20 * std::log10(std::abs((s * s + s * (A / q) + 1.0) / (s * s + s / (A * q) + 1.0)));
}

// Low shelf of slope k = sqrt(2A). At the corner s is j, the two complex factors have equal
// magnitude and only the leading A is left, which is half the gain in decibels. Far below the
// corner the value tends to A squared, the full gain.
double analogShelfDB(double corner, double gainDB, double f, double rate) {
    const double A = std::pow(10.0, gainDB / 40.0), k = std::sqrt(A) * std::sqrt(2.0);
    const std::complex<double> s(0, std::tan(std::numbers::pi * f / rate) / std::tan(std::numbers::pi * corner / rate));
    return 20 * std::log10(std::abs(A * (s * s + k * s + A) / (A * s * s + k * s + 1.0)));
}

}  // namespace

TEST(Equalizer, SnapPutsValuesOnTheGridWithinRange) {
    // The grid step is 0.05 dB and the range is -12 to 12. Halfway values go away from zero on
    // both sides (0.075 to 0.1, -0.075 to -0.1), and NaN and both infinities become 0 rather than
    // being clamped to an end.
    const std::vector<std::pair<float, float>> table = {
        {12.7f, 12}, {12, 12}, {-15, -12}, {0.07f, 0.05f}, {0.075f, 0.1f}, {-0.075f, -0.1f},
        {1.2345f, 1.25f}, {kNaN, 0}, {kInf, 0}, {-kInf, 0}, {-0.024f, 0}, {3.5f, 3.5f}, {-11.98f, -12},
    };
    for (auto [in, out] : table) {
        const float snapped = Equalizer::snap(in);
        EXPECT_EQ(snapped, out) << in;
        // -0 compares equal to 0, so the check above would let it through; only the sign bit shows
        // it. The input -0.024 is the case that could produce it.
        EXPECT_FALSE(std::signbit(snapped) && snapped == 0) << in << " gave -0";
    }
}

TEST(Equalizer, NormalisingFixesTheBandCountAndSnapsEveryValue) {
    // Thirty values are cut to 25, and a short list is filled up with zeros behind the values it
    // has. 1.01 is nearer to 1.00 than to 1.05, so it loses its last digit.
    EXPECT_EQ(withGains(std::vector<float>(30, 1.01f)).normalized().gainsDB, std::vector<float>(25, 1.0f));
    auto three = withGains({1, 2, 3}).normalized().gainsDB;
    ASSERT_EQ(three.size(), 25u);
    EXPECT_EQ(three[2], 3);
    EXPECT_EQ(three[24], 0);
    EXPECT_EQ(withGains({}).normalized().gainsDB, std::vector<float>(25, 0.f));

    // One out-of-range, one non-number and one off-grid value at once: each is repaired on its
    // own, while the switch and the name pass through as they are.
    EqualizerSetting s{false, 40, kNaN, {0.07f}, "Mine"};
    const EqualizerSetting n = s.normalized();
    EXPECT_FALSE(n.enabled);
    EXPECT_EQ(n.preampDB, 12);
    EXPECT_EQ(n.bassDB, 0);
    EXPECT_EQ(n.gainsDB[0], 0.05f);
    EXPECT_EQ(n.presetName, "Mine");
}

TEST(Equalizer, FlatnessAndWhetherASettingIsWorthSaving) {
    // Switching the equalizer off differs from the default, so a disabled setting is worth saving
    // even though its curve is flat. A preset name or a bass gain has the same effect, as the
    // cases below show.
    EqualizerSetting disabled{false, 0, 0, std::vector<float>(25, 0.f), std::nullopt};
    EXPECT_TRUE(disabled.isFlat());
    EXPECT_TRUE(disabled.isWorthSaving());
    EXPECT_TRUE(EqualizerSetting::flat().isFlat());
    EXPECT_FALSE(EqualizerSetting::flat().isWorthSaving());
    EXPECT_FALSE(EqualizerSetting{}.isWorthSaving());
    EqualizerSetting rock = EqualizerSetting::flat();
    rock.presetName = "Rock";
    EXPECT_TRUE(rock.isWorthSaving());
    // A value that snaps to 0 is still flat.
    EXPECT_TRUE(withGains({0.02f}).isFlat());
    // 0.03 is 0.6 of a step and rounds up to 0.05, whereas 0.02 is 0.4 of a step and rounds to 0.
    // Flatness is thus judged on snapped values, not on raw ones.
    EXPECT_FALSE(withGains({0.03f}).isFlat());
    EqualizerSetting bass;
    bass.bassDB = 1;
    EXPECT_TRUE(bass.isWorthSaving());
}

TEST(Equalizer, BandTablesAndPresets) {
    // The centres are powers of ten, 1000 * 10^((band - 13) / 10): band 0 is 1000 * 10^-1.3 =
    // 50.12 and band 24 is 1000 * 10^1.1 = 12589.25. Labels carry the rounded nominal figures
    // instead, so band 24 reads 12.5k.
    EXPECT_NEAR(Equalizer::centres()[0], 50.12, 0.005);
    EXPECT_EQ(Equalizer::centres()[13], 1000.0);
    EXPECT_NEAR(Equalizer::centres()[24], 12589.25, 0.005);
    EXPECT_EQ(Equalizer::labels()[14], "1.25k");
    EXPECT_EQ(Equalizer::labels()[24], "12.5k");
    // This is the quality factor of a band one third of an octave wide: 1.12246 / 0.25992, about
    // 4.318.
    EXPECT_NEAR(std::sqrt(std::cbrt(2.0)) / (std::cbrt(2.0) - 1), Equalizer::q, 1e-15);
    ASSERT_EQ(Equalizer::headroomGrid().size(), 200u);
    EXPECT_DOUBLE_EQ(Equalizer::headroomGrid().front(), 20);
    EXPECT_NEAR(Equalizer::headroomGrid().back(), 20000, 1e-9);

    const auto& presets = Equalizer::presets();
    std::vector<std::string> names;
    for (const auto& p : presets) {
        names.push_back(p.name);
        EXPECT_EQ(p.gainsDB.size(), 25u) << p.name;
    }
    // The order matters as well as the names, since the tests here look presets up by position,
    // such as 4 for Bass.
    EXPECT_EQ(names, (std::vector<std::string>{"Flat", "Voice", "Dance", "Game", "Bass", "Treble", "Rock", "Pop",
                                               "Classical", "Loudness", "Movie"}));
    // Spot checks across the table: (preset, band, gain).
    struct Spot { size_t preset, band; float gain; };
    for (Spot s : {Spot{1, 0, -6}, Spot{2, 2, 5.5f}, Spot{3, 8, -2}, Spot{4, 3, 5.5f}, Spot{5, 24, 6},
                   Spot{6, 10, -1.5f}, Spot{7, 7, 3.5f}, Spot{8, 18, 0.5f}, Spot{9, 1, 5.5f}, Spot{10, 16, 3.5f},
                   Spot{10, 24, 0}, Spot{9, 20, 0.5f}, Spot{7, 0, -1}})
        EXPECT_EQ(presets[s.preset].gainsDB[s.band], s.gain) << presets[s.preset].name << " band " << s.band;
    for (float g : presets[0].gainsDB) EXPECT_EQ(g, 0);
}

TEST(Equalizer, ApplyingAPresetTakesOffTheResponseAboveThreeDecibels) {
    const auto& presets = Equalizer::presets();
    // The setting starts disabled and with a bass gain so that the test can tell what a preset
    // leaves alone (the switch and the bass) from what it replaces (gains, name and preamp).
    EqualizerSetting boomy;
    boomy.enabled = false;
    boomy.bassDB = 6;
    const EqualizerSetting bass = boomy.applying(presets[4]);
    EXPECT_FALSE(bass.enabled);
    EXPECT_EQ(bass.bassDB, 6);
    EXPECT_EQ(bass.presetName, "Bass");
    EXPECT_EQ(bass.gainsDB, presets[4].gainsDB);
    EXPECT_LT(bass.preampDB, 0);
    EXPECT_EQ(std::fmod(bass.preampDB, 0.5f), 0);
    // The preamp brings the peak to at most +3 dB, and no more than half a step below it.
    EqualizerSetting trial = bass;
    // A disabled setting has a response of all zeros, so without this the peak would be 0 and say
    // nothing about the preamp.
    trial.enabled = true;
    auto response = Equalizer::responseDB(trial, Equalizer::headroomGrid(), 48000);
    const double peak = *std::max_element(response.begin(), response.end());
    // The preamp moves in steps of 0.5 dB and is rounded towards more reduction. A curve peaking
    // at 12.2 dB, for example, would need 9.2 dB taken off, get 9.5, and end at 2.7. The small
    // allowance covers rounding in the sum.
    EXPECT_LE(peak, 3.0 + 1e-9);
    EXPECT_GT(peak, 2.5);

    const EqualizerSetting flat = EqualizerSetting{}.applying(presets[0]);
    EXPECT_EQ(flat.preampDB, 0);
    EXPECT_FALSE(std::signbit(flat.preampDB));
    EXPECT_EQ(flat.presetName, "Flat");
}

TEST(Equalizer, SectionCoefficientsMatchTheirDesign) {
    struct Golden { Biquad got; Biquad want; };
    // Coefficients are scaled so that a0 is 1 and is not stored. The peaking rows have b1 equal to
    // a1, the shelf row does not. The shelf can be checked by hand at 0 Hz: (b0 + b1 + b2) / (1 +
    // a1 + a2) is 0.00024016 / 0.00012037, about 1.995, or 6 dB.
    const Golden table[] = {
        {Equalizer::coefficients(1000, 6, Equalizer::q, 48000),
         {1.0105354537374351, -1.9618996353844758, 0.9682933362629893, -1.9618996353844758, 0.97882879000042433}},
        {Equalizer::coefficients(Equalizer::centres()[0], -12, Equalizer::q, 44100),
         {0.99876679867759233, -1.9966553374829623, 0.99793944432706239, -1.9966553374829623, 0.99670624300465449}},
        {Equalizer::lowShelf(100, 6, 48000),
         {1.0032178957372329, -1.9843644307768979, 0.98138669874913154, -1.9844243291390486, 0.98454469612421414}},
    };
    for (const Golden& g : table) {
        EXPECT_NEAR(g.got.b0, g.want.b0, 1e-14);
        EXPECT_NEAR(g.got.b1, g.want.b1, 1e-14);
        EXPECT_NEAR(g.got.b2, g.want.b2, 1e-14);
        EXPECT_NEAR(g.got.a1, g.want.a1, 1e-14);
        EXPECT_NEAR(g.got.a2, g.want.a2, 1e-14);
    }
}

TEST(Equalizer, MagnitudeFollowsTheAnalyticCookbookResponse) {
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (int band : {0, 6, 13, 20, 24})
            for (double gain : {-12.0, -3.5, 0.5, 12.0}) {
                const double centre = Equalizer::centres()[size_t(band)];
                const Biquad s = Equalizer::coefficients(centre, gain, Equalizer::q, rate);
                // The centre is hit exactly at any rate, because warping is anchored there; the
                // points around it are compared with the analog curve under a looser tolerance.
                EXPECT_NEAR(Equalizer::magnitudeDB(s, centre, rate), gain, 1e-9);
                for (double f : {20.0, centre / 1.26, centre * 1.1, 15000.0})
                    EXPECT_NEAR(Equalizer::magnitudeDB(s, f, rate), analogPeakDB(centre, gain, Equalizer::q, f, rate), 1e-7)
                        << rate << " " << band << " " << gain << " " << f;
                const Biquad shelf = Equalizer::lowShelf(100, gain, rate);
                for (double f : {20.0, 100.0, 400.0, 5000.0})
                    EXPECT_NEAR(Equalizer::magnitudeDB(shelf, f, rate), analogShelfDB(100, gain, f, rate), 1e-7);
                // The corner of the shelf is the point of half gain, so 12 dB gives 6 dB at 100
                // Hz.
                EXPECT_NEAR(Equalizer::magnitudeDB(shelf, 100, rate), gain / 2, 1e-9);
            }
}

TEST(Equalizer, SectionsAreBypassedNearNyquistAndForTinyGains) {
    for (int band = 0; band < 25; ++band) {
        const double centre = Equalizer::centres()[size_t(band)];
        // At 16 kHz the line is drawn at 7200 Hz, which is 0.45 of the rate. Band 21 (about 6310
        // Hz) still filters, and bands 22 to 24 (from about 7943 Hz) pass the signal unchanged.
        EXPECT_EQ(Equalizer::coefficients(centre, 6, Equalizer::q, 16000).isIdentity(), centre >= 7200) << band;
        EXPECT_FALSE(Equalizer::coefficients(centre, 6, Equalizer::q, 48000).isIdentity()) << band;
    }
    // A gain of 0.01 dB is the smallest tried here that still yields a filter. A zero or negative
    // rate also gives the identity section, so no division by the rate can spread into the
    // coefficients.
    EXPECT_TRUE(Equalizer::coefficients(1000, 0.009, Equalizer::q, 48000).isIdentity());
    EXPECT_FALSE(Equalizer::coefficients(1000, 0.01, Equalizer::q, 48000).isIdentity());
    EXPECT_TRUE(Equalizer::coefficients(1000, 6, Equalizer::q, 0).isIdentity());
    EXPECT_TRUE(Equalizer::lowShelf(100, 0.005, 48000).isIdentity());
    EXPECT_TRUE(Equalizer::lowShelf(100, 6, -1).isIdentity());
}

TEST(Equalizer, ResponseOfASetting) {
    EqualizerSetting off = withGains(std::vector<float>(25, 6));
    off.enabled = false;
    // Disabled means one zero for each requested frequency, not an empty result.
    EXPECT_EQ(Equalizer::responseDB(off, Equalizer::headroomGrid(), 48000), std::vector<double>(200, 0.0));
    EXPECT_TRUE(Equalizer::responseDB(off, {}, 48000).empty());

    EqualizerSetting s = withGains({});
    s.gainsDB.assign(25, 0);
    s.gainsDB[13] = 6;
    s.preampDB = -2;
    const auto r = Equalizer::responseDB(s, {1000, 20}, 48000);
    // At the band's centre the 6 dB gain and the -2 dB preamp add up to 4. At 20 Hz the narrow
    // band has almost no effect and the preamp alone remains.
    EXPECT_NEAR(r[0], 4, 1e-9);
    EXPECT_NEAR(r[1], -2, 0.01);
}

TEST(Equalizer, SlewingRule) {
    // The step follows the length of the block at 48 dB per second: 512 / 48000 s * 48 = 0.512 dB.
    // 64 frames would give only 0.064, so the floor of 0.25 applies, as it does for zero frames or
    // a zero rate.
    EXPECT_FLOAT_EQ(Equalizer::slewStepDB(512, 48000), 0.512f);
    EXPECT_EQ(Equalizer::slewStepDB(64, 48000), 0.25f);
    EXPECT_EQ(Equalizer::slewStepDB(0, 48000), 0.25f);
    EXPECT_EQ(Equalizer::slewStepDB(512, 0), 0.25f);
    // NaN as the current value jumps straight to the target, since there is nothing to move from.
    // Otherwise the value moves by at most one step and stops at the target: 2.9 + 0.25 would pass
    // 3.
    EXPECT_EQ(Equalizer::slewed(kNaN, 3, 0.25f), 3);
    EXPECT_EQ(Equalizer::slewed(1, 3, 0.25f), 1.25f);
    EXPECT_EQ(Equalizer::slewed(2.9f, 3, 0.25f), 3);
    EXPECT_EQ(Equalizer::slewed(3, -3, 0.5f), 2.5f);
}

TEST(Equalizer, SettingsCompareAndHashOverAllFields) {
    EqualizerSetting a = EqualizerSetting::flat(), b = EqualizerSetting::flat();
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<EqualizerSetting>{}(a), std::hash<EqualizerSetting>{}(b));
    // Each change is made alone, on a copy equal to a, so a field dropped from the comparison
    // would show. Only equal settings are required to share a hash.
    b.presetName.reset();
    EXPECT_NE(a, b);
    b = a;
    b.gainsDB[7] = 1;
    EXPECT_NE(a, b);
}
