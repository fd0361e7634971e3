/*
 * Turns messages into scrubbed one-line records, holds them in a bounded list and formats them for
 * reading. The constructor compiles the home-folder and name patterns once, and append() runs each
 * message through them before flattening, cutting and storing it under a rising id. text() prints
 * in the order of that id, while filtered() walks the list backwards. Names and home folders are
 * matched in ICU's UTF-16 strings but e-mail addresses in UTF-8 bytes, so the text is converted
 * between the steps.
 */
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

// The shift from 'a' to 'A' suits only the letters a to z, which is all toWord() returns: 'r'
// (114) becomes 'R' (82).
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
        // Without the backslash the dot in "j.doe" would match any character. Letters and digits
        // must stay bare, because a backslash in front of one can give it a meaning of its own, as
        // in \d.
        if (c < 0x80 && !asciiAlnum) out.append(static_cast<UChar>('\\'));
        out.append(c);
    }
    return out;
}

// A replacement used as literal text.
icu::UnicodeString literalTemplate(std::string_view text) {
    // In an ICU replacement "$" starts a group reference and a backslash quotes the next
    // character, so both are escaped. Walking by UTF-16 unit is enough, as no half of a surrogate
    // pair equals either.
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

// E-mail addresses as "[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}" finds them, leftmost first, in
// one pass: a backtracking matcher takes time quadratic in a long run of address characters. Every
// character of the class is ASCII, so the UTF-8 bytes are scanned directly.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDomainChar(char c) { return isAlpha(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }
bool isLocalChar(char c) { return isDomainChar(c) || c == '_' || c == '%' || c == '+'; }

std::string replaceAddresses(std::string_view text, std::string_view placeholder) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t copied = 0;
    size_t i = 0;
    while (i < n) {
        if (!isLocalChar(text[i])) {
            ++i;
            continue;
        }
        // A match starting anywhere in this run needs the whole run as its local part, then "@".
        const size_t start = i;
        size_t at = i;
        while (at < n && isLocalChar(text[at])) ++at;
        if (at >= n || text[at] != '@') {
            i = at;
            continue;
        }
        size_t domainEnd = at + 1;
        while (domainEnd < n && isDomainChar(text[domainEnd])) ++domainEnd;
        // The greedy domain gives back characters until a dot followed by two letters is found.
        size_t dot = std::string_view::npos;
        for (size_t k = domainEnd; k-- > at + 2;) {
            if (k + 2 < domainEnd && text[k] == '.' && isAlpha(text[k + 1]) && isAlpha(text[k + 2])) {
                dot = k;
                break;
            }
        }
        if (dot == std::string_view::npos) {
            i = at + 1;
            continue;
        }
        size_t end = dot + 1;
        while (end < domainEnd && isAlpha(text[end])) ++end;
        out.append(text.substr(copied, start - copied));
        out.append(placeholder);
        copied = end;
        i = end;
    }
    out.append(text.substr(copied));
    return out;
}

// Line feeds become spaces and every run of spaces one space.
std::string flattened(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The line feed is turned first so that it joins a neighbouring run of spaces. One leading
        // or trailing space can remain, which append() trims.
        if (c == '\n') c = ' ';
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    return out;
}

}  // namespace

// The compiled redaction rules, in the order they run.
class EventLog::Redactor {
public:
    // Expects names as preparedNames() returns them, longest first: with "Anna" ahead of "Anna
    // Smith", the text "Anna Smith" would end as "‹user› Smith".
    explicit Redactor(const std::vector<std::string>& preparedNames) {
        // Home folders keep their tail: /Users/anna/Music becomes ~/Music. Linux homes live under /home.
        add(homes_, compile(u"/Users/[^/\\s]+", 0, "~"));
        add(homes_, compile(u"/home/[^/\\s]+", 0, "~"));
        for (const std::string& name : preparedNames) {
            // The look-arounds refuse a letter or digit of any script on either side, so "Ann" is
            // not replaced inside "Annex".
            icu::UnicodeString pattern(u"(?<![\\p{L}\\p{N}])");
            pattern.append(literalPattern(name));
            pattern.append(u"(?![\\p{L}\\p{N}])");
            add(names_, compile(pattern, UREGEX_CASE_INSENSITIVE, userPlaceholder));
        }
    }

    // Home folders, then e-mail addresses, then names.
    std::string apply(std::string_view text) const {
        std::string withoutAddresses = replaceAddresses(toUtf8(replaced(fromUtf8(text), homes_)), addressPlaceholder);
        return toUtf8(replaced(fromUtf8(withoutAddresses), names_));
    }

private:
    static void add(std::vector<Rule>& rules, std::optional<Rule> rule) {
        // A pattern that does not compile skips its step.
        if (rule) rules.push_back(std::move(*rule));
    }

    // Each rule works on the result of the one before. The matcher refers to u without copying it,
    // so u is assigned only after replaceAll() has built its separate result; a rule that fails
    // leaves u as it was.
    static icu::UnicodeString replaced(icu::UnicodeString u, const std::vector<Rule>& rules) {
        for (const Rule& rule : rules) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(u, status));
            if (U_FAILURE(status) || !matcher) continue;
            icu::UnicodeString result = matcher->replaceAll(rule.replacement, status);
            if (U_SUCCESS(status)) u = result;
        }
        return u;
    }

    static std::string toUtf8(const icu::UnicodeString& u) {
        std::string out;
        u.toUTF8String(out);
        return out;
    }

    std::vector<Rule> homes_;
    std::vector<Rule> names_;
};

// A capacity of 0 or less becomes 1, so append() has an entry to return after trimming. Members
// are initialised in the order the class declares them, so redactedNames_ must stay declared ahead
// of redactor_, which is built from it.
EventLog::EventLog(int capacity, std::vector<std::string> redactedNames)
    : capacity_(std::max(capacity, 1)),
      redactedNames_(preparedNames(redactedNames)),
      redactor_(std::make_shared<Redactor>(redactedNames_)) {}

// {" Anna ", "Al", "Anna", "Anna Smith"} gives {"Anna Smith", "Anna"}. Duplicates are compared
// with case, so "anna" would be kept as well.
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
    // getpwuid_r() also returns 0 when the user has no entry, leaving found null, so both are
    // tested. The strings it yields point into buffer and are copied out while that exists.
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

// The returned reference points into entries_, so it holds only until the next append() or
// removeAll().
const LoggedEvent& EventLog::append(EventKind kind, std::string_view message, double date) {
    // Scrubbed whole before anything is cut, so nothing private survives across the cut.
    std::string body = text::trimSpacesAndTabs(flattened(redactor_->apply(message)));
    // A body of 350 characters keeps its first 299 and gains the ellipsis, which makes exactly
    // 300.
    if (text::characterCount(body) > maxMessageLength) body = text::prefixCharacters(body, maxMessageLength - 1) + "…";

    // Ids start at 1 and are not reset by removeAll(), so a later event has the higher id even
    // across a clear.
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

// An empty set of kinds selects nothing, while blank search text matches every event of the given
// kinds. The results are copies, so they outlast later changes to the log.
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

// 3661 in GMT gives "01:01:01". ICU does not fail on an unknown zone name but hands back a zone
// that behaves as GMT; if the calendar itself fails, the result is "00:00:00".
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
    // Six is the length of the longest words, "DEVICE" and "SYSTEM"; shorter ones are padded so
    // messages line up.
    tag.resize(std::max<size_t>(tag.size(), 6), ' ');
    // Names in messages come from devices and applications: a carriage return or an escape sequence
    // among them must not act on the terminal or the clipboard's reader.
    return time(event.date, timeZone) + "  " + tag + "  " + text::visibleControls(event.message);
}

std::string EventLog::text(std::vector<LoggedEvent> events, const std::optional<std::string>& timeZone) {
    // Sorts its own copy, oldest first, so the newest-first list from filtered() can be passed
    // directly.
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::string out;
    for (const LoggedEvent& event : events) {
        out += line(event, timeZone);
        out += '\n';
    }
    return out;
}

}  // namespace quill
