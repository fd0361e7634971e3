#include "core/state/event_log.h"

#include "core/state/unicode_text.h"
#include "platform/dispatch/dispatch.h"

#include <unicode/gregocal.h>
#include <unicode/regex.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quill {

namespace EventKinds {

const std::vector<EventKind>& all() {
    static const std::vector<EventKind> kinds{EventKind::route, EventKind::device, EventKind::level, EventKind::error,
                                              EventKind::system};
    return kinds;
}

std::string_view toWord(EventKind kind) {
    switch (kind) {
        case EventKind::route: return "route";
        case EventKind::device: return "device";
        case EventKind::level: return "level";
        case EventKind::error: return "error";
        case EventKind::system: return "system";
    }
    return "system";
}

std::optional<EventKind> fromWord(std::string_view word) {
    for (EventKind kind : all()) {
        if (toWord(kind) == word) return kind;
    }
    return std::nullopt;
}

std::string_view title(EventKind kind) {
    switch (kind) {
        case EventKind::route: return "Routes";
        case EventKind::device: return "Devices";
        case EventKind::level: return "Levels";
        case EventKind::error: return "Errors";
        case EventKind::system: return "System";
    }
    return "System";
}

std::string tag(EventKind kind) {
    std::string word(toWord(kind));
    for (char& c : word) c = static_cast<char>(c - 'a' + 'A');
    return word;
}

}  // namespace EventKinds

namespace {

icu::UnicodeString fromUtf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// A name as a literal pattern: every ASCII character that is not a letter or digit is quoted.
icu::UnicodeString literalPattern(std::string_view name) {
    icu::UnicodeString source = fromUtf8(name);
    icu::UnicodeString out;
    for (int32_t i = 0; i < source.length(); i = source.moveIndex32(i, 1)) {
        UChar32 c = source.char32At(i);
        bool asciiAlnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (c < 0x80 && !asciiAlnum) out.append(static_cast<UChar>('\\'));
        out.append(c);
    }
    return out;
}

// A replacement used as literal text.
icu::UnicodeString literalTemplate(std::string_view text) {
    icu::UnicodeString source = fromUtf8(text);
    icu::UnicodeString out;
    for (int32_t i = 0; i < source.length(); ++i) {
        UChar c = source.charAt(i);
        if (c == '$' || c == '\\') out.append(static_cast<UChar>('\\'));
        out.append(c);
    }
    return out;
}

struct Rule {
    std::unique_ptr<icu::RegexPattern> pattern;
    icu::UnicodeString replacement;
};

std::optional<Rule> compile(const icu::UnicodeString& pattern, uint32_t flags, std::string_view replacement) {
    UParseError parseError;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, flags, parseError, status));
    if (U_FAILURE(status) || !compiled) return std::nullopt;
    return Rule{std::move(compiled), literalTemplate(replacement)};
}

// A message longer than this is cut before it is scrubbed (4 times what is kept).
constexpr size_t kScrubbedCharacters = 4 * EventLog::maxMessageLength;
constexpr size_t kScrubbedBytes = kScrubbedCharacters;  // fewer bytes cannot hold more characters

}  // namespace

// The compiled redaction rules, in the order they run.
class EventLog::Redactor {
public:
    explicit Redactor(const std::vector<std::string>& preparedNames) {
        // Home folders keep their tail: /Users/anna/Music becomes ~/Music. Linux homes live under /home.
        add(compile(u"/Users/[^/\\s]+", 0, "~"));
        add(compile(u"/home/[^/\\s]+", 0, "~"));
        add(compile(u"[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}", 0, addressPlaceholder));
        for (const std::string& name : preparedNames) {
            icu::UnicodeString pattern(u"(?<![\\p{L}\\p{N}])");
            pattern.append(literalPattern(name));
            pattern.append(u"(?![\\p{L}\\p{N}])");
            add(compile(pattern, UREGEX_CASE_INSENSITIVE, userPlaceholder));
        }
    }

    std::string apply(std::string_view text) const {
        icu::UnicodeString u = fromUtf8(text);
        for (const Rule& rule : rules_) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(u, status));
            if (U_FAILURE(status) || !matcher) continue;
            icu::UnicodeString replaced = matcher->replaceAll(rule.replacement, status);
            if (U_SUCCESS(status)) u = replaced;
        }
        std::string out;
        u.toUTF8String(out);
        return out;
    }

private:
    void add(std::optional<Rule> rule) {
        // A pattern that does not compile skips its step.
        if (rule) rules_.push_back(std::move(*rule));
    }
    std::vector<Rule> rules_;
};

EventLog::EventLog(int capacity, std::vector<std::string> redactedNames)
    : capacity_(std::max(capacity, 1)),
      redactedNames_(preparedNames(redactedNames)),
      redactor_(std::make_shared<Redactor>(redactedNames_)) {}

std::vector<std::string> EventLog::preparedNames(const std::vector<std::string>& names) {
    std::vector<std::pair<size_t, std::string>> kept;
    for (const std::string& raw : names) {
        std::string name = text::trimWhitespace(raw);
        size_t count = text::characterCount(name);
        if (count < 3) continue;
        bool seen = std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return k.second == name; });
        if (!seen) kept.emplace_back(count, std::move(name));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (auto& k : kept) out.push_back(std::move(k.second));
    return out;
}

std::vector<std::string> EventLog::systemNames() {
    std::string login;
    std::string full;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        if (found->pw_name != nullptr) login = found->pw_name;
        if (found->pw_gecos != nullptr) {
            // The first comma-separated field of the comment is the full name.
            std::string gecos = found->pw_gecos;
            full = gecos.substr(0, gecos.find(','));
        }
    }
    if (login.empty()) {
        if (const char* user = std::getenv("USER")) login = user;
    }
    return {login, full};
}

std::string EventLog::redact(std::string_view text, const std::vector<std::string>& names) {
    return Redactor(preparedNames(names)).apply(text);
}

const LoggedEvent& EventLog::append(EventKind kind, std::string_view message, double date) {
    // Matching e-mail addresses takes time quadratic in the length of a run of address characters, so
    // a huge message is cut well beyond what can be kept before it is scrubbed.
    std::string raw(message);
    bool cutEarly = false;
    if (raw.size() > kScrubbedBytes && text::characterCount(raw) > kScrubbedCharacters) {
        raw = text::prefixCharacters(raw, kScrubbedCharacters);
        cutEarly = true;
    }
    std::string body = redactor_->apply(raw);
    body = text::replaceAll(body, "\n", " ");
    while (body.find("  ") != std::string::npos) body = text::replaceAll(body, "  ", " ");
    body = text::trimSpacesAndTabs(body);
    if (text::characterCount(body) > maxMessageLength) {
        body = text::prefixCharacters(body, maxMessageLength - 1) + "…";
    } else if (cutEarly) {
        body += "…";
    }

    entries_.push_back(LoggedEvent{nextID_++, date, kind, std::move(body)});
    if (entries_.size() > static_cast<size_t>(capacity_)) {
        entries_.erase(entries_.begin(), entries_.end() - capacity_);
    }
    return entries_.back();
}

const LoggedEvent& EventLog::append(EventKind kind, std::string_view message) {
    return append(kind, message, dispatch::now());
}

std::optional<uint64_t> EventLog::lastID() const {
    if (entries_.empty()) return std::nullopt;
    return entries_.back().id;
}

std::vector<LoggedEvent> EventLog::filtered(const std::set<EventKind>& kinds, std::string_view search) const {
    std::string needle = text::trimSpacesAndTabs(search);
    std::vector<LoggedEvent> out;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (kinds.count(it->kind) == 0) continue;
        if (needle.empty() || text::containsIgnoringCase(it->message, needle, /*ignoreDiacritics=*/true) ||
            text::containsIgnoringCase(EventKinds::title(it->kind), needle)) {
            out.push_back(*it);
        }
    }
    return out;
}

std::string EventLog::time(double date, const std::optional<std::string>& timeZone) {
    std::unique_ptr<icu::TimeZone> zone(timeZone ? icu::TimeZone::createTimeZone(fromUtf8(*timeZone))
                                                 : icu::TimeZone::createDefault());
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(zone ? *zone : *icu::TimeZone::getGMT(), status);
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (U_SUCCESS(status)) {
        calendar.setTime(date * 1000.0, status);
        // A component that cannot be had counts as 0.
        auto field = [&](UCalendarDateFields f) {
            UErrorCode s = status;
            int32_t v = calendar.get(f, s);
            return U_SUCCESS(s) ? v : 0;
        };
        hour = field(UCAL_HOUR_OF_DAY);
        minute = field(UCAL_MINUTE);
        second = field(UCAL_SECOND);
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hour, minute, second);
    return buffer;
}

std::string EventLog::line(const LoggedEvent& event, const std::optional<std::string>& timeZone) {
    std::string tag = EventKinds::tag(event.kind);
    tag.resize(std::max<size_t>(tag.size(), 6), ' ');
    return time(event.date, timeZone) + "  " + tag + "  " + event.message;
}

std::string EventLog::text(std::vector<LoggedEvent> events, const std::optional<std::string>& timeZone) {
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::string out;
    for (const LoggedEvent& event : events) {
        out += line(event, timeZone);
        out += '\n';
    }
    return out;
}

}  // namespace quill
