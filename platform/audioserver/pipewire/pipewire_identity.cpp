// The PipeWire server's clients as processes: who a client's process is (the pid the server vouches for,
// or the one a bridge's client gives where the kernel bears it out), and the application identifier and
// name of a process.
#include "platform/audioserver/pipewire/pipewire_graph.h"

#include "platform/files/bounded_file.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace quill::hal {

namespace {

namespace fs = std::filesystem;

// What a process runs: its program's file name, without the mark of a deleted file; empty when the
// process cannot be read.
std::string programOf(int32_t pid) {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return {};
    std::string name = exe.filename().string();
    if (name.ends_with(" (deleted)")) name.resize(name.size() - 10);
    return name;
}

// The file of PipeWire's own program (pipewire-pulse is the same program under another name), as found
// where programs are looked for; none when it is not installed there.
std::optional<std::pair<dev_t, ino_t>> pipewireProgram() {
    std::vector<std::string> folders;
    if (const char* path = std::getenv("PATH")) {
        std::string all = path;
        for (size_t at = 0; at <= all.size();) {
            size_t end = all.find(':', at);
            if (end == std::string::npos) end = all.size();
            if (end > at && all[at] == '/') folders.push_back(all.substr(at, end - at));
            at = end + 1;
        }
    }
    folders.insert(folders.end(), {"/usr/bin", "/usr/local/bin"});
    for (const auto& folder : folders) {
        for (const char* name : {"pipewire", "pipewire-pulse"}) {
            struct stat info {};
            if (::stat((folder + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
                return std::pair{info.st_dev, info.st_ino};
        }
    }
    return std::nullopt;
}

// The inodes of the sockets a process holds; empty when its descriptors cannot be read.
std::set<uint32_t> socketsOf(int32_t pid) {
    std::set<uint32_t> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
        char target[64] = {};
        const ssize_t n = ::readlink(it->path().c_str(), target, sizeof target - 1);
        unsigned long inode = 0;
        if (n > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1) out.insert(uint32_t(inode));
    }
    return out;
}

// NLMSG_OK, with the message's unsigned length compared as one (the macro compares it with the int it is
// given, which clang warns of at every use).
bool messageFits(const nlmsghdr* h, int left) {
    return left >= int(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) && h->nlmsg_len <= unsigned(left);
}

// The socket at the other end of a Unix socket, by the kernel's socket diagnostics; 0 when it has none or
// the kernel does not say.
uint32_t peerOf(int diag, uint32_t inode) {
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.header.nlmsg_seq = inode;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_ino = inode;
    ask.request.udiag_show = UDIAG_SHOW_PEER;
    ask.request.udiag_cookie[0] = ask.request.udiag_cookie[1] = ~0u;  // any socket of that inode
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return 0;
    alignas(nlmsghdr) char answer[8192];
    const ssize_t n = ::recv(diag, answer, sizeof answer, 0);
    if (n <= 0) return 0;
    int left = int(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(answer); messageFits(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_seq != inode) continue;
        auto* message = static_cast<unix_diag_msg*>(NLMSG_DATA(h));
        int length = int(h->nlmsg_len) - int(NLMSG_LENGTH(sizeof *message));
        for (auto* a = reinterpret_cast<rtattr*>(message + 1); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
            if (a->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(a) >= sizeof(uint32_t)) {
                uint32_t peer = 0;
                std::memcpy(&peer, RTA_DATA(a), sizeof peer);
                return peer;
            }
        }
    }
    return 0;
}

}  // namespace

int32_t PwClient::number(const char* key) const {
    const PwProps& from = claimsKnown ? claims : props;
    auto it = from.find(key);
    return it == from.end() || it->second.empty() ? 0 : int32_t(std::strtol(it->second.c_str(), nullptr, 10));
}

std::string PwClient::text(const char* key) const {
    const PwProps& from = claimsKnown ? claims : props;
    auto it = from.find(key);
    return it == from.end() ? std::string() : it->second;
}

const PwClient* PipeWireAudioServer::Impl::clientOf(const PwNode& n) const {
    auto it = clients.find(toU32(n.prop("client.id"), SPA_ID_INVALID));
    return it == clients.end() ? nullptr : it->second.get();
}

// Who the client's process is. A client that connects itself is the process the server saw connect
// (pipewire.sec.pid), sandboxed or not, and runs what that process runs. A client of the PulseAudio
// bridge connects through the bridge's socket, so its socket pid is the bridge's: the pid it gives
// (application.process.id) is taken where it names a live process of this machine that runs the binary
// the client names and holds a connection to the bridge. Otherwise (a made-up pid, another pid
// namespace's, a process that does not run that binary) the client is known by the bridge's pid and its
// own application id or name; and where it named another process's pid and program, that program is not
// its own. A connection that only calls itself the bridge is what it is: its own process.
const ClientIdentity& PipeWireAudioServer::Impl::identityOf(const PwClient& c) const {
    if (c.identity) return *c.identity;
    ClientIdentity id;
    id.appID = c.text("pipewire.access.portal.app_id");
    if (id.appID.empty()) id.appID = c.text("application.id");
    id.binary = c.text("application.process.binary");
    id.name = c.text("application.name");
    const int32_t own = c.number("application.process.id");
    const int32_t socket = c.number("pipewire.sec.pid");
    if (socket > 0 && !isBridge(socket)) {
        id.key.pid = socket;
        if (std::string program = programOf(socket); !program.empty()) id.binary = program;
    } else {
        const bool runs = own > 0 && localProcessRuns(own, id.binary, c.text("application.process.machine-id"));
        if (runs && socket > 0 && connectedTo(own, socket)) {
            id.key.pid = own;
        } else {
            if (runs) id.binary.clear();  // the program of the process it named, not its own
            id.key.pid = socket > 0 ? socket : 0;
            for (const std::string* k : {&id.appID, &id.binary, &id.name}) {
                if (id.key.app = *k; !id.key.app.empty()) break;
            }
            if (id.key.app.empty()) id.key.app = "client-" + std::to_string(c.gid);
        }
    }
    c.identity = std::move(id);
    return *c.identity;
}

bool PipeWireAudioServer::Impl::isBridge(int32_t pid) {
    static const auto program = pipewireProgram();
    struct stat info {};
    if (!program || ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &info) != 0) return false;
    return info.st_dev == program->first && info.st_ino == program->second;
}

bool PipeWireAudioServer::Impl::connectedTo(int32_t pid, int32_t bridge) {
    const std::set<uint32_t> own = socketsOf(pid);
    if (own.empty()) return false;
    const std::set<uint32_t> theirs = socketsOf(bridge);
    if (theirs.empty()) return false;
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) return false;
    timeval wait{1, 0};
    ::setsockopt(diag, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    bool connected = false;
    for (uint32_t inode : own) {
        if (const uint32_t peer = peerOf(diag, inode); peer != 0 && theirs.count(peer)) {
            connected = true;
            break;
        }
    }
    ::close(diag);
    return connected;
}

ProcessKey PipeWireAudioServer::Impl::keyOf(const PwNode& n) const {
    if (const PwClient* c = clientOf(n)) return clientKey(*c);
    return {};
}

std::string PipeWireAudioServer::Impl::bundleID(const ProcessKey& key) const {
    std::string binary, name;
    bool seen = false;
    for (const auto& [gid, c] : clients) {
        const ClientIdentity& id = identityOf(*c);
        if (id.key != key) continue;
        seen = true;
        if (!id.appID.empty()) return id.appID;
        if (binary.empty()) binary = id.binary;
        if (name.empty()) name = id.name;
    }
    if (!seen) {  // its clients are gone: as it was known
        for (const auto& [id, e] : processEntries)
            if (e.key == key) return e.bundleID;
    }
    if (auto entry = desktopEntries.match(binary)) return entry->id;
    return binary.empty() ? name : binary;
}

std::string PipeWireAudioServer::Impl::displayName(const ProcessKey& key) const {
    std::string name, binary;
    bool seen = false;
    for (const auto& [gid, c] : clients) {
        const ClientIdentity& id = identityOf(*c);
        if (id.key != key) continue;
        seen = true;
        if (name.empty()) name = id.name;
        if (binary.empty()) binary = id.binary;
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
    const fs::path proc = "/proc/" + std::to_string(pid);
    if (std::string program = programOf(pid); !program.empty()) return program == binary;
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
