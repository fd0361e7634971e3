// The PipeWire server's clients as processes: who a client's process is (the pid the server vouches for,
// or the one a bridge's client gives where it holds), and the application identifier and name of a process.
#include "platform/audioserver/pipewire/pipewire_graph.h"

#include "platform/files/bounded_file.h"

#include <cstdlib>
#include <filesystem>

namespace quill::hal {

int32_t PwClient::number(const char* key) const {
    auto it = props.find(key);
    return it == props.end() || it->second.empty() ? 0 : int32_t(std::strtol(it->second.c_str(), nullptr, 10));
}

std::string PwClient::text(const char* key) const {
    auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
}

const PwClient* PipeWireAudioServer::Impl::clientOf(const PwNode& n) const {
    auto it = clients.find(toU32(n.prop("client.id"), SPA_ID_INVALID));
    return it == clients.end() ? nullptr : it->second.get();
}

// Who the client's process is. A client that connects itself is the process the server saw connect
// (pipewire.sec.pid), sandboxed or not. A client of pipewire-pulse (or another bridge) connects through
// the bridge's socket, so its socket pid is the bridge's: the pid it gives (application.process.id) is
// taken where it names a live process of this machine running the binary the client names; otherwise
// (a made-up pid, another pid namespace's, a process that does not run that binary) the client is known
// by the bridge's pid and its own application id or binary.
ProcessKey PipeWireAudioServer::Impl::clientKey(const PwClient& c) const {
    if (c.key) return *c.key;
    ProcessKey key;
    int32_t own = c.number("application.process.id");
    int32_t socket = c.number("pipewire.sec.pid");
    if (socket > 0 && !isBridge(socket)) {
        key.pid = socket;
    } else if (own > 0 && localProcessRuns(own, c.text("application.process.binary"), c.text("application.process.machine-id"))) {
        key.pid = own;
    } else {
        key.pid = socket > 0 ? socket : 0;
        for (const char* k : {"pipewire.access.portal.app_id", "application.id", "application.process.binary",
                              "application.name"}) {
            if (key.app = c.text(k); !key.app.empty()) break;
        }
        if (key.app.empty()) key.app = "client-" + std::to_string(c.gid);
    }
    c.key = key;
    return key;
}

// A bridge's own client: pipewire-pulse is a PipeWire process of its own.
bool PipeWireAudioServer::Impl::isBridge(int32_t pid) const {
    for (const auto& [gid, c] : clients) {
        if (c->number("pipewire.sec.pid") != pid) continue;
        auto binary = c->props.find("application.process.binary");
        if (binary != c->props.end() && (binary->second == "pipewire" || binary->second == "pipewire-pulse"))
            return true;
    }
    return false;
}

ProcessKey PipeWireAudioServer::Impl::keyOf(const PwNode& n) const {
    if (const PwClient* c = clientOf(n)) return clientKey(*c);
    return {};
}

std::string PipeWireAudioServer::Impl::bundleID(const ProcessKey& key) const {
    std::string binary;
    bool seen = false;
    for (const auto& [gid, c] : clients) {
        if (clientKey(*c) != key) continue;
        seen = true;
        for (const char* k : {"pipewire.access.portal.app_id", "application.id"}) {
            if (std::string id = c->text(k); !id.empty()) return id;
        }
        if (binary.empty()) binary = c->text("application.process.binary");
    }
    if (!seen) {  // its clients are gone: as it was known
        for (const auto& [id, e] : processEntries)
            if (e.key == key) return e.bundleID;
    }
    if (auto entry = desktopEntries.match(binary)) return entry->id;
    return binary;
}

std::string PipeWireAudioServer::Impl::displayName(const ProcessKey& key) const {
    std::string name, binary;
    bool seen = false;
    for (const auto& [gid, c] : clients) {
        if (clientKey(*c) != key) continue;
        seen = true;
        if (name.empty()) name = c->text("application.name");
        if (binary.empty()) binary = c->text("application.process.binary");
    }
    if (!seen) {
        for (const auto& [id, e] : processEntries)
            if (e.key == key) return e.name;
    }
    if (auto entry = desktopEntries.match(binary); entry && !entry->name.empty()) return entry->name;
    return name;
}

bool PipeWireAudioServer::Impl::localProcessRuns(int32_t pid, const std::string& binary, const std::string& machineID) {
    if (pid <= 0 || binary.empty()) return false;
    if (!machineID.empty()) {
        std::string own = readBoundedFile("/etc/machine-id", 256).bytes.value_or(std::string());
        while (!own.empty() && std::isspace(static_cast<unsigned char>(own.back()))) own.pop_back();
        if (!own.empty() && own != machineID) return false;
    }
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(proc / "exe", ec);
    if (!ec) {
        std::string name = exe.filename().string();
        if (name.ends_with(" (deleted)")) name.resize(name.size() - 10);
        return name == binary;
    }
    // Not ours to read (another user's process): its command name, which the kernel cuts to 15 bytes.
    std::string comm = readBoundedFile(proc / "comm", 256).bytes.value_or(std::string());
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return !comm.empty() && comm == binary.substr(0, 15);
}

std::string PipeWireAudioServer::applicationName(int32_t pid) {
    std::lock_guard lock(impl_->mutex);
    // Clients known by a bridge's pid share it: the pid names none of them (their bundle identifiers do).
    const ProcessKey* only = nullptr;
    for (const auto& [key, id] : impl_->processByKey) {
        if (key.pid != pid) continue;
        if (only != nullptr) return {};
        only = &key;
    }
    return impl_->displayName(only != nullptr ? *only : ProcessKey{pid, {}});
}

}  // namespace quill::hal
