/*
 * Turns a JSON description of audio devices, processes and timed script steps into a WorldSpec,
 * and throws std::runtime_error at the first value it refuses, so a caller gets a whole world or
 * none. loadWorld reads and parses a file, then hands the JSON and the file's folder to
 * worldFromJSON, which passes the list entries to device, process and step. Those pull out values
 * through small typed readers: an absent key gives the fallback, a present key of the wrong type
 * is an error. A text such as "devices[2].outputs[0]" is handed down and extended on the way, so
 * that the message names the place. A key that no reader asks for is passed over silently.
 */
#include "platform/audioserver/world_description.h"
#include "platform/files/bounded_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace quill::hal {

namespace {

using json = nlohmann::json;

// Never returns, which lets callers use a pointer or an optional right after the check that calls
// this.
[[noreturn]] void bad(const std::string& where, const std::string& what) {
    throw std::runtime_error("world: " + where + ": " + what);
}

// The pointer refers into `object` and lives no longer than it. A key written with the value null
// is still found, so it fails the caller's type check instead of taking the fallback.
const json* field(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// With the default fallback, an absent key and an empty string look the same to the caller; device
// relies on this to refuse both for "uid" with one test.
std::string text(const json& object, const char* key, const std::string& where, std::string fallback = {}) {
    const json* v = field(object, key);
    if (v == nullptr) return fallback;
    if (!v->is_string()) bad(where + "." + key, "expected a string");
    return v->get<std::string>();
}

bool flag(const json& object, const char* key, const std::string& where, bool fallback) {
    const json* v = field(object, key);
    if (v == nullptr) return fallback;
    if (!v->is_boolean()) bad(where + "." + key, "expected true or false");
    return v->get<bool>();
}

// %g keeps six significant digits, so 44100 shows as "44100" but 1234567 as "1.23457e+06". For
// messages only, not for values that are read back.
std::string shown(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

// A number that a 32-bit float can hold, within [minimum, maximum].
double number(const json& object, const char* key, const std::string& where, double fallback,
              double minimum = -double(std::numeric_limits<float>::max()),
              double maximum = double(std::numeric_limits<float>::max())) {
    // The fallback is returned as it is; the limits apply only to a value that is present.
    const json* v = field(object, key);
    if (v == nullptr) return fallback;
    if (!v->is_number()) bad(where + "." + key, "expected a number");
    double d = v->get<double>();
    // Written as a negated "inside" test so that NaN, which fails both comparisons, is refused
    // too. The default limits are those of float, which keeps the callers' casts to float in
    // range.
    if (!(d >= minimum && d <= maximum)) bad(where + "." + key, shown(d) + " is outside " + shown(minimum) + "..." + shown(maximum));
    return d;
}

// A whole number within [minimum, maximum].
uint32_t count(const json& object, const char* key, const std::string& where, uint32_t fallback, uint32_t minimum = 0,
               uint32_t maximum = std::numeric_limits<uint32_t>::max()) {
    const json* v = field(object, key);
    if (v == nullptr) return fallback;
    if (!v->is_number_unsigned()) bad(where + "." + key, "expected a whole number >= 0");
    // Read at 64 bits and compared before narrowing: 4294967296 would otherwise wrap to 0 and pass
    // as a small number.
    uint64_t n = v->get<uint64_t>();
    if (n < minimum || n > maximum)
        bad(where + "." + key, std::to_string(n) + " is outside " + std::to_string(minimum) + "..." + std::to_string(maximum));
    return static_cast<uint32_t>(n);
}

// Device passes the result of number() through here, so a default rate has to meet the limits as
// well as one that was written down. The negated test refuses NaN.
double rate(double r, const std::string& at) {
    if (!(r >= WorldLimits::minRate && r <= WorldLimits::maxRate))
        bad(at, shown(r) + " Hz is outside " + shown(WorldLimits::minRate) + "..." + shown(WorldLimits::maxRate) + " Hz");
    return r;
}

// An absent list means no streams, which is how a device comes to have only inputs or only
// outputs. Order is kept.
std::vector<StreamSpec> streams(const json& object, const char* key, const std::string& where) {
    std::vector<StreamSpec> out;
    const json* v = field(object, key);
    if (v == nullptr) return out;
    if (!v->is_array()) bad(where + "." + key, "expected a list of streams");
    if (v->size() > WorldLimits::maxStreams)
        bad(where + "." + key, "more than " + std::to_string(WorldLimits::maxStreams) + " streams");
    // The channel limit holds for the list as a whole, not just per stream. Testing after each
    // addition means the sum is within the limit before the next one is added.
    uint32_t total = 0;
    for (size_t i = 0; i < v->size(); ++i) {
        const json& s = (*v)[i];
        std::string at = where + "." + key + "[" + std::to_string(i) + "]";
        if (!s.is_object()) bad(at, "expected an object");
        StreamSpec spec;
        spec.channels = count(s, "channels", at, 2, 0, WorldLimits::maxChannels);
        spec.latencyFrames = count(s, "latency", at, 0, 0, WorldLimits::maxLatencyFrames);
        total += spec.channels;
        if (total > WorldLimits::maxChannels)
            bad(where + "." + key, "more than " + std::to_string(WorldLimits::maxChannels) + " channels in all");
        out.push_back(spec);
    }
    return out;
}

// Takes the object that contains "source", not the source itself, and returns a default SourceSpec
// when there is none. A source without a "kind" is silence.
SourceSpec source(const json& object, const std::string& where, const std::string& baseFolder) {
    SourceSpec spec;
    const json* v = field(object, "source");
    if (v == nullptr) return spec;
    std::string at = where + ".source";
    if (!v->is_object()) bad(at, "expected an object");
    std::string kind = text(*v, "kind", at, "silence");
    auto k = sourceKindFromWord(kind);
    if (!k) bad(at + ".kind", "unknown source kind \"" + kind + "\"");
    spec.kind = *k;
    spec.amplitude = static_cast<float>(number(*v, "amplitude", at, spec.amplitude));
    spec.frequency = number(*v, "frequency", at, spec.frequency, 0, WorldLimits::maxRate);
    spec.seed = count(*v, "seed", at, spec.seed);
    spec.loop = flag(*v, "loop", at, spec.loop);
    spec.path = text(*v, "path", at);
    // Relative paths count from baseFolder. An empty path must stay empty here: joined, it would
    // become "folder/" and slip past the test for a wav without a path.
    if (!spec.path.empty() && spec.path.front() != '/' && !baseFolder.empty()) spec.path = baseFolder + "/" + spec.path;
    if (spec.kind == SourceSpec::Kind::wav && spec.path.empty()) bad(at, "a wav source needs a path");
    if (spec.kind == SourceSpec::Kind::wav) {
        // Checked here so that a folder, a device or a huge file is a clear error, not a hang.
        struct stat info {};
        // The order matters: `info` is filled in only when stat succeeds, so type and size are
        // looked at after that. Only wav sources get this check; a path given with another kind is
        // stored without touching the disk.
        if (::stat(spec.path.c_str(), &info) != 0) {
            bad(at + ".path", spec.path + " cannot be read (" + std::strerror(errno) + ")");
        } else if (!S_ISREG(info.st_mode)) {
            bad(at + ".path", spec.path + " is not a regular file");
        } else if (static_cast<uint64_t>(info.st_size) > WorldLimits::maxWavFileBytes) {
            // The shift by 20 turns bytes into units of 1048576 for the message; the comparison
            // itself is in bytes.
            bad(at + ".path", spec.path + " is larger than " + std::to_string(WorldLimits::maxWavFileBytes >> 20) + " MB");
        }
    }
    return spec;
}

// The order of reading matters in places, because some fallbacks and limits come from fields read
// earlier: the name from the UID, the buffer size limits from the range, hearsOutputs from the
// stream lists.
DeviceSpec device(const json& d, const std::string& at) {
    if (!d.is_object()) bad(at, "expected an object");
    DeviceSpec spec;
    spec.uid = text(d, "uid", at);
    if (spec.uid.empty()) bad(at + ".uid", "every device needs a UID");
    spec.name = text(d, "name", at, spec.uid);
    std::string transport = text(d, "transport", at, "bltn");
    auto code = fourCharCode(transport);
    if (!code) bad(at + ".transport", "expected four characters");
    spec.transport = *code;
    spec.outputStreams = streams(d, "outputs", at);
    spec.inputStreams = streams(d, "inputs", at);
    spec.sampleRate = rate(number(d, "sampleRate", at, spec.sampleRate), at + ".sampleRate");
    // A single number x is stored as the range {x, x}, and a pair as one range, so [48000, [88200,
    // 96000]] gives two entries: 48000 to 48000 and 88200 to 96000.
    if (const json* rates = field(d, "sampleRates")) {
        if (!rates->is_array()) bad(at + ".sampleRates", "expected a list");
        for (const json& r : *rates) {
            if (r.is_number()) {
                double x = rate(r.get<double>(), at + ".sampleRates");
                spec.sampleRates.push_back({x, x});
            } else if (r.is_array() && r.size() == 2 && r[0].is_number() && r[1].is_number()) {
                spec.sampleRates.push_back({rate(r[0].get<double>(), at + ".sampleRates"), rate(r[1].get<double>(), at + ".sampleRates")});
            } else {
                bad(at + ".sampleRates", "expected rates or [minimum, maximum] pairs");
            }
        }
    }
    spec.bitsPerChannel = count(d, "bitsPerChannel", at, spec.bitsPerChannel, 8, WorldLimits::maxBitsPerChannel);
    spec.isFloat = flag(d, "float", at, spec.isFloat);
    if (const json* range = field(d, "bufferFrameRange")) {
        // The size is tested before the elements are indexed; the short-circuit keeps a shorter
        // list from being read past its end.
        if (!range->is_array() || range->size() != 2 || !(*range)[0].is_number_unsigned() ||
            !(*range)[1].is_number_unsigned())
            bad(at + ".bufferFrameRange", "expected [minimum, maximum] in whole frames");
        // Kept at 64 bits until the limits are checked, so a huge value cannot wrap into the
        // allowed range.
        uint64_t low = (*range)[0].get<uint64_t>();
        uint64_t high = (*range)[1].get<uint64_t>();
        if (low < 1 || low > high || high > WorldLimits::maxBufferFrames)
            bad(at + ".bufferFrameRange", "expected 1 <= minimum <= maximum <= " + std::to_string(WorldLimits::maxBufferFrames));
        spec.bufferFrameRange = {double(low), double(high)};
    }
    // Must come after bufferFrameRange, which supplies the limits: with a range of [64, 512], a
    // written bufferFrames of 1024 is refused.
    spec.bufferFrames = count(d, "bufferFrames", at, spec.bufferFrames, uint32_t(spec.bufferFrameRange.minimum),
                              uint32_t(spec.bufferFrameRange.maximum));
    spec.outputLatency = count(d, "outputLatency", at, 0, 0, WorldLimits::maxLatencyFrames);
    spec.inputLatency = count(d, "inputLatency", at, 0, 0, WorldLimits::maxLatencyFrames);
    spec.outputSafetyOffset = count(d, "outputSafetyOffset", at, 0, 0, WorldLimits::maxLatencyFrames);
    spec.inputSafetyOffset = count(d, "inputSafetyOffset", at, 0, 0, WorldLimits::maxLatencyFrames);
    spec.canBeDefault = flag(d, "canBeDefault", at, true);
    // Follows canBeDefault when absent, so a device barred from being the default is also barred
    // as system default unless the description says otherwise.
    spec.canBeDefaultSystem = flag(d, "canBeDefaultSystem", at, spec.canBeDefault);
    if (const json* elements = field(d, "volumeElements")) {
        if (!elements->is_array()) bad(at + ".volumeElements", "expected a list of elements");
        if (elements->size() > WorldLimits::maxVolumeElements)
            bad(at + ".volumeElements", "more than " + std::to_string(WorldLimits::maxVolumeElements) + " elements");
        for (const json& e : *elements) {
            // The type test comes first because get<uint64_t>() throws the JSON library's own
            // exception on a non-number, without the place in its message.
            if (!e.is_number_unsigned() || e.get<uint64_t>() > WorldLimits::maxChannels)
                bad(at + ".volumeElements", "expected whole numbers up to " + std::to_string(WorldLimits::maxChannels));
            spec.volumeElements.push_back(e.get<uint32_t>());
        }
    }
    spec.volume = static_cast<float>(number(d, "volume", at, spec.volume, 0, 1));
    spec.muted = flag(d, "muted", at, false);
    spec.acousticDelay = number(d, "acousticDelay", at, spec.acousticDelay);
    spec.acousticGain = static_cast<float>(number(d, "acousticGain", at, spec.acousticGain));
    // Unless stated, only a device with inputs and no outputs hears the outputs. One with both
    // kinds of stream, or with neither, gets false.
    spec.hearsOutputs = flag(d, "hearsOutputs", at, spec.outputStreams.empty() && !spec.inputStreams.empty());
    spec.inputNoise = static_cast<float>(number(d, "inputNoise", at, spec.inputNoise));
    spec.callModeRate = rate(number(d, "callModeRate", at, spec.callModeRate), at + ".callModeRate");
    spec.callModeChannels = count(d, "callModeChannels", at, spec.callModeChannels, 1, WorldLimits::maxChannels);
    return spec;
}

// Only "pid" is required; the other keys fall back to empty texts, false or the defaults in
// ProcessSpec.
ProcessSpec process(const json& p, const std::string& at, const std::string& baseFolder) {
    if (!p.is_object()) bad(at, "expected an object");
    ProcessSpec spec;
    const json* pid = field(p, "pid");
    if (pid == nullptr || !pid->is_number_integer()) bad(at + ".pid", "every process needs a whole-number pid");
    // The unsigned test is needed besides the signed ones: 18446744073709551615 read as int64_t
    // becomes -1, which lies within the 32-bit limits, and only the comparison at uint64_t refuses
    // it. Negative numbers are stored signed and skip that test.
    if (pid->get<int64_t>() < std::numeric_limits<int32_t>::min() || pid->get<int64_t>() > std::numeric_limits<int32_t>::max() ||
        (pid->is_number_unsigned() && pid->get<uint64_t>() > uint64_t(std::numeric_limits<int32_t>::max())))
        bad(at + ".pid", "outside the range of process ids");
    spec.pid = pid->get<int32_t>();
    spec.bundleID = text(p, "bundleID", at);
    spec.appName = text(p, "name", at);
    spec.runningOutput = flag(p, "output", at, false);
    spec.runningInput = flag(p, "input", at, false);
    if (const json* devices = field(p, "devices")) {
        if (!devices->is_array()) bad(at + ".devices", "expected a list of UIDs");
        for (const json& u : *devices) {
            if (!u.is_string()) bad(at + ".devices", "expected UIDs");
            spec.outputDevices.push_back(u.get<std::string>());
        }
    }
    spec.inputDevice = text(p, "inputDevice", at);
    if (const json* a = field(p, "activation")) {
        // A value that is not a string and a word that is not known both end as an empty optional,
        // so one message covers them.
        auto policy = a->is_string() ? activationPolicyFromWord(a->get<std::string>()) : std::nullopt;
        if (!policy) bad(at + ".activation", "expected \"regular\", \"accessory\" or \"prohibited\"");
        spec.activation = *policy;
    }
    spec.desktopFile = text(p, "desktopFile", at);
    // Resolved like a wav path, but whether the file exists is not checked here.
    if (!spec.desktopFile.empty() && spec.desktopFile.front() != '/' && !baseFolder.empty())
        spec.desktopFile = baseFolder + "/" + spec.desktopFile;
    // The whole process object is passed, since source looks up its own key.
    spec.source = source(p, at, baseFolder);
    spec.gain = static_cast<float>(number(p, "gain", at, 1.0));
    return spec;
}

ScriptStep step(const json& s, const std::string& at, const std::string& baseFolder) {
    if (!s.is_object()) bad(at, "expected an object");
    ScriptStep out;
    out.at = number(s, "at", at, 0);
    // number() has no lower limit of zero here, so negative times are refused separately.
    if (!(out.at >= 0)) bad(at + ".at", "expected seconds >= 0");
    const json* launch = field(s, "launch");
    const json* quit = field(s, "quit");
    // Equal results mean that both keys are present or both are absent; either way the step has no
    // single meaning. Past this line exactly one pointer is non-null, which the branches below
    // depend on.
    if ((launch == nullptr) == (quit == nullptr)) bad(at, "expected either \"launch\" or \"quit\"");
    if (launch != nullptr) {
        out.kind = ScriptStep::Kind::launch;
        out.process = process(*launch, at + ".launch", baseFolder);
    } else {
        if (!quit->is_number_integer()) bad(at + ".quit", "expected a pid");
        out.kind = ScriptStep::Kind::quit;
        out.pid = quit->get<int32_t>();
    }
    return out;
}

}  // namespace

// The words are also the ones activationPolicyFromWord accepts, so changing one changes what
// descriptions may contain. The return after the switch covers a value outside the enumerators.
const char* toWord(ActivationPolicy policy) {
    switch (policy) {
        case ActivationPolicy::regular: return "regular";
        case ActivationPolicy::accessory: return "accessory";
        case ActivationPolicy::prohibited: return "prohibited";
    }
    return "regular";
}

// Searches by comparing with toWord, so reading and writing cannot disagree on a spelling. The
// match is exact, including case. A new policy must be added to this list as well as to toWord, or
// its word is refused.
std::optional<ActivationPolicy> activationPolicyFromWord(const std::string& word) {
    for (auto p : {ActivationPolicy::regular, ActivationPolicy::accessory, ActivationPolicy::prohibited}) {
        if (word == toWord(p)) return p;
    }
    return std::nullopt;
}

const char* toWord(SourceSpec::Kind kind) {
    switch (kind) {
        case SourceSpec::Kind::silence: return "silence";
        case SourceSpec::Kind::tone: return "tone";
        case SourceSpec::Kind::noise: return "noise";
        case SourceSpec::Kind::wav: return "wav";
        case SourceSpec::Kind::music: return "music";
    }
    return "silence";
}

// Works like activationPolicyFromWord: a new kind needs an entry both here and in toWord.
std::optional<SourceSpec::Kind> sourceKindFromWord(const std::string& word) {
    for (auto k : {SourceSpec::Kind::silence, SourceSpec::Kind::tone, SourceSpec::Kind::noise, SourceSpec::Kind::wav,
                   SourceSpec::Kind::music}) {
        if (word == toWord(k)) return k;
    }
    return std::nullopt;
}

// The sum over all output streams, 0 without any. For a device read from JSON, streams has already
// held it to WorldLimits::maxChannels.
uint32_t DeviceSpec::outputChannels() const {
    uint32_t n = 0;
    for (const auto& s : outputStreams) n += s.channels;
    return n;
}

uint32_t DeviceSpec::inputChannels() const {
    uint32_t n = 0;
    for (const auto& s : inputStreams) n += s.channels;
    return n;
}

std::optional<FourCharCode> fourCharCode(const std::string& text) {
    // The size counts bytes, so a character that takes several bytes in UTF-8 counts more than
    // once.
    if (text.size() != 4) return std::nullopt;
    FourCharCode c = 0;
    // The first character ends up in the highest byte: "bltn" gives 0x626C746E. Without the cast
    // to uint8_t, a char that is negative where char is signed would sign-extend and overwrite the
    // bytes already placed.
    for (char ch : text) c = (c << 8) | uint8_t(ch);
    return c;
}

// The inverse of fourCharCode: shifts of 24, 16, 8 and 0 bring out the bytes from the highest
// down. The result has four chars whatever the code, and unprintable bytes are kept unchanged.
std::string fourCharText(FourCharCode code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[size_t(i)] = char((code >> (24 - 8 * i)) & 0xFF);
    return s;
}

// Relative wav and desktop file paths are resolved against baseFolder; an empty one leaves them as
// written. The lists are optional, so an empty object gives a world without devices, processes or
// script.
WorldSpec worldFromJSON(const nlohmann::json& j, const std::string& baseFolder) {
    if (!j.is_object()) bad("(top)", "expected an object");
    WorldSpec world;
    if (const json* devices = field(j, "devices")) {
        if (!devices->is_array()) bad("devices", "expected a list");
        for (size_t i = 0; i < devices->size(); ++i)
            world.devices.push_back(device((*devices)[i], "devices[" + std::to_string(i) + "]"));
    }
    if (const json* processes = field(j, "processes")) {
        if (!processes->is_array()) bad("processes", "expected a list");
        for (size_t i = 0; i < processes->size(); ++i)
            world.processes.push_back(process((*processes)[i], "processes[" + std::to_string(i) + "]", baseFolder));
    }
    if (const json* script = field(j, "script")) {
        if (!script->is_array()) bad("script", "expected a list");
        for (size_t i = 0; i < script->size(); ++i)
            world.script.push_back(step((*script)[i], "script[" + std::to_string(i) + "]", baseFolder));
    }
    world.defaultOutput = text(j, "defaultOutput", "(top)");
    // Must be read after defaultOutput, which is its fallback. The names are kept as text and not
    // matched against the devices here.
    world.defaultSystemOutput = text(j, "defaultSystemOutput", "(top)", world.defaultOutput);
    world.defaultInput = text(j, "defaultInput", "(top)");
    return world;
}

WorldSpec loadWorld(const std::string& path) {
    // The size limit is enforced while reading, so an oversized file never reaches the parser.
    const FileBytes read = readBoundedFile(path, WorldLimits::maxWorldFileBytes);
    if (!read.bytes) throw std::runtime_error("world: " + path + " " + (read.missing ? "cannot be read (no such file)" : read.problem));
    const std::string* bytes = &*read.bytes;
    bool tooDeep = false;
    // Called by the parser as it goes. The outermost object or list has depth 0, so with a limit
    // of 3, "[[[]]]" passes and a fourth level is refused. Once tooDeep is set, each later event
    // is refused too, and nothing more is built.
    json::parser_callback_t guard = [&tooDeep](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= WorldLimits::maxNesting)
            tooDeep = true;
        return !tooDeep;
    };
    // Without exceptions a syntax error comes back as a discarded value, which lets the error
    // below name the file.
    json j = json::parse(bytes->begin(), bytes->end(), guard, /*allow_exceptions=*/false);
    // Tested before is_discarded, because a document refused by the guard can also come back
    // discarded and would then be reported as not being JSON.
    if (tooDeep) throw std::runtime_error("world: " + path + " nests deeper than " + std::to_string(WorldLimits::maxNesting) + " levels");
    if (j.is_discarded()) throw std::runtime_error("world: " + path + " is not JSON");
    // "worlds/a.json" gives the folder "worlds", and a bare "a.json" gives ".", the current
    // directory.
    auto slash = path.find_last_of('/');
    return worldFromJSON(j, slash == std::string::npos ? std::string(".") : path.substr(0, slash));
}

// Goes through the same value checks as a file, but parses with exceptions on and without the
// nesting guard, so a syntax error surfaces as the JSON library's own exception.
WorldSpec demoWorld() { return worldFromJSON(json::parse(demoWorldJSON()), demoWorldFolder()); }

}  // namespace quill::hal
