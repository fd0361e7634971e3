/*
 * Holds the process-wide audio server behind a mutex and converts channel counts to and from
 * stream-configuration bytes. sharedServer() hands out a copy that keeps the server alive, while
 * server() returns a bare reference and aborts when none is installed. The conversions touch no
 * shared state.
 */
#include "platform/audioserver/audio_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quill::hal {

namespace {
std::mutex serverMutex;
std::shared_ptr<AudioServer> installed;
}  // namespace

void install(std::shared_ptr<AudioServer> s) {
    std::lock_guard lock(serverMutex);
    installed = std::move(s);
}

std::shared_ptr<AudioServer> sharedServer() {
    std::lock_guard lock(serverMutex);
    return installed;
}

void leaveWithin(double seconds) {
    // Runs on a local copy with the lock already released, so a slow server does not block
    // install().
    if (auto s = sharedServer()) s->leaveWithin(seconds);
}

AudioServer& server() {
    AudioServer* s;
    {
        std::lock_guard lock(serverMutex);
        s = installed.get();
    }
    if (s == nullptr) {
        std::fprintf(stderr, "quillotone: no audio server installed\n");
        std::abort();
    }
    return *s;
}

std::vector<uint8_t> encodeStreamConfiguration(const std::vector<uint32_t>& channelsPerBuffer) {
    // Channel counts {2, 6} take 8 + 2 * 16 = 40 bytes; the zero fill also covers the padding at
    // bytes 4 to 7.
    std::vector<uint8_t> bytes(8 + channelsPerBuffer.size() * sizeof(AudioBuffer), 0);
    uint32_t count = static_cast<uint32_t>(channelsPerBuffer.size());
    std::memcpy(bytes.data(), &count, 4);
    for (size_t i = 0; i < channelsPerBuffer.size(); ++i) {
        AudioBuffer b{channelsPerBuffer[i], 0, nullptr};
        std::memcpy(bytes.data() + 8 + i * sizeof(AudioBuffer), &b, sizeof b);
    }
    return bytes;
}

std::vector<uint32_t> decodeStreamConfiguration(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size < 8) return {};
    uint32_t count = 0;
    std::memcpy(&count, bytes, 4);
    // Checked before allocating: 40 bytes hold two records, so a count of 3 gives an empty result.
    if ((size - 8) / sizeof(AudioBuffer) < count) return {};
    std::vector<uint32_t> out(count);
    for (uint32_t i = 0; i < count; ++i) {
        AudioBuffer b;
        std::memcpy(&b, bytes + 8 + size_t(i) * sizeof(AudioBuffer), sizeof b);
        out[i] = b.numberChannels;
    }
    return out;
}

}  // namespace quill::hal
