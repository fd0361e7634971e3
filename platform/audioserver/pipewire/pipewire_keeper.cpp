// The default output we move on our own (the hold) is the desktop's, given back at any end of the program:
// at a quit by the engine itself, after a kill -9 or a crash by the keeper, a process of its own started at
// the first such move, which learns what to give back as it changes and acts once our end of its socket
// closes without a word that nothing is held (see keeper/default_keeper.cpp).
#include "platform/audioserver/pipewire/pipewire_graph.h"

#include "platform/log/log.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

extern char** environ;

namespace quill::hal {

namespace {

const log::Logger& logger() {
    static const log::Logger instance("pipewire");
    return instance;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Beside the program, else where the build put it.
std::string keeperPath() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto beside = self.parent_path() / "quillotone-keeper";
        if (::access(beside.c_str(), X_OK) == 0) return beside.string();
    }
#ifdef QUILL_KEEPER
    if (::access(QUILL_KEEPER, X_OK) == 0) return QUILL_KEEPER;
#endif
    return {};
}

// The keeper with its input on one end of a socket pair, in a session of its own (a signal to the
// program's terminal or group is not its end), with no signal blocked; our end, or -1 and why.
std::pair<int, pid_t> startKeeper(std::string& why) {
    const std::string path = keeperPath();
    if (path.empty()) {
        why = "quillotone-keeper is not beside the program";
        return {-1, 0};
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        why = std::strerror(errno);
        return {-1, 0};
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>("quillotone-keeper"), nullptr};
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (failed != 0) {
        ::close(ends[0]);
        why = std::strerror(failed);
        return {-1, 0};
    }
    return {ends[0], pid};
}

}  // namespace

void PipeWireAudioServer::Impl::tellKeeper(const std::string& before, const std::string& written) {
    // What goes back is what was in effect before our first write, or what someone else made it since our
    // last (the session manager's own choice for a new device, say).
    if (keeper.held.empty() || before != keeper.held) keeper.back = before;
    keeper.held = written;
    std::string message = "C\n";
    if (keeper.back.empty() || keeper.back == written) {
        keeper.held.clear();
        keeper.back.clear();
    } else {
        message = "H " + hex(keeper.held) + " " + hex(keeper.back) + "\n";
    }
    if (keeper.socket < 0) {
        if (keeper.held.empty() || keeper.failed) return;
        std::string why;
        std::tie(keeper.socket, keeper.pid) = startKeeper(why);
        if (keeper.socket < 0) {
            keeper.failed = true;
            logger().error("the keeper of the default output could not be started (%s): after a crash the default "
                           "output stays where the program put it",
                           why.c_str());
            return;
        }
    }
    if (::send(keeper.socket, message.data(), message.size(), MSG_NOSIGNAL) != ssize_t(message.size()))
        logger().error("the keeper of the default output does not listen (%s)", std::strerror(errno));
}

void PipeWireAudioServer::Impl::endKeeper() {
    if (keeper.socket < 0) return;
    // A quit: the engine has given the default back itself.
    (void)::send(keeper.socket, "C\n", 2, MSG_NOSIGNAL);
    ::close(keeper.socket);
    keeper.socket = -1;
    // It ends at once with nothing to do; not waited for longer than a moment.
    for (int i = 0; i < 50 && keeper.pid > 0; ++i) {
        const pid_t done = ::waitpid(keeper.pid, nullptr, WNOHANG);
        if (done == keeper.pid || (done < 0 && errno == ECHILD)) keeper.pid = 0;
        else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace quill::hal
