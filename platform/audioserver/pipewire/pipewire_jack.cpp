// The PipeWire server's JACK applications: a JACK client links itself and nothing else relinks it, so a
// tap takes its links down and carries it by links of ours; the links it had are kept in a file until
// they are given back, at the route's end or at the next start after a crash.
#include "platform/audioserver/pipewire/pipewire_graph.h"

#include "platform/files/atomic_file.h"
#include "platform/files/bounded_file.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace quill::hal {

namespace {

std::filesystem::path jackJournalPath() {
    std::filesystem::path state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') state = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') state = std::filesystem::path(home) / ".local/state";
    else return {};
    return state / "Quillotone" / "jack-links.json";
}

}  // namespace

void PipeWireAudioServer::Impl::moveJackNodes(const std::map<uint32_t, std::string>& wantedMoves,
                                              std::set<std::pair<uint32_t, uint32_t>>& wanted) {
    if (ready && !jackJournalRead) giveBackJackJournal();
    bool changed = false;
    for (const auto& [gid, sinkName] : wantedMoves) {
        const PwNode& node = *nodes.at(gid);
        PwNode* sink = nodeByName(sinkName);
        if (!node.isJack() || sink == nullptr) continue;
        auto& had = jackMoved[gid];
        // The links it made itself are taken down (and kept, to be given back); ours carry it to the tap.
        for (const auto& [lid, l] : links) {
            if (l.outputNode != gid) continue;
            auto in = nodes.find(l.inputNode);
            auto out = ports.find(l.outputPort), inPort = ports.find(l.inputPort);
            if (in == nodes.end() || isOwnIONode(*in->second) || out == ports.end() || inPort == ports.end()) continue;
            JackLink link{out->second.name, in->second->name(), inPort->second.name};
            if (std::find(had.begin(), had.end(), link) == had.end()) {
                had.push_back(link);
                changed = true;
            }
            if (jackUnlinked.insert(lid).second) pw_registry_destroy(registry, lid);
        }
        auto outs = portsOf(gid, true), ins = portsOf(sink->gid, false);
        for (size_t k = 0; k < std::min(outs.size(), ins.size()); ++k) wanted.insert({outs[k]->gid, ins[k]->gid});
        if (outs.size() == 1 && ins.size() > 1) wanted.insert({outs[0]->gid, ins[1]->gid});  // mono on both sides
    }
    std::erase_if(jackUnlinked, [&](uint32_t lid) { return !links.count(lid); });
    for (auto it = jackMoved.begin(); it != jackMoved.end();) {
        if (wantedMoves.count(it->first)) {
            ++it;
            continue;
        }
        if (nodes.count(it->first)) giveBackJackLinks(*nodes.at(it->first), it->second);
        it = jackMoved.erase(it);
        changed = true;
    }
    if (changed) writeJackJournal();
}

// The links a JACK node had, made again where both ends are still there and its port is not linked; they
// linger, so that they stay when we go.
void PipeWireAudioServer::Impl::giveBackJackLinks(const PwNode& node, const std::vector<JackLink>& had) {
    for (const JackLink& l : had) {
        const PwPort* out = nullptr;
        for (const PwPort* p : portsOf(node.gid, true))
            if (p->name == l.outPort) out = p;
        PwNode* target = nodeByName(l.inNode);
        const PwPort* in = nullptr;
        if (target != nullptr) {
            for (const PwPort* p : portsOf(target->gid, false))
                if (p->name == l.inPort) in = p;
        }
        if (out == nullptr || in == nullptr) continue;
        if (auto link = makeLink(out->gid, in->gid, true)) lingering.push_back(std::move(link));
    }
}

void PipeWireAudioServer::Impl::writeJackJournal() const {
    const auto path = jackJournalPath();
    if (path.empty()) return;
    std::error_code ec;
    if (jackMoved.empty()) {
        std::filesystem::remove(path, ec);
        return;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [gid, had] : jackMoved) {
        auto n = nodes.find(gid);
        if (n == nodes.end()) continue;
        for (const auto& l : had)
            list.push_back({{"node", n->second->name()}, {"outPort", l.outPort}, {"inNode", l.inNode}, {"inPort", l.inPort}});
    }
    std::filesystem::create_directories(path.parent_path(), ec);
    AtomicFile::write(path, list.dump(1));
}

// What a run that died had taken down: given back at the next start, to JACK nodes of those names whose
// ports are still unlinked.
void PipeWireAudioServer::Impl::giveBackJackJournal() {
    jackJournalRead = true;
    const auto path = jackJournalPath();
    if (path.empty()) return;
    auto text = readBoundedFile(path, 1 << 20).bytes;
    if (!text) return;
    std::map<std::string, std::vector<JackLink>> byNode;
    try {
        for (const auto& e : nlohmann::json::parse(*text)) {
            byNode[e.at("node").get<std::string>()].push_back(
                {e.at("outPort").get<std::string>(), e.at("inNode").get<std::string>(), e.at("inPort").get<std::string>()});
        }
    } catch (const std::exception&) {
    }
    for (const auto& [name, had] : byNode) {
        for (const auto& [gid, n] : nodes) {
            if (n->name() != name || !n->isJack()) continue;
            bool linked = std::any_of(links.begin(), links.end(), [&](const auto& l) { return l.second.outputNode == gid; });
            if (!linked) giveBackJackLinks(*n, had);
        }
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace quill::hal
