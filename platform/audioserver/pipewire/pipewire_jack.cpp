// The PipeWire server's JACK applications: a JACK client links itself and nothing else relinks it, so a
// tap takes its links down and carries it by links of ours; the links it had are kept in a file until
// they are given back, at the route's end or at the next start after a crash. The file is written before
// any link is taken down: while it cannot be written, a JACK application keeps its own links.
#include "platform/audioserver/pipewire/pipewire_graph.h"

#include "platform/files/atomic_file.h"
#include "platform/files/state_file.h"
#include "platform/log/log.h"
#include "platform/log/printable.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace quill::hal {

namespace {

using Clock = std::chrono::steady_clock;

// The links kept are bounded in number, not the file in bytes: links beyond the bound are never taken down
// (their applications keep their own), and a file holding more gives back the first of them. The byte
// bound only keeps a file of that many entries of the longest names JACK gives readable.
constexpr size_t kMaxLinks = 4096;
constexpr uint64_t kMaxFileBytes = 8 << 20;
constexpr double kRetrySeconds = 1.0;  // a file that cannot be written is tried again at most this often
// A JACK application connects its ports itself right after it opens them. Its links carry no mark of the
// client that made them (they linger, so the daemon names no owner), so those made this soon after its node
// appeared are taken for its own, not for a connection of the user's.
constexpr double kStartingSeconds = 3.0;
// An application's jack_connect makes the link and then waits for the daemon's answer: a link taken down
// in between fails the call (and a player may quit over it), so its own links are taken down only once
// they have been there this long.
constexpr double kSettleSeconds = 0.3;

const log::Logger& logger() {
    static const log::Logger instance("pipewire");
    return instance;
}

std::filesystem::path jackJournalPath() {
    std::filesystem::path state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') state = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') state = std::filesystem::path(home) / ".local/state";
    else return {};
    return state / "Quillotone" / "jack-links.json";
}

// Node and port names are bytes: one that is not UTF-8 is kept as the list of its bytes, so that it is
// written as JSON and read back as the name it is.
nlohmann::json nameJSON(const std::string& name) {
    if (log::validUTF8(name)) return name;
    nlohmann::json bytes = nlohmann::json::array();
    for (unsigned char c : name) bytes.push_back(c);
    return bytes;
}

std::optional<std::string> nameFrom(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (!value.is_array() || value.empty()) return std::nullopt;
    std::string name;
    for (const auto& b : value) {
        if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) return std::nullopt;
        name += char(b.get<uint64_t>());
    }
    return name;
}

}  // namespace

void PipeWireAudioServer::Impl::moveJackNodes(const std::map<uint32_t, uint32_t>& wantedMoves,
                                              std::set<std::pair<uint32_t, uint32_t>>& wanted) {
    if (ready && !jackJournalRead) giveBackJackJournal();
    // The JACK nodes to carry and the links each had (those taken down before, and those it has now), and
    // the links of its own it has now.
    std::map<uint32_t, std::vector<JackLink>> next;
    std::map<uint32_t, std::vector<std::pair<uint32_t, JackLink>>> own;
    std::set<uint32_t> picked;  // carried nodes the user connected to an output: left where the user put them
    const std::string us = ownClient == SPA_ID_INVALID ? std::string() : std::to_string(ownClient);
    const auto now = Clock::now();
    std::erase_if(jackSeen, [&](const auto& s) { return !nodes.count(s.first); });
    std::erase_if(jackGivenBack, [&](const auto& l) { return !ports.count(l.first) || !ports.count(l.second); });
    for (const auto& [gid, n] : nodes) {
        if (n->isJack()) jackSeen.emplace(gid, now);
    }
    for (const auto& [gid, sinkID] : wantedMoves) {
        const PwNode& node = *nodes.at(gid);
        if (!node.isJack() || !nodes.count(sinkID)) continue;
        const std::string itself = node.prop("client.id");
        const bool starting = now - jackSeen.at(gid) < std::chrono::duration<double>(kStartingSeconds);
        auto before = jackMoved.find(gid);
        const bool carried = before != jackMoved.end();
        std::vector<JackLink> had = carried ? before->second : std::vector<JackLink>{};
        std::vector<JackLink>& beside = jackBeside[gid];
        for (const auto& [lid, l] : links) {
            if (l.outputNode != gid || jackUnlinked.count(lid)) continue;
            auto in = nodes.find(l.inputNode);
            auto out = ports.find(l.outputPort), inPort = ports.find(l.inputPort);
            if (in == nodes.end() || isOwnIONode(*in->second) || out == ports.end() || inPort == ports.end()) continue;
            JackLink link{out->second.name, in->second->name(), inPort->second.name};
            // The user's, from an earlier route of it: still beside the route.
            if (std::find(beside.begin(), beside.end(), link) != beside.end()) continue;
            const bool itsOwn = std::find(had.begin(), had.end(), link) != had.end();
            // A connection another client makes while it is carried is the user's (jack_connect, a patchbay,
            // whatever port it names): to an output it is a move, as in the desktop's mixer; to anything else
            // it stands beside the route. What the application links by itself (as it starts, or starts
            // again, one port after another) is its own, as are the links we gave back.
            const bool byItselfOrUs = (!l.client.empty() && (l.client == itself || l.client == us)) ||
                                      (l.client.empty() && starting) ||
                                      jackGivenBack.count({l.outputPort, l.inputPort}) > 0;
            if (carried && !byItselfOrUs) {
                if (in->second->oid != 0) {
                    picked.insert(gid);
                    desktopMoves[gid] = in->second->name();
                    if (auto p = processByKey.find(keyOf(node)); p != processByKey.end()) notify(p->second, kProcessDesktopMove);
                } else {
                    beside.push_back(link);
                }
                continue;
            }
            if (!itsOwn) had.push_back(link);
            own[gid].push_back({lid, link});
        }
        if (!picked.count(gid)) next[gid] = std::move(had);
    }
    // Past the bound, an application not carried yet keeps its own links.
    size_t kept = 0;
    for (auto it = next.begin(); it != next.end();) {
        if (kept + it->second.size() > kMaxLinks && !jackMoved.count(it->first)) {
            it = next.erase(it);
            continue;
        }
        kept += it->second.size();
        ++it;
    }
    // The file must hold every link before it is taken down; one that could not be written is tried again.
    bool changed = next != jackMoved || fileProblem.has_value();
    if (changed && !writeJackJournal(next)) {
        // Only what the file already holds is carried; the rest keeps its own links, as it is.
        for (auto it = next.begin(); it != next.end();) {
            auto before = jackMoved.find(it->first);
            if (before == jackMoved.end()) {
                it = next.erase(it);
                continue;
            }
            it->second = before->second;
            ++it;
        }
    }
    // Every channel the user's connection leaves unlinked goes back where it was, as at any end of the route.
    for (const auto& [gid, had] : jackMoved) {
        if (next.count(gid) || !nodes.count(gid)) continue;
        giveBackJackLinks(*nodes.at(gid), had);
    }
    jackSettling = false;
    for (const auto& [gid, had] : next) {
        for (const auto& [lid, link] : own[gid]) {
            if (std::find(had.begin(), had.end(), link) == had.end()) continue;
            if (now - links.at(lid).seen < std::chrono::duration<double>(kSettleSeconds)) {
                jackSettling = true;
                continue;
            }
            if (jackUnlinked.insert(lid).second) pw_registry_destroy(registry, lid);
        }
        PwNode* sink = nodes.at(wantedMoves.at(gid)).get();
        auto outs = portsOf(gid, true), ins = portsOf(sink->gid, false);
        for (size_t k = 0; k < std::min(outs.size(), ins.size()); ++k) wanted.insert({outs[k]->gid, ins[k]->gid});
        if (outs.size() == 1 && ins.size() > 1) wanted.insert({outs[0]->gid, ins[1]->gid});  // mono on both sides
    }
    jackMoved = std::move(next);
    std::erase_if(jackBeside, [&](const auto& b) { return b.second.empty() || !nodes.count(b.first); });
    std::erase_if(jackUnlinked, [&](uint32_t lid) { return !links.count(lid); });
    if (jackSettling) updateTimer();  // looked at again once they have settled
}

// The links a JACK node had, made again where both ends are still there and its port is linked nowhere
// else; they linger, so that they stay when we go.
void PipeWireAudioServer::Impl::giveBackJackLinks(const PwNode& node, const std::vector<JackLink>& had) {
    for (const auto& [out, in] : linkPorts(node, had)) {
        if (auto link = makeLink(out, in, true)) {
            lingering.push_back(std::move(link));
            jackGivenBack.insert({out, in});
        }
    }
}

std::vector<std::pair<uint32_t, uint32_t>> PipeWireAudioServer::Impl::linkPorts(const PwNode& node,
                                                                              const std::vector<JackLink>& had) const {
    // A port the user (or the application) has linked since to something not of ours, a killed run's
    // included, keeps what it has; the others get what they had. A link it had that is still there (not
    // taken down yet) is neither linked elsewhere nor made again.
    auto linkOf = [&](const PwLink& l) -> std::optional<JackLink> {
        auto out = ports.find(l.outputPort), in = ports.find(l.inputPort);
        auto inNode = nodes.find(l.inputNode);
        if (out == ports.end() || in == ports.end() || inNode == nodes.end()) return std::nullopt;
        return JackLink{out->second.name, inNode->second->name(), in->second.name};
    };
    std::set<uint32_t> elsewhere;  // output ports
    std::set<JackLink> there;
    for (const auto& [lid, l] : links) {
        if (l.outputNode != node.gid || jackUnlinked.count(lid)) continue;
        auto link = linkOf(l);
        if (link && std::find(had.begin(), had.end(), *link) != had.end()) {
            there.insert(*link);
            continue;
        }
        auto in = nodes.find(l.inputNode);
        if (in != nodes.end() && !isOwn(*in->second) && !namedAsOurs(*in->second)) elsewhere.insert(l.outputPort);
    }
    std::vector<std::pair<uint32_t, uint32_t>> found;
    for (const JackLink& l : had) {
        if (there.count(l)) continue;
        const PwPort* out = nullptr;
        for (const PwPort* p : portsOf(node.gid, true))
            if (p->name == l.outPort && !elsewhere.count(p->gid)) out = p;
        PwNode* target = nodeByName(l.inNode);
        const PwPort* in = nullptr;
        if (target != nullptr) {
            for (const PwPort* p : portsOf(target->gid, false))
                if (p->name == l.inPort) in = p;
        }
        if (out != nullptr && in != nullptr) found.push_back({out->gid, in->gid});
    }
    return found;
}

std::vector<std::pair<uint32_t, uint32_t>> PipeWireAudioServer::Impl::jackLinksGivenBack() const {
    std::vector<std::pair<uint32_t, uint32_t>> all;
    for (const auto& [gid, had] : jackMoved) {
        if (auto n = nodes.find(gid); n != nodes.end()) {
            auto some = linkPorts(*n->second, had);
            all.insert(all.end(), some.begin(), some.end());
        }
    }
    return all;
}

bool PipeWireAudioServer::Impl::writeJackJournal(const std::map<uint32_t, std::vector<JackLink>>& had) {
    if (fileProblem && Clock::now() < fileRetryAt) return false;
    const auto path = jackJournalPath();
    if (path.empty()) {
        noteFileProblem("the JACK give-back file has no folder (neither XDG_STATE_HOME nor HOME names one)");
        return false;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [gid, links] : had) {
        auto n = nodes.find(gid);
        if (n == nodes.end()) continue;
        for (const auto& l : links)
            list.push_back({{"node", nameJSON(n->second->name())}, {"outPort", nameJSON(l.outPort)},
                            {"inNode", nameJSON(l.inNode)}, {"inPort", nameJSON(l.inPort)}});
    }
    StateFile::Written outcome;
    if (list.empty()) StateFile::remove(path);  // a file left behind gives back only to ports that are unlinked
    else outcome = StateFile::write(path, list.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    if (!outcome) {
        fileRetryAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kRetrySeconds));
        noteFileProblem(path.string() + " " + outcome.problem);
        return false;
    }
    noteFileProblem(std::nullopt);
    return true;
}

void PipeWireAudioServer::Impl::noteFileProblem(std::optional<std::string> problem) {
    if (problem == fileProblem) return;
    // One line when writing starts failing, fails otherwise, or works again; not one per try.
    if (problem) {
        logger().error("%s; JACK applications keep their own links, and are routed once it can be written",
                       problem->c_str());
    } else {
        logger().notice("the JACK give-back file is written again");
    }
    fileProblem = std::move(problem);
    notify(kSystemObjectID, kServerFileProblem);
    updateTimer();
}

// What a run that died had taken down: read at the start, before the loop runs, and given back once the
// graph is known, to JACK nodes of those names whose ports are still unlinked. Each entry stands alone:
// one that cannot be read is passed over.
void PipeWireAudioServer::Impl::readJackJournal() {
    const auto path = jackJournalPath();
    if (path.empty()) return;
    if (int removed = AtomicFile::removeLeftovers(path); removed > 0)
        logger().notice("removed %d temporary files left by interrupted writes of %s", removed, path.c_str());
    const StateFile::Opened opened =
        StateFile::open(path, kMaxFileBytes, nlohmann::json::value_t::array, static_cast<double>(std::time(nullptr)));
    if (!opened.problem.empty())
        logger().error("JACK give-back file %s %s; the links it holds are not given back", path.c_str(), opened.problem.c_str());
    if (!opened.json) return;
    const JackLinksRead read = jackLinksIn(*opened.json);
    jackJournal = read.byNode;
    if (read.passedOver > 0)
        logger().error("JACK give-back file %s: %zu entries that are not links were passed over", path.c_str(), read.passedOver);
    if (read.beyond > 0)
        logger().error("JACK give-back file %s: %zu links beyond the first %zu were passed over", path.c_str(), read.beyond, kMaxLinks);
    jackJournalKept = true;
}

JackLinksRead jackLinksIn(const nlohmann::json& list) {
    JackLinksRead read;
    if (!list.is_array()) return read;
    size_t taken = 0;
    for (const auto& e : list) {
        if (taken == kMaxLinks) {
            ++read.beyond;
            continue;
        }
        auto field = [&](const char* key) -> std::optional<std::string> {
            if (!e.is_object()) return std::nullopt;
            auto it = e.find(key);
            return it == e.end() ? std::nullopt : nameFrom(*it);
        };
        auto node = field("node"), outPort = field("outPort"), inNode = field("inNode"), inPort = field("inPort");
        if (!node || !outPort || !inNode || !inPort) {
            ++read.passedOver;
            continue;
        }
        read.byNode[*node].push_back({*outPort, *inNode, *inPort});
        ++taken;
    }
    return read;
}

void PipeWireAudioServer::Impl::giveBackJackJournal() {
    jackJournalRead = true;
    const auto byNode = std::move(jackJournal);
    jackJournal.clear();
    for (const auto& [name, had] : byNode) {
        for (const auto& [gid, n] : nodes) {
            // Links to a sink of our kind are the dead run's, still being taken down with it (this run has
            // made none yet): each port the application has not linked again itself gets what it had.
            if (n->name() == name && n->isJack()) giveBackJackLinks(*n, had);
        }
    }
    if (jackJournalKept) StateFile::remove(jackJournalPath());
}

}  // namespace quill::hal
