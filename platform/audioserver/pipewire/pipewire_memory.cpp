// The PipeWire server and the session manager's memory: where each kind of stream is to play (the output
// the user last moved one to), and the default output. The session manager remembers whatever target was
// last written for a stream of a kind, ours included; so every target we write is followed by one that
// names the user's own output, and what it remembers is never a sink of ours, however we go. A default
// that comes to name a sink of ours is put back.
#include "platform/audioserver/pipewire/pipewire_graph.h"

#include "platform/files/bounded_file.h"
#include "platform/files/state_file.h"
#include "platform/log/log.h"
#include "platform/log/printable.h"

#include <spa/param/props.h>
#include <spa/utils/json.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>
#include <unistd.h>

namespace quill::hal {

namespace {

constexpr uint64_t kMaxFileBytes = 4 << 20;
constexpr uint64_t kMaxAwayBytes = 256 << 10;  // a few outputs away; a file far larger is not ours

const log::Logger& logger() {
    static const log::Logger instance("pipewire");
    return instance;
}

std::filesystem::path stateFolder() {
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / ".local/state";
    return {};
}

// WirePlumber keeps its memory in a key file of its own state folder.
std::filesystem::path sessionManagerState() {
    const auto folder = stateFolder();
    return folder.empty() ? folder : folder / "wireplumber" / "restore-stream";
}

// WirePlumber 0.5 keeps it in another, with a JSON object per kind of stream.
std::filesystem::path sessionManagerState05() {
    const auto folder = stateFolder();
    return folder.empty() ? folder : folder / "wireplumber" / "stream-properties";
}

// Ours: the outputs the memory could not be given while they were away.
std::filesystem::path awayFile() {
    const auto folder = stateFolder();
    return folder.empty() ? folder : folder / "Quillotone" / "remembered-outputs.json";
}

// The key file's escapes: in keys the session manager writes \s \e \o \c for space, '=', '[' and ']';
// in values the key file's own (\s \n \t \r \\).
std::string unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
            case 's': out += ' '; break;
            case 'e': out += '='; break;
            case 'o': out += '['; break;
            case 'c': out += ']'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            default: out += text[i];
        }
    }
    return out;
}

bool isTapName(const std::string& name) { return name.rfind(kTapSinkPrefix, 0) == 0; }
// A node of ours by its name: what a run of ours left in a memory is never the user's choice.
bool isOurName(const std::string& name) { return isTapName(name) || name.rfind(kIONodePrefix, 0) == 0; }

// The session manager's default outputs: its state of configured defaults.
std::filesystem::path sessionManagerDefaults() {
    const auto folder = stateFolder();
    return folder.empty() ? folder : folder / "wireplumber" / "default-nodes";
}

// Whether a key file holds the group of this name (the session manager writes its memory under one).
bool hasGroup(const std::string& text, const std::string& group) {
    const std::string line = "[" + group + "]";
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, end - at, line) == 0) return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

std::string memoryKey(const PwProps& props) {
    auto cls = props.find("media.class");
    if (cls == props.end()) return {};
    std::string kind = cls->second.rfind("Stream/", 0) == 0 ? cls->second.substr(7) : cls->second;
    for (const char* key : {"media.role", "application.id", "application.name", "media.name", "node.name"}) {
        if (auto it = props.find(key); it != props.end()) return kind + ":" + key + ":" + it->second;
    }
    return {};
}

// Each entry of a key file, as "key=value" with the key file's escapes undone; group lines and comments
// are no entries. An escaped key holds no '=': the first one ends it.
template <typename Entry>
void forEachKeyFileEntry(const std::string& text, Entry entry) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '[' || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        entry(line.substr(0, eq), line.substr(eq + 1));
    }
}

std::map<std::string, std::string> rememberedInState(const std::string& text) {
    static const std::string kTarget = ":target";
    std::map<std::string, std::string> out;
    forEachKeyFileEntry(text, [&](const std::string& escapedKey, const std::string& value) {
        if (escapedKey.size() < kTarget.size() ||
            escapedKey.compare(escapedKey.size() - kTarget.size(), kTarget.size(), kTarget) != 0)
            return;
        const std::string key = unescaped(escapedKey.substr(0, escapedKey.size() - kTarget.size()));
        if (!key.empty()) out[key] = unescaped(value);
    });
    return out;
}

std::map<std::string, std::string> rememberedInStreamProperties(const std::string& text) {
    std::map<std::string, std::string> out;
    forEachKeyFileEntry(text, [&](const std::string& escapedKey, const std::string& escapedValue) {
        const std::string key = unescaped(escapedKey);
        const std::string value = unescaped(escapedValue);
        // The object's own "target": spa_json walks it without recursion; what nests deeper than 1.x's
        // parser follows names nothing, so both versions read the file alike.
        if (!StateFile::nestsAtMost(value, kJsonDepth)) return;
        spa_json it, object;
        spa_json_init(&it, value.data(), value.size());
        if (spa_json_enter_object(&it, &object) <= 0) return;
        std::vector<char> buffer(value.size() + 1);
        const int room = int(buffer.size());
        while (spa_json_get_string(&object, buffer.data(), room) > 0) {
            const bool isTarget = std::strcmp(buffer.data(), "target") == 0;
            const char* item = nullptr;
            const int length = spa_json_next(&object, &item);
            if (length <= 0) break;
            if (!isTarget) continue;
            if (spa_json_is_string(item, length) && spa_json_parse_stringn(item, length, buffer.data(), room) > 0 &&
                buffer[0] != '\0')
                out[key] = buffer.data();
            break;
        }
    });
    return out;
}

namespace {
bool notUnity(double level) { return std::fabs(level - 1.0) > 1e-4; }
}  // namespace

std::set<std::string> keptLevelsInState(const std::string& text) {
    std::set<std::string> out;
    forEachKeyFileEntry(text, [&](const std::string& escapedKey, const std::string& escapedValue) {
        const std::string key = unescaped(escapedKey);
        const std::string value = unescaped(escapedValue);
        const size_t colon = key.rfind(':');
        if (colon == std::string::npos || colon == 0) return;
        const std::string what = key.substr(colon + 1), base = key.substr(0, colon);
        bool kept = false;
        if (what == "mute") {
            kept = value == "true";
        } else if (what == "volume" || what == "channelVolumes") {
            // One number, or numbers each followed by ';'.
            size_t at = 0;
            while (at < value.size() && !kept) {
                const size_t end = std::min(value.find(';', at), value.size());
                const std::string number = value.substr(at, end - at);
                char* stop = nullptr;
                const double level = std::strtod(number.c_str(), &stop);
                if (!number.empty() && stop != nullptr && *stop == '\0' && std::isfinite(level)) kept = notUnity(level);
                at = end + 1;
            }
        }
        if (kept) out.insert(base);
    });
    return out;
}

std::set<std::string> keptLevelsInStreamProperties(const std::string& text) {
    std::set<std::string> out;
    forEachKeyFileEntry(text, [&](const std::string& escapedKey, const std::string& escapedValue) {
        const std::string key = unescaped(escapedKey);
        const std::string value = unescaped(escapedValue);
        if (!StateFile::nestsAtMost(value, kJsonDepth)) return;
        spa_json it, object;
        spa_json_init(&it, value.data(), value.size());
        if (spa_json_enter_object(&it, &object) <= 0) return;
        std::vector<char> buffer(value.size() + 1);
        bool kept = false;
        while (!kept && spa_json_get_string(&object, buffer.data(), int(buffer.size())) > 0) {
            const std::string name = buffer.data();
            const char* item = nullptr;
            const int length = spa_json_next(&object, &item);
            if (length <= 0) break;
            float level = 1;
            bool mute = false;
            if (name == "mute" && spa_json_parse_bool(item, length, &mute) > 0) {
                kept = mute;
            } else if (name == "volume" && spa_json_parse_float(item, length, &level) > 0) {
                kept = std::isfinite(level) && notUnity(level);
            } else if (name == "channelVolumes" && spa_json_is_array(item, length)) {
                spa_json levels;
                spa_json_enter(&object, &levels);
                while (!kept && spa_json_get_float(&levels, &level) > 0) kept = std::isfinite(level) && notUnity(level);
            }
        }
        if (kept) out.insert(key);
    });
    return out;
}

std::map<std::string, std::string> rememberedAwayIn(const nlohmann::json& kept) {
    std::map<std::string, std::string> out;
    for (const auto& [key, name] : kept.items()) {
        if (name.is_string()) out[key] = name.get<std::string>();
    }
    return out;
}

void PipeWireAudioServer::Impl::loadRemembered() {
    rememberedLoaded = true;
    // Both releases' files: which one is the running session manager's is known only once it is seen.
    struct Source {
        SessionManagerFile& into;
        std::filesystem::path path;
        const char* group;
        std::map<std::string, std::string> (*parse)(const std::string&);
    };
    for (const Source& source : {Source{memory04, sessionManagerState(), "restore-stream", &rememberedInState},
                                 Source{memory05, sessionManagerState05(), "stream-properties", &rememberedInStreamProperties}}) {
        if (source.path.empty()) continue;
        const FileBytes read = readBoundedFile(source.path, kMaxFileBytes);
        if (!read.bytes) {
            if (!read.missing) source.into.problem = source.path.string() + " " + read.problem;
            continue;
        }
        std::error_code ec;
        source.into.written = std::filesystem::last_write_time(source.path, ec);
        const std::string text(read.bytes->begin(), read.bytes->end());
        if (!text.empty() && !hasGroup(text, source.group)) {
            source.into.problem = source.path.string() + " holds no [" + source.group + "] group: it is not the session manager's memory";
            continue;
        }
        source.into.remembered = source.parse(text);
        // The levels it keeps for our sinks: a sink of such a key waits for its level, however late it comes.
        keptLevels.merge(&source.into == &memory04 ? keptLevelsInState(text) : keptLevelsInStreamProperties(text));
    }
    // The defaults the user configured, the latest first: default.configured.audio.sink.0 is the one
    // configured now, .1 the one before, and so on.
    if (const auto path = sessionManagerDefaults(); !path.empty()) {
        const FileBytes read = readBoundedFile(path, kMaxFileBytes);
        if (read.bytes) {
            static const std::string kKey = "default.configured.audio.sink";
            std::map<int, std::string> earlier;
            std::optional<std::string> now;
            forEachKeyFileEntry(std::string(read.bytes->begin(), read.bytes->end()),
                                [&](const std::string& key, const std::string& value) {
                                    const std::string name = metadataName(unescaped(value));
                                    if (key == kKey) now = name;
                                    else if (key.size() > kKey.size() + 1 && key.compare(0, kKey.size() + 1, kKey + ".") == 0 &&
                                             key.find_first_not_of("0123456789", kKey.size() + 1) == std::string::npos &&
                                             key.size() - kKey.size() - 1 <= 3)
                                        earlier[std::stoi(key.substr(kKey.size() + 1))] = name;
                                });
            if (now) configuredHistory.push_back(*now);
            for (const auto& [index, name] : earlier) {
                if (std::find(configuredHistory.begin(), configuredHistory.end(), name) == configuredHistory.end())
                    configuredHistory.push_back(name);
            }
        }
    }
    const auto away = awayFile();
    if (away.empty()) return;
    const StateFile::Opened opened =
        StateFile::open(away, kMaxAwayBytes, nlohmann::json::value_t::object, static_cast<double>(std::time(nullptr)));
    if (!opened.problem.empty()) {
        awayFileProblem = away.string() + " " + opened.problem;
        logger().error("%s; the outputs it kept for the desktop's memory are not given back",
                       log::printable(awayFileProblem).c_str());
    }
    if (!opened.json) return;
    for (const auto& [key, name] : rememberedAwayIn(*opened.json)) {
        if (isOurName(name)) continue;
        rememberedAway[key] = name;
        remembered[key] = name;
    }
}

void PipeWireAudioServer::Impl::saveRememberedAway() {
    const auto path = awayFile();
    if (path.empty()) return;
    if (rememberedAway.empty()) {
        StateFile::remove(path);
        return;
    }
    nlohmann::json root = nlohmann::json::object();
    for (const auto& [key, name] : rememberedAway) root[key] = name;
    const auto outcome = StateFile::write(path, root.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    // Told once (or at the start already) until it is written again.
    if (!outcome && awayFileProblem.empty()) {
        awayFileProblem = path.string() + " " + outcome.problem;
        logger().error("%s; the desktop may forget an output that is away now", log::printable(awayFileProblem).c_str());
    } else if (outcome) {
        awayFileProblem.clear();
    }
}

void PipeWireAudioServer::Impl::takeSessionManagerMemory() {
    if (memoryFileTaken) return;
    int release = sessionManagerRelease();
    if (release == 0) {
        // A session manager not told by what it publishes: the file it wrote last.
        if (!memoryWritable()) return;
        release = memory05.written > memory04.written ? 5 : 4;
    }
    memoryFileTaken = true;
    const SessionManagerFile& file = release >= 5 ? memory05 : memory04;
    if (!file.problem.empty())
        logger().error("%s; the outputs the desktop remembers for applications are not known to the program",
                       log::printable(file.problem).c_str());
    // What was learnt since the start (targets written, away outputs) is fresher.
    for (const auto& [key, name] : file.remembered)
        remembered.emplace(key, isOurName(name) ? std::nullopt : std::optional<std::string>(name));
}

std::optional<std::string> PipeWireAudioServer::Impl::rememberedFor(const std::string& key) {
    if (!rememberedLoaded) loadRemembered();
    takeSessionManagerMemory();
    auto it = remembered.find(key);
    return it == remembered.end() ? std::nullopt : it->second;
}

PwNode* PipeWireAudioServer::Impl::outputNamed(const std::string& name) const {
    PwNode* found = nullptr;
    for (const auto& [gid, n] : nodes) {
        if (n->name() != name || isOwn(*n)) continue;
        if (n->oid != 0) return n.get();
        if (found == nullptr) found = n.get();
    }
    return found;
}

void PipeWireAudioServer::Impl::writeMetadata(uint32_t subject, const char* key, const std::optional<std::string>& value) {
    if (collectedWrites != nullptr) {
        collectedWrites->emplace_back(subject, key, value);
        return;
    }
    if (!defaults || defaults->proxy == nullptr) return;
    pw_metadata_set_property(reinterpret_cast<pw_metadata*>(defaults->proxy), subject, key, value ? "Spa:Id" : nullptr,
                             value ? value->c_str() : nullptr);
    // Only targets are looked for in the echo (noteTargetWritten).
    if (std::strcmp(key, "target.object") == 0 || std::strcmp(key, "target.node") == 0) ownWrites.emplace_back(subject, key, value);
    if (value) lastOwnWrites[subject][key] = *value;
    else if (auto o = lastOwnWrites.find(subject); o != lastOwnWrites.end()) o->second.erase(key);
    // Seen at once: the next pass must not write it again before the daemon echoes it.
    if (value) {
        defaults->subjects[subject][key] = *value;
    } else if (auto s = defaults->subjects.find(subject); s != defaults->subjects.end()) {
        s->second.erase(key);
        if (s->second.empty()) defaults->subjects.erase(s);
    }
}

// The holder is known to the session manager once it has bound it and read its info: a few round trips of
// its own, which a loaded machine may make slow. It is made as we connect, so this passes during our start.
constexpr auto kNameHolderSettle = std::chrono::milliseconds(500);
// WirePlumber 0.5 saves a target from a queue of its events, run after it has read what came with the write:
// the holder keeps the away output's name until then, or the name saved is the holder's own.
constexpr auto kNameHolderLent = std::chrono::milliseconds(500);

void PipeWireAudioServer::Impl::makeNameHolder() {
    if (nameHolder != nullptr || core == nullptr) return;
    nameHolderName = kIONodePrefix + std::to_string(::getpid()) + ".names";
    pw_properties* props = pw_properties_new(PW_KEY_NODE_NAME, nameHolderName.c_str(), PW_KEY_NODE_DESCRIPTION,
                                             "Quillotone", PW_KEY_NODE_AUTOCONNECT, "false", nullptr);
    nameHolder = pw_filter_new(core, nameHolderName.c_str(), props);
    if (nameHolder == nullptr) return;
    if (pw_filter_connect(nameHolder, PW_FILTER_FLAG_INACTIVE, nullptr, 0) < 0) dropNameHolder();
}

void PipeWireAudioServer::Impl::dropNameHolder() {
    if (pw_filter* holder = takeNameHolder()) pw_filter_destroy(holder);
}

pw_filter* PipeWireAudioServer::Impl::takeNameHolder() {
    std::lock_guard lock(mutex);
    nameHolderSeenAt.reset();
    nameHolderAwaited = false;
    nameHolderLentUntil.reset();
    return std::exchange(nameHolder, nullptr);
}

void PipeWireAudioServer::Impl::nameHolderTakes(const std::string& name) {
    const spa_dict_item item = SPA_DICT_ITEM_INIT(PW_KEY_NODE_NAME, name.c_str());
    const spa_dict dict = SPA_DICT_INIT(&item, 1);
    pw_filter_update_properties(nameHolder, nullptr, &dict);
}

bool PipeWireAudioServer::Impl::nameHolderGivesBack() {
    if (!nameHolderLentUntil || std::chrono::steady_clock::now() < *nameHolderLentUntil) return false;
    nameHolderLentUntil.reset();
    if (nameHolder != nullptr) nameHolderTakes(nameHolderName);
    return true;
}

const PwNode* PipeWireAudioServer::Impl::nameHolderNode() const {
    if (nameHolder == nullptr) return nullptr;
    auto it = nodes.find(pw_filter_get_node_id(nameHolder));
    return it != nodes.end() && isOwn(*it->second) ? it->second.get() : nullptr;
}

bool PipeWireAudioServer::Impl::nameHolderReady() const {
    return nameHolderNode() != nullptr && nameHolderSeenAt && !nameHolderLentUntil &&
           std::chrono::steady_clock::now() >= *nameHolderSeenAt + kNameHolderSettle;
}

bool PipeWireAudioServer::Impl::memoryNamesAwayOutput(uint32_t stream) {
    auto n = nodes.find(stream);
    if (n == nodes.end() || !n->second->infoKnown) return false;
    const std::string key = memoryKey(n->second->props);
    if (key.empty()) return false;
    const auto name = rememberedFor(key);
    return name && outputNamed(*name) == nullptr && !outputGivenTo(stream) && !givenBeforePlacing.count(stream);
}

void PipeWireAudioServer::Impl::placeStream(uint32_t stream, const std::optional<std::string>& target) {
    // An output that is away can be written back only through the holder: until it can, nothing is written
    // that the session manager would remember over it. Leaving without the loop, the holder cannot be named:
    // the memory keeps what the route wrote, and the stream goes where its policy sends it once our sink goes.
    if (memoryNamesAwayOutput(stream) && (collectedWrites != nullptr || !nameHolderReady())) {
        if (collectedWrites == nullptr) {
            nameHolderAwaited = true;
            updateTimer();
        }
        return;
    }
    auto written = [&](const char* key) { return defaults && defaults->subjects.count(stream) && defaults->subjects[stream].count(key); };
    if (auto given = outputGivenTo(stream)) givenBeforePlacing[stream] = *given;
    if (target || written("target.object")) writeMetadata(stream, "target.object", target);
    if (target && namesTapSink(*target, false)) writeMetadata(stream, kOurTargetKey, target);
    else if (written(kOurTargetKey)) writeMetadata(stream, kOurTargetKey, std::nullopt);
    restoreMemory(stream);
}

std::optional<std::string> PipeWireAudioServer::Impl::outputGivenTo(uint32_t stream) const {
    if (!defaults) return std::nullopt;
    auto s = defaults->subjects.find(stream);
    if (s == defaults->subjects.end()) return std::nullopt;
    auto own = lastOwnWrites.find(stream);
    for (const char* key : {"target.object", "target.node"}) {
        auto v = s->second.find(key);
        if (v == s->second.end()) continue;
        if (own != lastOwnWrites.end()) {
            if (auto o = own->second.find(key); o != own->second.end() && o->second == v->second) continue;
        }
        const PwNode* target = nullptr;
        if (std::string(key) == "target.node") {
            if (auto t = nodes.find(toU32(v->second, PW_ID_ANY)); t != nodes.end()) target = t->second.get();
        } else {
            target = nodeOfSerial(v->second);
        }
        if (target != nullptr && !isOwn(*target)) return target->name();
    }
    return std::nullopt;
}

void PipeWireAudioServer::Impl::restoreMemory(uint32_t stream) {
    auto n = nodes.find(stream);
    if (n == nodes.end()) return;
    const std::string key = n->second->infoKnown ? memoryKey(n->second->props) : std::string();
    std::string value = "-1";
    if (key.empty()) {
        if (n->second->infoKnown) {
            memoryToRestore.erase(stream);  // a stream the session manager keeps nothing for
            givenBeforePlacing.erase(stream);
        } else {
            memoryToRestore.insert(stream);
        }
    } else {
        memoryToRestore.erase(stream);
        // The freshest word: what the session manager (or the user's mixer) gave this very stream. Its state
        // file is written only once nothing has changed for a second, which a new stream of the application
        // (its restore) puts off again.
        std::optional<std::string> given = outputGivenTo(stream);
        if (auto before = givenBeforePlacing.find(stream); before != givenBeforePlacing.end()) {
            given = before->second;
            givenBeforePlacing.erase(before);
        }
        if (given) {
            if (!rememberedLoaded) loadRemembered();
            remembered[key] = *given;
        }
        if (const auto name = rememberedFor(key)) {
            if (const PwNode* output = outputNamed(*name)) {
                value = std::to_string(output->gid);
                if (rememberedAway.erase(key) > 0) saveRememberedAway();
            } else {
                if (rememberedAway[key] != *name) {
                    rememberedAway[key] = *name;
                    saveRememberedAway();
                }
                // Away: "-1" would erase it. Written through the holder under its name, or not yet.
                const PwNode* holder = nameHolderReady() && collectedWrites == nullptr ? nameHolderNode() : nullptr;
                if (holder == nullptr) {
                    memoryToRestore.insert(stream);
                    nameHolderAwaited = collectedWrites == nullptr;
                    return;
                }
                // The daemon passes our messages on in the order sent: the session manager reads the new name
                // before the target. The holder's own name comes back a moment later (the timer), and until
                // then no other output is written through it.
                nameHolderTakes(*name);
                if (defaults) writeMetadata(stream, "target.node", std::nullopt);
                writeMetadata(stream, "target.node", std::to_string(holder->gid));
                nameHolderLentUntil = std::chrono::steady_clock::now() + kNameHolderLent;
                updateTimer();
                return;
            }
        }
    }
    // Only a change is remembered, so the value is taken away first: the session manager may have given
    // the stream this very output a moment ago (its own restore), which we may not have seen yet, and the
    // target.object written just before would then stay its memory.
    if (defaults) writeMetadata(stream, "target.node", std::nullopt);
    writeMetadata(stream, "target.node", value);
    // None known: the "-1" has made the memory let our sink go (a deletion alone may change nothing, and so
    // be passed over); it is not left on the stream, where another client would read it as a target.
    if (value == "-1" && defaults) writeMetadata(stream, "target.node", std::nullopt);
}

void PipeWireAudioServer::Impl::noteTargetWritten(uint32_t subject, const std::string& key, const char* value) {
    if (key != "target.object" && key != "target.node") return;
    const std::optional<std::string> written = value ? std::optional<std::string>(value) : std::nullopt;
    auto own = std::find(ownWrites.begin(), ownWrites.end(), std::tuple(subject, key, written));
    if (own != ownWrites.end()) {
        ownWrites.erase(own);
        return;
    }
    if (auto m = moved.find(subject); m != moved.end() && !memoryWritable()) {
        if (key == "target.object") m->second.restored = written;
        return;
    }
    auto n = nodes.find(subject);
    if (n == nodes.end() || !n->second->infoKnown || !n->second->isStream() || n->second->isJack()) return;
    const std::string memory = memoryKey(n->second->props);
    if (memory.empty()) return;
    // As the session manager takes it: the node of that serial (target.object) or id (target.node);
    // anything else remembers none.
    const PwNode* target = nullptr;
    if (written && *written != "-1") {
        if (key == "target.node") {
            auto t = nodes.find(toU32(*written, PW_ID_ANY));
            if (t != nodes.end()) target = t->second.get();
        } else {
            target = nodeOfSerial(*written);
        }
    }
    if (target != nullptr && isOwn(*target)) return;  // a sink of ours is never the user's output
    // A target naming nothing that is here (a killed run's sink or name holder, found as we bind) tells no
    // one's choice; nor does the memory's target beside the mark of a run of ours.
    if (target == nullptr && written && *written != "-1") return;
    if (key == "target.node" && defaults) {
        if (auto s = defaults->subjects.find(subject); s != defaults->subjects.end() && s->second.count(kOurTargetKey)) return;
    }
    if (!rememberedLoaded) loadRemembered();
    remembered[memory] = target != nullptr ? std::optional<std::string>(target->name()) : std::nullopt;
    if (rememberedAway.erase(memory) > 0) saveRememberedAway();
}

std::optional<std::string> PipeWireAudioServer::Impl::givenBackTarget(uint32_t stream, const MovedStream* moved) {
    if (moved != nullptr && moved->previous) return *moved->previous;
    auto n = nodes.find(stream);
    if (n == nodes.end()) return std::nullopt;
    for (const char* own : {"target.object", "node.target"}) {
        if (std::string value = n->second->prop(own); !value.empty()) {
            // Its own target by name or id: the session manager resolves a serial best.
            if (const PwNode* named = outputNamed(value)) return named->prop("object.serial");
            auto byID = nodes.find(toU32(value, PW_ID_ANY));
            if (std::string(own) == "node.target" && byID != nodes.end()) return byID->second->prop("object.serial");
            return value;
        }
    }
    // Else the memory's target.node, written next, places it: the user's output for its kind, else the default.
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------
// The default output

namespace {

using Clock = std::chrono::steady_clock;
// A default written back is looked at again after this, if its echo has not come.
constexpr auto kDefaultRewrite = std::chrono::seconds(1);
// A slip not mended by then is told as such.
constexpr auto kDefaultMended = std::chrono::seconds(2);
// A slip this soon after the last one ended is the same client at work: one notice for them all.
constexpr auto kSlipsApart = std::chrono::seconds(2);
constexpr auto kSlipLogEvery = std::chrono::seconds(60);

}  // namespace

std::optional<std::string> PipeWireAudioServer::Impl::defaultNamesOurs(const std::string& value) const {
    const std::string name = metadataName(value);
    bool present = false;
    for (const auto& [gid, n] : nodes) {
        if (n->name() != name) continue;
        if (const TapSink* sink = tapSinkAt(gid)) return sink->appName;
        present = true;
    }
    // Named as ours and not there: a killed run's sink, or one of ours already gone.
    if (!present && isTapName(name)) return name.substr(std::strlen(kTapSinkPrefix));
    return std::nullopt;
}

std::string PipeWireAudioServer::Impl::realDefaultOutput() const {
    if (std::string configured = configuredDefault(true); !configured.empty()) {
        if (const PwNode* n = deviceNodeByUID(configured); n != nullptr && !namedAsOurs(*n)) return configured;
    }
    const PwNode* best = nullptr;
    for (uint32_t gid : deviceOrder) {
        auto it = nodes.find(gid);
        if (it == nodes.end()) continue;
        const PwNode& n = *it->second;
        if (n.mediaClass != "Audio/Sink" || n.oid == 0 || namedAsOurs(n)) continue;
        if (best == nullptr || std::atoi(n.prop("priority.session").c_str()) > std::atoi(best->prop("priority.session").c_str()))
            best = &n;
    }
    return best != nullptr ? best->name() : std::string();
}

std::optional<std::string> PipeWireAudioServer::Impl::usersEarlierDefault(const std::string& current, bool kept) const {
    for (const std::string& name : kept ? configuredHistory : std::vector<std::string>()) {
        if (!name.empty() && name != current && !isOurName(name)) return metadataNameValue(name);
    }
    // None chosen before: the output that was the default becomes the chosen one.
    std::string output;
    if (auto effect = defaults->values.find("default.audio.sink"); effect != defaults->values.end() && !defaultNamesOurs(effect->second))
        output = metadataName(effect->second);
    if (output.empty()) output = realDefaultOutput();
    return output.empty() ? std::nullopt : metadataNameValue(output);
}

std::optional<std::string> PipeWireAudioServer::Impl::noteUsersDefault(const char* key) {
    const bool configured = std::strcmp(key, "default.configured.audio.sink") == 0;
    if (!configured && std::strcmp(key, "default.audio.sink") != 0) return std::nullopt;
    auto it = defaults->values.find(key);
    std::optional<std::string> ours = it == defaults->values.end() ? std::nullopt : defaultNamesOurs(it->second);
    if (!ours) {
        if (configured) configuredSeen = true;
        // The user's own (for the configured one: none, when it is taken away).
        if (it != defaults->values.end()) defaultsBefore[key] = it->second;
        else if (configured) defaultsBefore.erase(key);
        defaultFixes.erase(key);
    }
    return ours;
}

void PipeWireAudioServer::Impl::slipSeen(const std::string& app) {
    if (defaultSlip) return;
    const auto now = Clock::now();
    defaultSlip = DefaultSlip{app, now, false, std::nullopt};
    if (defaultBurst && now - defaultSlipEnded < kSlipsApart) {
        // The same client again: told already; the log hears of it once a minute.
        defaultSlip->told = true;
        ++slipsUnlogged;
        if (now - defaultLoggedAt >= kSlipLogEvery) {
            logger().notice("the desktop's default output keeps being set to Quillotone's own output for %s: "
                            "put back %d times in the last minute",
                            log::printable(app).c_str(), slipsUnlogged);
            defaultLoggedAt = now;
            slipsUnlogged = 0;
        }
    } else {
        defaultBurst = false;
    }
}

void PipeWireAudioServer::Impl::defaultsChanged() {
    if (loopLost || !ready) return;
    guardDefaults();
    followConfiguredDefault();
    publish();
}

void PipeWireAudioServer::Impl::guardDefaults() {
    if (!defaults || defaults->proxy == nullptr) return;
    const auto now = Clock::now();
    auto* m = reinterpret_cast<pw_metadata*>(defaults->proxy);
    std::optional<std::string> slippedFor;
    // The configured default given back, where that output is there: the default in effect follows it, written
    // first, so that the slip is over (and told) only once both name it.
    std::string configuredBack;
    for (const char* key : {"default.configured.audio.sink", "default.audio.sink"}) {
        const bool configured = std::strcmp(key, "default.configured.audio.sink") == 0;
        auto it = defaults->values.find(key);
        const std::optional<std::string> ours = noteUsersDefault(key);
        if (!ours) continue;
        slippedFor = *ours;
        if (auto fix = defaultFixes.find(key); fix != defaultFixes.end() && fix->second.first == it->second &&
                                               now - fix->second.second < kDefaultRewrite)
            continue;
        defaultFixes[key] = {it->second, now};
        std::optional<std::string> restored;
        if (configured) {
            // The user's own choice, present or not (an output unplugged is still the one the user chose).
            if (auto before = defaultsBefore.find(key); before != defaultsBefore.end() && !defaultNamesOurs(before->second))
                restored = before->second;
            else
                restored = usersEarlierDefault(metadataName(it->second), !configuredSeen);
            if (const PwNode* n = restored ? deviceNodeByUID(metadataName(*restored)) : nullptr; n != nullptr && !namedAsOurs(*n)) {
                configuredBack = n->name();
                auto effect = defaults->values.find("default.audio.sink");
                if (effect == defaults->values.end() || metadataName(effect->second) != configuredBack) {
                    if (const auto value = metadataNameValue(configuredBack))
                        pw_metadata_set_property(m, PW_ID_CORE, "default.audio.sink", "Spa:String:JSON", value->c_str());
                }
            }
        } else if (const std::string output = configuredBack.empty() ? realDefaultOutput() : configuredBack; !output.empty()) {
            restored = metadataNameValue(output);
            if (!restored) continue;  // a name PipeWire's JSON cannot hold: left to the session manager
        } else {
            continue;  // no real output to put in its place
        }
        pw_metadata_set_property(m, PW_ID_CORE, key, restored ? "Spa:String:JSON" : nullptr,
                                 restored ? restored->c_str() : nullptr);
    }

    auto tell = [&](const std::string& text) {
        logger().notice("%s", text.c_str());
        notices.push_back(text);
        notify(kSystemObjectID, kServerNotice);
        defaultBurst = true;
        defaultLoggedAt = now;
        slipsUnlogged = 0;
    };
    auto opening = [](const std::string& app) {
        const std::string name = log::printable(app);
        return "The desktop's default output was set to Quillotone's own output for " + name + ", which carries only " + name +
               "'s sound; ";
    };
    if (slippedFor) {
        slipSeen(*slippedFor);
        defaultSlip->app = *slippedFor;
        if (!defaultSlip->told && now - defaultSlip->since >= kDefaultMended) {
            // Told only once the daemon has said all it had to say before now: a loop that has fallen behind
            // may not have read yet that the default was put back.
            if (!defaultSlip->confirmSeq) {
                defaultSlip->confirmSeq = pw_core_sync(core, PW_ID_CORE, 0);
            } else if (doneSeq >= *defaultSlip->confirmSeq) {
                defaultSlip->told = true;
                tell(opening(defaultSlip->app) +
                     "it could not be set back: choose the default output in the desktop's sound settings.");
            }
        }
    } else if (defaultSlip) {
        if (!defaultSlip->told) {
            // Told as it is now, by the daemon's word.
            std::string output;
            if (auto it = defaults->values.find("default.audio.sink"); it != defaults->values.end()) {
                output = metadataName(it->second);
                if (const PwNode* n = outputNamed(output); n != nullptr && !n->prop("node.description").empty())
                    output = n->prop("node.description");
            }
            tell(opening(defaultSlip->app) + (output.empty() ? std::string("the desktop chooses the default output again.")
                                                             : log::printable(output) + " is the default output again."));
        }
        defaultSlip.reset();
        defaultSlipEnded = now;
    }
    updateTimer();
}

namespace {
// Long enough for the session manager to have given a new node what it kept, short enough that the user's
// own change in the desktop's mixer comes later.
constexpr auto kKeptLevelWindow = std::chrono::seconds(1);
}  // namespace

void PipeWireAudioServer::Impl::guardSinkLevels() {
    const auto now = std::chrono::steady_clock::now();
    auto guard = [&](TapSink& sink) {
        if (sink.stream == nullptr) return;
        auto it = nodes.find(sink.node());
        if (it == nodes.end()) return;
        if (!sink.seenAt) sink.seenAt = now;
        const PwNode& n = *it->second;
        float loudest = 0;
        bool unity = true;
        for (float v : n.volumes) {
            loudest = std::max(loudest, v);
            unity = unity && std::abs(v - 1.0f) < 1e-4f;
        }
        const bool levelKept = (n.hasVolume && !unity) || n.mute;
        const std::string key = n.infoKnown ? memoryKey(n.props) : std::string();
        // What the session manager keeps for this sink's key comes when it gets to the sink, on a loaded
        // machine well after the window: awaited until it has come and been given back.
        if (!sink.levelAwaited && !key.empty()) sink.levelAwaited = keptLevels.count(key) > 0;
        const bool awaited = !sink.levelGivenBack && sink.levelAwaited.value_or(false);
        if (now - *sink.seenAt > kKeptLevelWindow && !awaited) {
            // The user's own from now on, and what the session manager keeps for the next sink of its key.
            if (!key.empty() && !sink.levelGivenBack) {
                if (levelKept) keptLevels.insert(key);
                else keptLevels.erase(key);
            }
            return;
        }
        if (levelKept) {
            std::vector<float> ones(n.hasVolume ? n.volumes.size() : 2, 1.0f);
            float unmuted = 0;
            pw_stream_set_control(sink.stream, SPA_PROP_channelVolumes, uint32_t(ones.size()), ones.data(), SPA_PROP_mute,
                                  1, &unmuted, 0);
            keptLevels.erase(key);
            if (sink.levelGivenBack) return;
            sink.levelGivenBack = true;
            std::string kept;
            if (n.hasVolume && !unity) {
                char level[32];
                if (loudest > 0) std::snprintf(level, sizeof level, "%.1f dB", 20 * std::log10(loudest));
                else std::snprintf(level, sizeof level, "silence");
                kept = std::string("a level of ") + level;
            }
            if (n.mute) kept += kept.empty() ? "a mute" : " and a mute";
            const std::string app = log::printable(sink.appName);
            const std::string text = "The desktop's mixer had kept " + kept + " for " + app +
                                     " via Quillotone from an earlier time; it is back at 0 dB, unmuted, so " + app +
                                     " plays at the level its strip shows.";
            logger().notice("%s", text.c_str());
            notices.push_back(text);
            notify(kSystemObjectID, kServerNotice);
        }
    };
    for (auto& [id, t] : taps) {
        if (t.sink) guard(*t.sink);
    }
    for (auto& [app, sink] : readySinks) guard(*sink);
}

}  // namespace quill::hal
