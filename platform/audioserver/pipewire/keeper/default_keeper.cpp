// quillotone-keeper: gives the desktop its default output back when the program ends without doing so
// itself (a kill -9, a crash). The program starts it when it first moves the default output on its own
// (the hold) and tells it, on its standard input, what it holds and what to give back:
//   "H <held node name, hex> <node name to give back, hex>\n"   the default is held away from that one
//   "C\n"                                                       nothing to give back
// When its input ends (the program is gone, however) with a hold told, it writes the default in effect
// back, but only while it still names what was held and the one to give back is there: a choice made by
// anyone since stands. The user's configured default is never written. It then ends; every wait is
// bounded.
#include "platform/audioserver/pipewire/pipewire_aside.h"
#include "platform/audioserver/pipewire/pipewire_graph.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <cerrno>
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

// What the keeper reads of the session while it gives back.
struct Seen {
    uint32_t defaultsID = SPA_ID_INVALID;
    std::set<std::string> nodeNames;
    std::string inEffect;  // default.audio.sink, its node name
};

int onProperty(void* data, uint32_t subject, const char* key, const char*, const char* value) {
    auto* seen = static_cast<Seen*>(data);
    if (subject == PW_ID_CORE && key != nullptr && std::strcmp(key, "default.audio.sink") == 0)
        seen->inEffect = value != nullptr ? metadataName(value) : std::string();
    return 0;
}

const pw_metadata_events kMetadataEvents = {
    .version = PW_VERSION_METADATA_EVENTS,
    .property = guarded<onProperty>,
};

// Writes `back` as the default in effect while `held` still is; nothing, or why not, for the log.
const char* giveBack(const std::string& held, const std::string& back) {
    const auto until = Clock::now() + std::chrono::seconds(3);
    Seen seen;
    AsideConnection session([&](uint32_t id, const char* type, const spa_dict* props) {
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            if (const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME)) seen.nodeNames.insert(name);
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
            // The newest "default" metadata: the session manager's, once it has made it again.
            const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
            if (name != nullptr && std::strcmp(name, "default") == 0) seen.defaultsID = id;
        }
    });
    if (!session.open(until)) return "the sound server does not answer";
    if (seen.defaultsID == SPA_ID_INVALID) return "no default metadata";
    auto* defaults = static_cast<pw_metadata*>(
        pw_registry_bind(session.registry(), seen.defaultsID, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (defaults == nullptr) return "no default metadata";
    spa_hook hook{};
    pw_metadata_add_listener(defaults, &hook, &kMetadataEvents, &seen);
    const auto value = metadataNameValue(back);
    const char* outcome = nullptr;
    if (!session.roundTrip(until)) outcome = "the sound server does not answer";
    else if (seen.inEffect != held) outcome = "the default was changed since";
    else if (!seen.nodeNames.count(back) || !value) outcome = "the output to give back is gone";
    else {
        pw_metadata_set_property(defaults, PW_ID_CORE, "default.audio.sink", "Spa:String:JSON", value->c_str());
        if (!session.roundTrip(until)) outcome = "not confirmed in time";
    }
    spa_hook_remove(&hook);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(defaults));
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
