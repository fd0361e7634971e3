/*
 * Formats log lines, stamps them with the time and keeps the newest in memory. The printf-style
 * methods pass through writev and vformat to write, which builds a Line for Store::append. Store
 * has no fields of its own: its methods share one State and hold its mutex while they use it, so
 * lines from several threads are printed and queued in the same order.
 */
#include "platform/log/log.h"

#include "platform/log/printable.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

namespace quill::log {

namespace {
constexpr size_t kEchoLimit = 2000;  // characters of a line shown on the terminal; the ring keeps all
struct State {
    std::mutex mutex;
    std::deque<Line> lines;
    size_t capacity = 4000;
    bool echo = true;
};
// Made on first use, so a line logged while other static objects are being built finds it ready.
State& state() {
    static State s;
    return s;
}
}  // namespace

const char* toWord(Level level) {
    switch (level) {
        case Level::info: return "info";
        case Level::notice: return "default";
        case Level::error: return "error";
    }
    // Reached only by a value outside the enum.
    return "info";
}

std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // Formatting uses up a va_list, so the measuring pass works on a copy and the real one is left
    // for the second pass.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    // The count excludes the closing null, which lands on the string's own: 42 with "%d" measures
    // 2, and 3 bytes are offered.
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = vformat(fmt, args);
    va_end(args);
    return s;
}

Logger::Logger(std::string category, std::string subsystem)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::writev(Level level, const char* fmt, va_list args) const { write(level, vformat(fmt, args)); }

// Variable arguments cannot be passed on as they are, so each level needs its own body that wraps
// them in a va_list.
#define QUILL_LOG_LEVEL(name, level)                 \
    void Logger::name(const char* fmt, ...) const {  \
        va_list args;                                \
        va_start(args, fmt);                         \
        writev(level, fmt, args);                    \
        va_end(args);                                \
    }
QUILL_LOG_LEVEL(info, Level::info)
QUILL_LOG_LEVEL(notice, Level::notice)
QUILL_LOG_LEVEL(error, Level::error)
#undef QUILL_LOG_LEVEL

void Logger::write(Level level, const std::string& text) const {
    using namespace std::chrono;
    Line line{duration<double>(system_clock::now().time_since_epoch()).count(), level, subsystem_, category_, text};
    Store::shared().append(std::move(line));
}

Store& Store::shared() {
    static Store store;
    return store;
}

void Store::append(Line line) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.echo) {
        std::time_t secs = static_cast<std::time_t>(line.time);
        std::tm tm{};
        localtime_r(&secs, &tm);
        // Lines carry names from outside; on the terminal they are shown, never acted on.
        std::fprintf(stderr, "%02d:%02d:%02d %s[%s] %s: %s\n", tm.tm_hour, tm.tm_min, tm.tm_sec,
                     line.subsystem.c_str(), line.category.c_str(), toWord(line.level),
                     printable(line.text, kEchoLimit).c_str());
    }
    // The move empties the line, so the echo has to come first. The queue gets the raw text,
    // neither escaped nor cut.
    s.lines.push_back(std::move(line));
    while (s.lines.size() > s.capacity) s.lines.pop_front();
}

std::vector<Line> Store::lines() const {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Copies under the lock, so the caller can read the result while others go on logging.
    return {s.lines.begin(), s.lines.end()};
}

void Store::clear() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.lines.clear();
}

void Store::setEcho(bool echo) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.echo = echo;
}

// A smaller capacity drops the oldest lines at once; 0 keeps none.
void Store::setCapacity(size_t capacity) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.capacity = capacity;
    while (s.lines.size() > s.capacity) s.lines.pop_front();
}

}  // namespace quill::log
