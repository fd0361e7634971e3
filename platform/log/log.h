#pragma once
// The system log: subsystem + category + level, lines to stderr, and an in-memory ring of this
// process's lines that the diagnostics report reads back. Never call it from an IO thread.

#include <cstddef>
#include <cstdarg>
#include <string>
#include <vector>

namespace quill::log {

inline constexpr const char* kSubsystem = "com.quillotone.app";

enum class Level { info, notice, error };  // notice is the "default" level
const char* toWord(Level level);            // "info", "default", "error"

struct Line {
    double time = 0;  // seconds since 1970
    Level level = Level::info;
    std::string subsystem;
    std::string category;
    std::string text;
};

class Logger {
public:
    explicit Logger(std::string category, std::string subsystem = kSubsystem);
    void info(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void notice(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void write(Level level, const std::string& text) const;
    const std::string& category() const { return category_; }
    const std::string& subsystem() const { return subsystem_; }
private:
    void writev(Level level, const char* format, va_list args) const;
    std::string subsystem_;
    std::string category_;
};

// This process's lines, oldest first, at most `capacity` kept.
class Store {
public:
    static Store& shared();
    std::vector<Line> lines() const;
    void append(Line line);
    void clear();
    // Whether lines also go to stderr (on by default; tests turn it off).
    void setEcho(bool echo);
    void setCapacity(size_t capacity);
private:
    Store() = default;
};

std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* format, va_list args);

}  // namespace quill::log
