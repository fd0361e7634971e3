// quillotone-keeper: gives the desktop its default output back when the program ends without doing so
// itself (a kill -9, a crash). The program starts it when it first moves the default output on its own
// (the hold) and tells it, on its standard input, what it holds and what to give back:
//   "H <held node name, hex> <node name to give back, hex>\n"   the default is held away from that one
//   "C\n"                                                       nothing to give back
// When its input ends (the program is gone, however) with a hold told, it writes the default in effect
// back, but only while it still names what was held and the one to give back is there: a choice made by
// anyone since stands. The user's configured default is never written. It then ends; every wait is
// bounded.
#include "platform/audioserver/pipewire/pipewire_graph.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>

using namespace quill::hal;

namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::string> fromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(hex.c_str() + i, "%2x", &value) != 1) return std::nullopt;
        out += char(value);
    }
    return out;
}

struct Session {
    pw_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_metadata* defaults = nullptr;
    spa_hook coreHook{}, registryHook{}, metadataHook{};
    uint32_t defaultsID = SPA_ID_INVALID;
    std::set<std::string> nodeNames;
    std::string inEffect;  // default.audio.sink, its node name
    int doneSeq = -1;
    bool broken = false;
};

void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto* s = static_cast<Session*>(data);
    if (type == nullptr || props == nullptr) return;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        if (const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME)) s->nodeNames.insert(name);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
        // The newest "default" metadata: the session manager's, once it has made it again.
        const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
        if (name != nullptr && std::strcmp(name, "default") == 0) s->defaultsID = id;
    }
}

int onProperty(void* data, uint32_t subject, const char* key, const char*, const char* value) {
    auto* s = static_cast<Session*>(data);
    if (subject == PW_ID_CORE && key != nullptr && std::strcmp(key, "default.audio.sink") == 0)
        s->inEffect = value != nullptr ? metadataName(value) : std::string();
    return 0;
}

void onDone(void* data, uint32_t id, int seq) {
    if (id == PW_ID_CORE) static_cast<Session*>(data)->doneSeq = seq;
}

void onError(void* data, uint32_t id, int, int res, const char* message) {
    if (connectionLost(id, res, message)) static_cast<Session*>(data)->broken = true;
}

const pw_registry_events kRegistryEvents = {
    .version = PW_VERSION_REGISTRY_EVENTS,
    .global = guarded<onGlobal>,
    .global_remove = nullptr,
};

const pw_metadata_events kMetadataEvents = {
    .version = PW_VERSION_METADATA_EVENTS,
    .property = guarded<onProperty>,
};

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = guarded<onDone>;
    events.error = guarded<onError>;
    return events;
}();

bool roundTrip(Session& s, Clock::time_point until) {
    const int seq = pw_core_sync(s.core, PW_ID_CORE, 0);
    while (s.doneSeq < seq && !s.broken) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pw_loop_iterate(s.loop, int(std::min<int64_t>(left, 100)));
    }
    return !s.broken;
}

// Writes `back` as the default in effect while `held` still is; what was found, for the log.
const char* giveBack(const std::string& held, const std::string& back) {
    const auto until = Clock::now() + std::chrono::seconds(3);
    Session s;
    s.loop = pw_loop_new(nullptr);
    if (s.loop == nullptr) return "no loop";
    s.context = pw_context_new(s.loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client.conf", PW_KEY_APP_NAME,
                                                         "Quillotone", nullptr), 0);
    const char* outcome = "the sound server does not answer";
    if (s.context != nullptr) {
        pw_loop_enter(s.loop);
        s.core = pw_context_connect(s.context, nullptr, 0);
        if (s.core != nullptr) {
            pw_core_add_listener(s.core, &s.coreHook, &kCoreEvents, &s);
            s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
            pw_registry_add_listener(s.registry, &s.registryHook, &kRegistryEvents, &s);
            if (roundTrip(s, until) && s.defaultsID != SPA_ID_INVALID) {
                s.defaults = static_cast<pw_metadata*>(
                    pw_registry_bind(s.registry, s.defaultsID, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
                if (s.defaults != nullptr) {
                    pw_metadata_add_listener(s.defaults, &s.metadataHook, &kMetadataEvents, &s);
                    const auto value = metadataNameValue(back);
                    if (!roundTrip(s, until)) outcome = "the sound server does not answer";
                    else if (s.inEffect != held) outcome = "the default was changed since";
                    else if (!s.nodeNames.count(back) || !value) outcome = "the output to give back is gone";
                    else {
                        pw_metadata_set_property(s.defaults, PW_ID_CORE, "default.audio.sink", "Spa:String:JSON",
                                                 value->c_str());
                        outcome = roundTrip(s, until) ? nullptr : "not confirmed in time";
                    }
                    spa_hook_remove(&s.metadataHook);
                    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.defaults));
                }
            } else if (!s.broken) {
                outcome = "no default metadata";
            }
            spa_hook_remove(&s.registryHook);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.registry));
            spa_hook_remove(&s.coreHook);
            pw_core_disconnect(s.core);
        }
        pw_loop_leave(s.loop);
        pw_context_destroy(s.context);
    }
    pw_loop_destroy(s.loop);
    return outcome;
}

}  // namespace

int main() {
    // Ends with its input, not with signals sent to the program's terminal or process group.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<std::pair<std::string, std::string>> hold;
    std::string line;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buffer, size_t(n));
        for (size_t end; (end = line.find('\n')) != std::string::npos; line.erase(0, end + 1)) {
            const std::string message = line.substr(0, end);
            if (message == "C") {
                hold.reset();
                continue;
            }
            char held[2050], back[2050];
            if (std::sscanf(message.c_str(), "H %2048s %2048s", held, back) != 2) continue;
            auto h = fromHex(held), b = fromHex(back);
            if (h && b) hold = {*h, *b};
        }
        if (line.size() > 8192) line.clear();  // no message is this long
    }
    if (!hold) return 0;
    pw_init(nullptr, nullptr);
    const char* outcome = giveBack(hold->first, hold->second);
    if (outcome == nullptr)
        std::fprintf(stderr, "quillotone-keeper: the program ended holding the default output; it is given back\n");
    else
        std::fprintf(stderr, "quillotone-keeper: the default output is not given back: %s\n", outcome);
    pw_deinit();
    return 0;
}
