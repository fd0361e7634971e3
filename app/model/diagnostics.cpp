// The diagnostics report: a plain-text picture of the routing state, the devices, the processes, the
// saved and live routes, the events log and this run's own log lines, written on request only.

#include "core/rules/platform_words.h"
#include "app/model/audio_model.h"

#include "core/hardware/devices.h"
#include "core/hardware/names.h"
#include "core/hardware/processes.h"
#include "core/manager/route_health.h"
#include "core/manager/route_manager.h"
#include "core/route/route.h"
#include "platform/files/atomic_file.h"
#include "core/state/version.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace quill {

namespace {

std::string localTime(double seconds, const char* format) {
    // Rounds down rather than towards zero, so that a time before the epoch also falls in the
    // right second: -0.5 becomes -1, not 0.
    const std::time_t t = std::time_t(std::floor(seconds));
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[64];
    // strftime returns 0 when the result does not fit into the buffer, which would give an empty
    // string; a longer format may need more than 64 bytes.
    const size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n);
}

// The shortest decimal that reads back as the same float, with at least one digit after the point.
std::string decibelText(float value) {
    // to_chars ignores the locale, so the decimal sign is a point on every desktop. It writes no
    // terminating zero, hence the string is built from the two pointers.
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text = ec == std::errc() ? std::string(buffer, end) : std::string("0");
    // 3 is written "3" and becomes "3.0", while "2.5" stays. The e and the n keep exponents such
    // as "1e-05" and the words "inf" and "nan" from getting a ".0" at the end.
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

// A route without a setting is called flat and one whose setting is switched off is called
// bypassed, so the report tells the two apart. A setting without a preset name reads as custom.
std::string equalizerText(const AppRoutePreference& route) {
    if (!route.equalizer) return "EQ flat";
    const EqualizerSetting& eq = *route.equalizer;
    if (!eq.enabled) return "EQ bypassed";
    return "EQ " + eq.presetName.value_or("custom") + ", bass " + decibelText(eq.bassDB) + " dB, preamp " +
           decibelText(eq.preampDB) + " dB";
}

std::string muteModeWord(const AppRoutePreference& route) {
    // A route that saved no mode is reported as whenTapped, the same word as for one that chose
    // it.
    switch (route.muteMode.value_or(MuteMode::whenTapped)) {
    case MuteMode::always: return "always";
    case MuteMode::never: return "never";
    default: return "whenTapped";
    }
}

}  // namespace

std::vector<std::string> AudioModel::sessionLog() {
    std::vector<std::string> out;
    for (const log::Line& line : log::Store::shared().lines()) {
        // The store can hold lines of other subsystems too; only those logged under the
        // application's own bundle ID go into the report.
        if (line.subsystem != Names::bundleID) continue;
        out.push_back("  " + localTime(line.time, "%H:%M:%S") + "  [" + line.category + "] " + line.text);
    }
    if (out.empty()) out.emplace_back("  (none kept)");
    return out;
}

std::string AudioModel::diagnosticsFileName() const {
    // The time is written with a point because a colon is not allowed in file names on some file
    // systems. Two exports within the same minute are offered the same name.
    return "Quillotone Diagnostics " + localTime(dispatch::now(), "%Y-%m-%d %H.%M") + ".txt";
}

// Gathers the report line by line, section after section with an empty line between them, and
// joins the lines only at the end. It reads the manager, the devices and the processes as they are
// at the moment of the call and changes none of them.
std::string AudioModel::diagnosticsReport() const {
    std::vector<std::string> lines;
    const RouteManager& m = *manager_;
    const Settings& settings = m.settings();

    lines.push_back("Quillotone " + Version::display() + " diagnostics");
    lines.push_back("Written " + localTime(dispatch::now(), "%Y-%m-%d %H:%M:%S"));
    // The distribution and the kernel, where the report of another platform names its system version.
    lines.push_back(services_.system ? services_.system->versionString() : std::string("Linux"));
    lines.push_back(std::string("Routing: ") + (m.isPaused() ? "paused" : "on"));

    const SoloState& solo = m.solo();
    std::string soloLine = "Solo: ";
    if (solo.soloed.empty()) {
        soloLine += "none";
    } else {
        bool first = true;
        for (const auto& id : solo.soloed) {  // a sorted set
            soloLine += (first ? "" : ", ") + id;
            first = false;
        }
    }
    if (m.rememberSolo()) soloLine += " (remembered)";
    // Only choices that were set explicitly are listed, each with its value; "defaults" means that
    // there are none.
    soloLine += "; solo-safe choices: ";
    if (solo.safeOverrides.empty()) {
        soloLine += "defaults";
    } else {
        bool first = true;
        for (const auto& [id, safe] : solo.safeOverrides) {
            soloLine += (first ? "" : ", ") + id + "=" + (safe ? "safe" : "not safe");
            first = false;
        }
    }
    lines.push_back(soloLine);
    lines.emplace_back();

    lines.emplace_back("Output devices");
    const std::optional<AudioDevice> systemDefault = Devices::defaultOutput();
    for (const AudioDevice& d : Devices::outputs()) {
        const double rate = Devices::sampleRate(d.id);
        // Converting NaN or infinity to an integer is undefined, so such a rate is reported as 0.
        // Other rates lose their fraction.
        const long long wholeRate = std::isfinite(rate) ? (long long)rate : 0;
        lines.push_back("  " + d.name + (systemDefault && systemDefault->uid == d.uid ? " (system default)" : "") + ": " +
                        d.transport + ", " + std::to_string(d.outputChannels) + " ch, " + std::to_string(wholeRate) +
                        " Hz, uid " + d.uid);
    }
    lines.emplace_back();

    lines.emplace_back("Audio processes");
    for (const AudioProcess& p : Processes::all(m.exclusions())) {
        std::string tags;
        if (p.isRunningOutput) tags = "playing";
        // The comma depends on what is there already: "playing, excluded" when both hold,
        // "excluded" alone otherwise.
        if (p.isExcluded) tags += tags.empty() ? "excluded" : ", excluded";
        lines.push_back("  " + p.name + ", pid " + std::to_string(p.pid) + ", " +
                        (p.bundleID.empty() ? std::string("(no bundle ID)") : p.bundleID) + " " + tags);
    }
    lines.emplace_back();

    lines.emplace_back("Saved routes");
    for (const AppRoutePreference& r : settings.file().routes) {
        // A route may play to several outputs. They are joined with " + ", each with its uid in
        // brackets, since two devices can share a name.
        std::string outputs;
        bool first = true;
        for (const RouteOutput& o : r.outputs()) {
            outputs += (first ? "" : " + ") + o.name + " [" + o.uid + "]";
            first = false;
        }
        // The volume is saved as a fraction and shown as a rounded percentage, so 0.756 reads 76%.
        // A route that is enabled gets no remark; only disabled ones are marked.
        lines.push_back("  " + r.displayName + " (" + r.bundleID + ") -> " + outputs + ", volume " +
                        std::to_string(std::lround(double(r.volume) * 100)) + "%, behaviour " + muteModeWord(r) + ", " +
                        equalizerText(r) + (r.enabled ? "" : ", disabled"));
    }
    std::string sync = std::string("Speaker sync: ") + (m.alignOutputs() ? "automatic" : "off") + "; own delays: ";
    if (settings.file().speakerDelays.empty()) {
        sync += "none";
    } else {
        bool first = true;
        // Lists the delays saved for single speakers by uid, whether or not automatic sync is on.
        for (const auto& [uid, ms] : settings.file().speakerDelays) {
            sync += (first ? "" : ", ") + uid + "=" + std::to_string(ms) + " ms";
            first = false;
        }
    }
    lines.push_back(sync);
    lines.push_back("Route clock: " + std::string(toWord(m.routeClock())) + " (" + std::string(title(m.routeClock())) + ")");
    lines.push_back(std::string("Show Lock: ") + (m.showLock() ? "on" : "off") +
                    "; Clock Master: " + (m.clockMaster().empty() ? std::string("automatic") : m.clockMaster()));
    std::string held = "no";
    // An anchor can be held without a known device; the report then says "yes" in place of the
    // name.
    if (m.isAnchored()) held = m.anchorDevice() ? m.anchorDevice()->name : "yes";
    char master[32];
    // Formatted by hand for two decimals, as std::to_string would write six: 0.5 gives "0.50".
    std::snprintf(master, sizeof master, "%.2f", double(m.masterLevel()));
    lines.push_back(std::string("Computer output anchor: ") + (m.anchorOutput() ? "on" : "off") + "; held now: " + held +
                    "; master level: " + master + "; everything else: " +
                    (m.everythingElse().empty() ? std::string("previous output") : m.everythingElse()) +
                    "; auto-routed apps: " + std::to_string(m.autoRoutedBundleIDs().size()));
    lines.emplace_back();

    lines.emplace_back("Live routes");
    // Read once, so that the health of every route below is sampled for the same moment.
    const double now = dispatch::uptime();
    // Copied into a vector to be sorted by key, which gives two reports the same order and makes
    // them easy to compare. The copied shared pointers also keep each route alive while it is
    // being described.
    std::vector<std::pair<std::string, std::shared_ptr<Route>>> live(m.liveRoutes().begin(), m.liveRoutes().end());
    std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto levels = m.healthLevels();
    for (const auto& [key, route] : live) {
        lines.push_back("  " + key + " -> " + route->destinationName() + ", " +
                        std::to_string(route->processObjectIDs().size()) + " process(es), " +
                        std::to_string(route->framesRouted()) + " frames, " + route->shape() + ", buffer " +
                        std::to_string(route->bufferFrames()) + " frames, delay " +
                        std::to_string(std::lround(route->delaySeconds() * 1000)) + " ms, clock: " + route->clockSummary());
        auto level = levels.find(key);
        // A route missing from the levels is marked "not sampled yet", but its health summary is
        // still written, because that comes from the route itself.
        lines.push_back("    health " +
                        (level == levels.end() ? std::string("not sampled yet") : std::string(toWord(level->second))) +
                        ": " + RouteHealth::summary(route->healthSample(now)));
    }
    lines.emplace_back();

    lines.emplace_back("Recent routing events");
    for (const LoggedEvent& e : m.recentEvents()) lines.push_back("  " + EventLog::line(e));
    lines.emplace_back();

    lines.push_back("This session's Quillotone log (the lines " + std::string(PlatformWords::theSystem) + " kept)");
    // The lines may be moved out because sessionLog() returns a fresh vector that lives until the
    // loop ends.
    for (auto& l : sessionLog()) lines.push_back(std::move(l));

    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

// Asks for the path first and builds the report only once there is one, so cancelling costs
// nothing and the file shows the state after the dialog closed. Without a save dialog service
// nothing happens.
void AudioModel::exportDiagnostics() {
    if (!services_.saveDialogs) return;
    SaveRequest request;
    request.title = "Export Diagnostics";
    request.fileName = diagnosticsFileName();
    request.directory = AppIdentity::desktopDirectory();
    request.plainText = true;
    const std::optional<std::string> path = services_.saveDialogs->runSave(request);
    if (!path) return;
    const std::string report = diagnosticsReport();
    if (!AtomicFile::write(*path, report)) {
        // Saved at once, before building the notice can run other library calls that change errno.
        // A zero has no useful system text, so a general sentence stands in for it.
        const int code = errno;
        setNotice(Notice("Couldn't save the diagnostics file: " +
                             std::string(code ? std::strerror(code) : "the file could not be written."),
                         false));
        // Leaves before reveal(), so the file manager is not sent to a file that was not written.
        return;
    }
    services_.saveDialogs->reveal(*path);
}

}  // namespace quill
