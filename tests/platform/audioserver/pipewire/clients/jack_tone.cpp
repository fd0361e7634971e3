// A JACK application for the PipeWire tests, run through `pw-jack`: a client (named after this program,
// or --name NAME) with two output ports, output1 playing a 240 Hz sine and output2 one at 720 Hz, both at
// peak 0.2. It connects output1 and output2 to the input ports named on its command line, in that order
// (none named: it stays unlinked), and runs until SIGTERM or SIGINT. SIGUSR1 makes its process callback
// block until the client is killed: a stalled client in the graph.
//
// libjack is loaded at run time: pw-jack points the loader at PipeWire's, so no JACK package is needed
// to build this, and the few calls made are declared here.
#include <atomic>
#include <cmath>
#include <numbers>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Client;
struct Port;
using Frames = uint32_t;
using ProcessCallback = int (*)(Frames, void*);
constexpr unsigned long kPortIsOutput = 0x2;
constexpr int kNoStartServer = 0x01;
constexpr const char* kAudioType = "32 bit float mono audio";

struct Jack {
    Client* (*clientOpen)(const char*, int, int*, ...);
    int (*clientClose)(Client*);
    int (*setProcessCallback)(Client*, ProcessCallback, void*);
    Port* (*portRegister)(Client*, const char*, const char*, unsigned long, unsigned long);
    void* (*portGetBuffer)(Port*, Frames);
    const char* (*portName)(const Port*);
    int (*activate)(Client*);
    int (*connect)(Client*, const char*, const char*);
    Frames (*sampleRate)(Client*);
};

template <typename F>
bool find(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    if (function == nullptr) std::fprintf(stderr, "jack_tone: libjack has no %s\n", name);
    return function != nullptr;
}

struct Tone {
    Port* ports[2] = {nullptr, nullptr};
    double phase[2] = {0, 0};
    double step[2] = {0, 0};  // cycles per frame
    Jack* jack = nullptr;
};

std::atomic<bool> stall{false};

int process(Frames frames, void* data) {
    auto& tone = *static_cast<Tone*>(data);
    // Blocks the cycle for good, as a hung application does; a timed sleep, not a spin, so that a
    // real-time limit of CPU time does not end it.
    while (stall.load(std::memory_order_relaxed)) {
        timespec second{1, 0};
        nanosleep(&second, nullptr);
    }
    for (int p = 0; p < 2; ++p) {
        auto* out = static_cast<float*>(tone.jack->portGetBuffer(tone.ports[p], frames));
        if (out == nullptr) continue;
        for (Frames i = 0; i < frames; ++i) {
            out[i] = float(0.2 * std::sin(2 * std::numbers::pi * tone.phase[p]));
            tone.phase[p] += tone.step[p];
            if (tone.phase[p] >= 1) tone.phase[p] -= 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The signals are waited for, in every thread the client starts too, so that none ends it half set up.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::string name = argv[0];
    if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    std::vector<std::string> targets;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--name") == 0 && i + 1 < argc) {
            name = argv[++i];
        } else {
            targets.emplace_back(argv[i]);
        }
    }
    if (targets.size() > 2) {
        std::fprintf(stderr, "usage: jack_tone [--name NAME] [OUTPUT1-TARGET [OUTPUT2-TARGET]]\n");
        return 2;
    }

    void* library = dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "jack_tone: %s (run it through pw-jack)\n", dlerror());
        return 1;
    }
    Jack jack{};
    if (!find(library, "jack_client_open", jack.clientOpen) || !find(library, "jack_client_close", jack.clientClose) ||
        !find(library, "jack_set_process_callback", jack.setProcessCallback) ||
        !find(library, "jack_port_register", jack.portRegister) ||
        !find(library, "jack_port_get_buffer", jack.portGetBuffer) || !find(library, "jack_port_name", jack.portName) ||
        !find(library, "jack_activate", jack.activate) || !find(library, "jack_connect", jack.connect) ||
        !find(library, "jack_get_sample_rate", jack.sampleRate))
        return 1;

    int status = 0;
    Client* client = jack.clientOpen(name.c_str(), kNoStartServer, &status);
    if (client == nullptr) {
        std::fprintf(stderr, "jack_tone: no JACK server (status 0x%x)\n", status);
        return 1;
    }
    Tone tone;
    tone.jack = &jack;
    const double rate = jack.sampleRate(client);
    tone.step[0] = 240 / rate;
    tone.step[1] = 720 / rate;
    tone.ports[0] = jack.portRegister(client, "output1", kAudioType, kPortIsOutput, 0);
    tone.ports[1] = jack.portRegister(client, "output2", kAudioType, kPortIsOutput, 0);
    if (tone.ports[0] == nullptr || tone.ports[1] == nullptr) {
        std::fprintf(stderr, "jack_tone: cannot register the output ports\n");
        return 1;
    }
    jack.setProcessCallback(client, process, &tone);

    if (jack.activate(client) != 0) {
        std::fprintf(stderr, "jack_tone: cannot activate the client\n");
        return 1;
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        if (int rc = jack.connect(client, jack.portName(tone.ports[i]), targets[i].c_str()); rc != 0) {
            std::fprintf(stderr, "jack_tone: cannot connect %s to %s (%d)\n", jack.portName(tone.ports[i]),
                         targets[i].c_str(), rc);
            return 1;
        }
    }
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) continue;
        if (signal == SIGUSR1) {
            stall.store(true, std::memory_order_relaxed);
            continue;
        }
        break;
    }
    // A stalled callback never returns: closing, or the library's own clean-up at exit, would wait on it.
    if (stall.load()) _exit(0);
    jack.clientClose(client);
    return 0;
}
