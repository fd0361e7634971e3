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

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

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

std::map<std::string, std::string> rememberedInState(const std::string& text) {
    static const std::string kTarget = ":target=";
    std::map<std::string, std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // An escaped key holds no '=': the first one ends it.
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq + 1 < kTarget.size() || line.compare(eq + 1 - kTarget.size(), kTarget.size(), kTarget) != 0)
            continue;
        const std::string key = unescaped(line.substr(0, eq + 1 - kTarget.size()));
        if (!key.empty()) out[key] = unescaped(line.substr(eq + 1));
    }
    return out;
}

void PipeWireAudioServer::Impl::loadRemembered() {
    rememberedLoaded = true;
    const auto state = sessionManagerState();
    if (!state.empty()) {
        const FileBytes read = readBoundedFile(state, kMaxFileBytes);
        if (read.bytes) {
            for (auto& [key, name] : rememberedInState(std::string(read.bytes->begin(), read.bytes->end())))
                // A sink of ours an earlier version left there is no choice of the user's.
                remembered.emplace(key, isTapName(name) ? std::nullopt : std::optional<std::string>(name));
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
    for (const auto& [key, name] : opened.json->items()) {
        if (!name.is_string()) continue;
        rememberedAway[key] = name.get<std::string>();
        remembered[key] = name.get<std::string>();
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

std::optional<std::string> PipeWireAudioServer::Impl::rememberedFor(const std::string& key) {
    if (!rememberedLoaded) loadRemembered();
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
    ownWrites.emplace_back(subject, key, value);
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

void PipeWireAudioServer::Impl::placeStream(uint32_t stream, const std::optional<std::string>& target) {
    if (target || (defaults && defaults->subjects.count(stream) && defaults->subjects[stream].count("target.object")))
        writeMetadata(stream, "target.object", target);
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
            for (const auto& [gid, node] : nodes) {
                if (node->prop("object.serial") == v->second) target = node.get();
            }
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
        if (n->second->infoKnown) memoryToRestore.erase(stream);  // a stream the session manager keeps nothing for
        else memoryToRestore.insert(stream);
    } else {
        memoryToRestore.erase(stream);
        // The freshest word: what the session manager (or the user's mixer) gave this very stream. Its state
        // file is written only once it has been still for a second.
        if (auto given = outputGivenTo(stream)) {
            if (!rememberedLoaded) loadRemembered();
            remembered[key] = *given;
        }
        if (const auto name = rememberedFor(key)) {
            if (const PwNode* output = outputNamed(*name)) {
                value = std::to_string(output->gid);
                if (rememberedAway.erase(key) > 0) saveRememberedAway();
            } else if (rememberedAway[key] != *name) {
                rememberedAway[key] = *name;
                saveRememberedAway();
            }
        }
    }
    // Only a change is remembered, so the value is taken away first: the session manager may have given
    // the stream this very output a moment ago (its own restore), which we may not have seen yet, and the
    // target.object written just before would then stay its memory.
    if (defaults) writeMetadata(stream, "target.node", std::nullopt);
    writeMetadata(stream, "target.node", value);
}

void PipeWireAudioServer::Impl::noteTargetWritten(uint32_t subject, const std::string& key, const char* value) {
    if (key != "target.object" && key != "target.node") return;
    const std::optional<std::string> written = value ? std::optional<std::string>(value) : std::nullopt;
    auto own = std::find(ownWrites.begin(), ownWrites.end(), std::tuple(subject, key, written));
    if (own != ownWrites.end()) {
        ownWrites.erase(own);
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
            for (const auto& [gid, node] : nodes) {
                if (node->prop("object.serial") == *written) target = node.get();
            }
        }
    }
    if (target != nullptr && isOwn(*target)) return;  // a sink of ours is never the user's output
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

void PipeWireAudioServer::Impl::guardDefaults() {
    if (!defaults || defaults->proxy == nullptr) return;
    auto ourSink = [&](const std::string& name) -> const TapSink* {
        for (const auto& [gid, n] : nodes) {
            if (n->name() == name) {
                if (const TapSink* sink = tapSinkAt(gid)) return sink;
            }
        }
        return nullptr;
    };
    // A value seen before our sink was there may name it too.
    auto usable = [&](const char* key) -> std::string {
        auto found = defaultsBefore.find(key);
        return found != defaultsBefore.end() && ourSink(metadataName(found->second)) == nullptr ? found->second : std::string();
    };
    for (const char* key : {"default.configured.audio.sink", "default.audio.sink"}) {
        auto it = defaults->values.find(key);
        if (it == defaults->values.end()) continue;
        const TapSink* sink = ourSink(metadataName(it->second));
        if (sink == nullptr) {
            defaultsBefore[key] = it->second;
            continue;
        }
        // The session manager goes by the user's configured default, and remembers the ones before it to fall
        // back on: only a configured default of a real output makes it let ours go. So the one the user had
        // comes back, else the output that was the default in effect.
        std::string restored = usable("default.configured.audio.sink");
        if (restored.empty()) restored = usable("default.audio.sink");
        if (restored.empty()) {
            // None known (a start with it remembered): the output the session manager would choose itself.
            const PwNode* best = nullptr;
            for (const auto& [gid, n] : nodes) {
                if (n->mediaClass != "Audio/Sink" || isOwn(*n) || n->oid == 0) continue;
                if (best == nullptr || std::atoi(n->prop("priority.session").c_str()) > std::atoi(best->prop("priority.session").c_str()))
                    best = n.get();
            }
            if (best != nullptr) restored = metadataNameValue(best->name()).value_or(std::string());
        }
        auto* m = reinterpret_cast<pw_metadata*>(defaults->proxy);
        pw_metadata_set_property(m, PW_ID_CORE, "default.configured.audio.sink", restored.empty() ? nullptr : "Spa:String:JSON",
                                 restored.empty() ? nullptr : restored.c_str());
        if (restored.empty()) defaults->values.erase("default.configured.audio.sink");
        else defaults->values["default.configured.audio.sink"] = restored;
        const std::string app = log::printable(sink->appName);
        const std::string output = restored.empty() ? std::string() : metadataName(restored);
        const PwNode* outputNode = output.empty() ? nullptr : outputNamed(output);
        const std::string outputName =
            outputNode == nullptr || outputNode->prop("node.description").empty() ? output : outputNode->prop("node.description");
        std::string text = "The desktop's default output was set to Quillotone's own output for " + app +
                           ", which carries only " + app + "'s sound; ";
        text += outputName.empty() ? std::string("the desktop chooses the default output again.")
                                   : log::printable(outputName) + " is the default output again.";
        logger().notice("%s", text.c_str());
        // One notice for one slip: a default in effect that follows the configured one says nothing more.
        const auto now = std::chrono::steady_clock::now();
        if (sink != lastNoticeSink || now - lastNoticeAt > std::chrono::seconds(2)) {
            notices.push_back(text);
            notify(kSystemObjectID, kServerNotice);
        }
        lastNoticeSink = sink;
        lastNoticeAt = now;
        break;
    }
}

}  // namespace quill::hal
