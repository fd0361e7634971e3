#pragma once
// The events log: the engine's short, human-readable record of what the router did. In memory only,
// newest 500 kept, every message scrubbed of the user's names, home folders and e-mail addresses
// before it is stored, because the text is shown, copied and written into diagnostics.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

enum class EventKind { route, device, level, error, system };

namespace EventKinds {
const std::vector<EventKind>& all();
std::string_view toWord(EventKind kind);   // "route", "device", ...
std::optional<EventKind> fromWord(std::string_view word);  // exact words only
std::string_view title(EventKind kind);    // "Routes", "Devices", ...
std::string tag(EventKind kind);           // the word in upper case
}  // namespace EventKinds

struct LoggedEvent {
    uint64_t id = 0;
    double date = 0;  // seconds since 1970 UTC
    EventKind kind = EventKind::system;
    std::string message;
    bool operator==(const LoggedEvent&) const = default;
};

class EventLog {
public:
    static constexpr int defaultCapacity = 500;
    static constexpr size_t maxMessageLength = 300;  // user-perceived characters
    static constexpr std::string_view userPlaceholder = "‹user›";
    static constexpr std::string_view addressPlaceholder = "‹address›";

    // `redactedNames` are scrubbed from every message (names shorter than 3 characters are ignored).
    explicit EventLog(int capacity = defaultCapacity, std::vector<std::string> redactedNames = {});

    // The user's login name, then the full name, as the system reports them.
    static std::vector<std::string> systemNames();

    // Stores one event (redacted, flattened to one line, cut to 300 characters) and returns it.
    const LoggedEvent& append(EventKind kind, std::string_view message, double date);
    // The same, dated with the dispatch wall clock.
    const LoggedEvent& append(EventKind kind, std::string_view message);

    static std::string redact(std::string_view text, const std::vector<std::string>& names);
    // Names as the log uses them: trimmed, at least 3 characters, no duplicates, longest first.
    static std::vector<std::string> preparedNames(const std::vector<std::string>& names);

    void removeAll() { entries_.clear(); }
    std::optional<uint64_t> lastID() const;
    // Events of the given kinds whose message (ignoring case and diacritics) or kind title (ignoring
    // case) contains the trimmed text; newest first.
    std::vector<LoggedEvent> filtered(const std::set<EventKind>& kinds, std::string_view text) const;

    // Formatting; `timeZone` is an IANA zone name, the current zone when absent. Lines show control
    // characters of the message as visible escapes (text::visibleControls).
    static std::string time(double date, const std::optional<std::string>& timeZone = std::nullopt);
    static std::string line(const LoggedEvent& event, const std::optional<std::string>& timeZone = std::nullopt);
    static std::string text(std::vector<LoggedEvent> events, const std::optional<std::string>& timeZone = std::nullopt);

    int capacity() const { return capacity_; }
    const std::vector<LoggedEvent>& entries() const { return entries_; }
    const std::vector<std::string>& redactedNames() const { return redactedNames_; }

private:
    class Redactor;
    int capacity_;
    std::vector<LoggedEvent> entries_;
    std::vector<std::string> redactedNames_;
    std::shared_ptr<const Redactor> redactor_;  // compiled once; immutable, shared by copies
    uint64_t nextID_ = 1;
};

}  // namespace quill
