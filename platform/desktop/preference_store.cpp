/*
 * Stores preferences as JSON values by key, either in memory alone or mirrored to a file. Typed
 * reads go through value() and give nothing when the type differs; set() goes through store() and
 * then tells the observers. The file store loads once, at construction, and rewrites the whole
 * file after each change. A file it cannot read must be moved aside before anything is saved in
 * its place; until then changes live in memory and saveProblem_ says why. Preferences::standard()
 * hands out the installed store, or creates the file store on first use.
 */
#include "platform/desktop/preference_store.h"

#include "platform/files/aside_file.h"
#include "platform/files/atomic_file.h"
#include "platform/files/bounded_file.h"
#include "platform/log/log.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

namespace quill::desktop {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const log::Logger& logger() {
    static const log::Logger l("preferences");
    return l;
}

// fromFile recurses once per level, so this limit on parsing also bounds its stack.
constexpr int maxDepth = 64;
constexpr std::uintmax_t maxFileBytes = 32u << 20;
// JSON text has no binary type, so data is written as an object with this single key and base64
// text as its value.
constexpr std::string_view dataKey = "$data";
constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and writes them as four 6-bit characters, with '=' for absent
// bytes. The two bytes 4D 61 give n = 0x4D6100 and the text "TWE=".
std::string base64(const PreferenceData& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= bytes[i + 2];
        out += base64Alphabet[(n >> 18) & 63];
        out += base64Alphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? base64Alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? base64Alphabet[n & 63] : '=';
    }
    return out;
}

// Strict inverse of base64(): line breaks, foreign characters and lengths not divisible by four
// are refused. Empty text gives empty data.
std::optional<PreferenceData> unbase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    PreferenceData out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t n = 0;
        int padding = 0;
        for (size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            int v;
            if (c >= 'A' && c <= 'Z') v = c - 'A';
            else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
            else if (c >= '0' && c <= '9') v = c - '0' + 52;
            else if (c == '+') v = 62;
            else if (c == '/') v = 63;
            else if (c == '=' && i + 4 == text.size() && j >= 2) { v = 0; ++padding; }
            else return std::nullopt;
            // After the first '=' only another '=' may follow, so "TW=E" is refused.
            if (padding > 0 && c != '=') return std::nullopt;
            n = (n << 6) | uint32_t(v);
        }
        out.push_back(uint8_t(n >> 16));
        // Each '=' stands for one byte fewer: "TWE=" has one and yields two bytes, "TQ==" has two
        // and yields one.
        if (padding < 2) out.push_back(uint8_t(n >> 8));
        if (padding < 1) out.push_back(uint8_t(n));
    }
    return out;
}

// Turns a value into plain JSON that fromFile() can turn back, recursing through objects and
// arrays.
json toFile(const json& value) {
    if (value.is_binary()) return json{{std::string(dataKey), base64(value.get_binary())}};
    if (value.is_object()) {
        json out = json::object();
        // A key that starts with '$' gets one more, so a dictionary's own "$data" is written as
        // "$$data" and is not taken for wrapped bytes when read back.
        for (const auto& [k, v] : value.items()) out[k.starts_with('$') ? "$" + k : k] = toFile(v);
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const auto& v : value) out.push_back(toFile(v));
        return out;
    }
    return value;
}

// Undoes toFile(). One bad part anywhere inside makes the entire value fail, so a caller never
// gets a dictionary or array with pieces missing.
std::optional<json> fromFile(const json& value) {
    if (value.is_object()) {
        // Only an object with this key and no other is data; with a second key beside it, it is
        // read as an ordinary dictionary.
        if (value.size() == 1 && value.contains(dataKey)) {
            const json& text = value[std::string(dataKey)];
            if (!text.is_string()) return std::nullopt;
            auto bytes = unbase64(text.get_ref<const std::string&>());
            if (!bytes) return std::nullopt;
            return json::binary(std::move(*bytes));
        }
        json out = json::object();
        for (const auto& [k, v] : value.items()) {
            auto inner = fromFile(v);
            if (!inner) return std::nullopt;
            out[k.starts_with("$$") ? k.substr(1) : k] = std::move(*inner);
        }
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const auto& v : value) {
            auto inner = fromFile(v);
            if (!inner) return std::nullopt;
            out.push_back(std::move(*inner));
        }
        return out;
    }
    return value;
}

// Does not follow links, so a dangling link counts as something. So does a path whose status
// cannot be read: only a definite "not found" gives false.
bool somethingAt(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

}  // namespace

// MARK: typed reads

void PreferenceStore::set(const std::string& key, PreferenceValue value) {
    store(key, std::move(value));
    // Observers are copied under the lock and called after it is released, so one may call
    // observe(), unobserve() or set() without deadlock. They run on the caller's thread, even when
    // the stored value did not change, and one removed after the copy was made can still get this
    // call.
    std::vector<Observer> observers;
    {
        std::lock_guard lock(observersMutex_);
        for (const auto& [token, observer] : observers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer(key);
}

std::optional<bool> PreferenceStore::boolValue(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<double> PreferenceStore::number(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

// Accepts floating-point numbers that hold a whole value: 3.0 gives 3, while 3.5 gives nothing.
std::optional<int64_t> PreferenceStore::integer(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_number()) return std::nullopt;
    if (v->is_number_integer()) {
        // Above the int64_t maximum, the conversion would turn the value negative.
        if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return v->get<int64_t>();
    }
    double d = v->get<double>();
    // The bound lies just under 2^63 (about 9.223e18), beyond which the cast would be undefined.
    // isfinite comes first to turn away NaN and infinity.
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(d);
}

std::optional<std::string> PreferenceStore::string(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<PreferenceValue> PreferenceStore::array(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_array()) return std::nullopt;
    return v;
}

std::optional<PreferenceValue> PreferenceStore::dictionary(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_object()) return std::nullopt;
    return v;
}

std::optional<PreferenceData> PreferenceStore::data(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_binary()) return std::nullopt;
    return PreferenceData(v->get_binary().begin(), v->get_binary().end());
}

// All or nothing: a single element that is not a string refuses the array. An empty array gives an
// empty list, not an absent one.
std::optional<std::vector<std::string>> PreferenceStore::strings(std::string_view key) const {
    auto v = array(key);
    if (!v) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& element : *v) {
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

// The token is the only handle for unobserve(). Tokens count upwards, so a removed observer's
// token is not handed to the next one.
int PreferenceStore::observe(Observer observer) {
    std::lock_guard lock(observersMutex_);
    int token = nextToken_++;
    observers_[token] = std::move(observer);
    return token;
}

void PreferenceStore::unobserve(int token) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(token);
}

// MARK: in memory

std::optional<PreferenceValue> MemoryPreferenceStore::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void MemoryPreferenceStore::store(const std::string& key, PreferenceValue value) {
    std::lock_guard lock(mutex_);
    // Counts every call, including one that stores an equal value or removes an absent key.
    ++writes_;
    // Null means remove, as in the file store, so a stored null is never found by value().
    if (value.is_null()) values_.erase(key);
    else values_[key] = std::move(value);
}

int MemoryPreferenceStore::writeCount() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::map<std::string, PreferenceValue> MemoryPreferenceStore::values() const {
    std::lock_guard lock(mutex_);
    return {values_.begin(), values_.end()};
}

// MARK: file

FilePreferenceStore::FilePreferenceStore(fs::path path) : path_(std::move(path)) {
    // Saves cut short by a kill leave their temporary files behind; nothing else removes them.
    int removed = AtomicFile::removeLeftovers(path_);
    // When the path leads elsewhere, the real file's leftovers are cleared too; the comparison
    // avoids a second pass over the same place.
    if (const fs::path target = AtomicFile::resolvedTarget(path_); target != path_) removed += AtomicFile::removeLeftovers(target);
    if (removed > 0) logger().notice("removed %d temporary files left by interrupted saves", removed);
    // Runs without the mutex, since no other thread can know the object during construction.
    load();
}

fs::path FilePreferenceStore::defaultPath() {
    fs::path config;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules require. Without a usable HOME
    // either, the path is relative to the working directory.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        config = fs::path(home) / ".config";
    } else {
        config = ".config";
    }
    return config / "Quillotone" / "preferences.json";
}

fs::path FilePreferenceStore::unreadablePath(const fs::path& path) { return AsideFile::latestName(path); }

std::string FilePreferenceStore::encode(const std::map<std::string, PreferenceValue, std::less<>>& values) {
    // Top-level keys are written unescaped and decode() reads them the same way. Neither passes
    // the root itself through toFile() or fromFile(), so a preference named "$data" stays an
    // ordinary key.
    json root = json::object();
    for (const auto& [k, v] : values) root[k] = toFile(v);
    // Values hold outside strings (device and application identifiers): what is not UTF-8 is written as
    // U+FFFD rather than failing the save.
    return root.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<std::map<std::string, PreferenceValue, std::less<>>> FilePreferenceStore::decode(std::string_view text) {
    json root;
    try {
        root = json::parse(text, [](int depth, json::parse_event_t, json&) {
            // Throwing ends the parse at once; the handler below turns it into an absent result
            // like any syntax error.
            if (depth > maxDepth) throw std::runtime_error("nested too deeply");
            return true;
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // An absent result makes load() set the file aside, whereas an empty object is a valid file
    // without preferences.
    if (!root.is_object()) return std::nullopt;
    std::map<std::string, PreferenceValue, std::less<>> values;
    for (const auto& [k, v] : root.items()) {
        // One value that cannot be decoded costs only its own key.
        if (auto decoded = fromFile(v)) values[k] = std::move(*decoded);
    }
    return values;
}

void FilePreferenceStore::load() {
    // On a first run there is nothing to read, and the file appears with the first save.
    if (!somethingAt(path_)) return;
    // Only a file of ours is read or set aside; anything else stays where it is, untouched.
    if (AtomicFile::Outcome target = AtomicFile::checkTarget(path_); !target) {
        // While this is false save() returns at once, so a target that was refused is never
        // written.
        writable_ = false;
        saveProblem_ = path_.string() + " " + target.problem;
        logger().error("preferences file %s; it is left as it is and changes stay in memory this run",
                       saveProblem_->c_str());
        return;
    }
    // Never blocks, and reads only a regular file of bounded size: anything else is moved aside below.
    const FileBytes read = readBoundedFile(path_, maxFileBytes);
    if (!read.bytes) logger().error("preferences file %s", read.reason().c_str());
    const std::optional<std::string>& text = read.bytes;
    // Unreadable bytes and text that does not decode both fall through to the move below.
    if (text) {
        if (auto decoded = decode(*text)) {
            values_ = std::move(*decoded);
            return;
        }
    }
    // Keep what is there for the user to recover: move it aside, never write over it.
    const AsideFile::Outcome moved = AsideFile::moveAside(path_, static_cast<double>(std::time(nullptr)));
    if (moved) {
        logger().error("preferences file is not readable; moved aside to %s", moved.kept.filename().c_str());
        return;
    }
    // The move is still owed: save() checks due() and tries it again before writing.
    beforeSave_.move();
    saveProblem_ = asideProblem(moved.problem);
    logger().error("preferences file %s is not readable, and it %s; it is left as it is, nothing is saved over it until "
                   "it can be set aside, and changes stay in memory",
                   path_.c_str(), moved.problem.c_str());
}

// load() and save() share this wording so that save() sees the same failure as unchanged and does
// not log it again.
std::string FilePreferenceStore::asideProblem(const std::string& problem) const {
    return path_.string() + " cannot be read and " + problem;
}

std::optional<PreferenceValue> FilePreferenceStore::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

// Calls that change nothing return before save(), so they cost no disk write. The mutex is held
// through the save, which keeps writes in the order of the changes.
void FilePreferenceStore::store(const std::string& key, PreferenceValue value) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (value.is_null()) {
        if (it == values_.end()) return;
        values_.erase(it);
    } else {
        // JSON numbers compare by value across types, so storing 1.0 over 1 counts as no change.
        if (it != values_.end() && it->second == value) return;
        values_[key] = std::move(value);
    }
    save();
}

// Expects mutex_ to be held by the caller. Failure is recorded, not thrown, and the values stay in
// memory for the next attempt.
void FilePreferenceStore::save() {
    if (!writable_) return;
    std::optional<std::string> problem;
    if (beforeSave_.due()) {
        const AsideFile::Outcome moved = beforeSave_.keep(path_, static_cast<double>(std::time(nullptr)));
        if (moved) logger().notice("preferences file %s moved aside to %s", path_.c_str(), moved.kept.filename().c_str());
        else problem = asideProblem(moved.problem);
    }
    // Skipped while the old file could not be set aside, because writing now would replace what
    // the user may want to recover.
    if (!problem) {
        std::error_code error;
        // The error is not examined here: if the folder could not be made, the write fails and
        // reports the problem.
        fs::create_directories(path_.parent_path(), error);
        const AtomicFile::Outcome outcome = AtomicFile::write(path_, encode(values_));
        if (!outcome) problem = path_.string() + " " + outcome.problem;
    }
    // Covers the usual case too: success after success compares two absent values and logs
    // nothing.
    if (problem == saveProblem_) return;
    // One line when saving starts failing, fails otherwise, or works again; not one per retry.
    if (problem) logger().error("preferences not saved: %s; the values are kept in memory", problem->c_str());
    else logger().notice("preferences saved again to %s", path_.c_str());
    saveProblem_ = std::move(problem);
}

std::optional<std::string> FilePreferenceStore::saveProblem() const {
    std::lock_guard lock(mutex_);
    return saveProblem_;
}

// Writes the full current map, so one success also delivers the changes of every save that failed
// before it.
void FilePreferenceStore::retryFailedSave() {
    std::lock_guard lock(mutex_);
    if (saveProblem_) save();
}

// MARK: installed

namespace {
std::atomic<PreferenceStore*> installed{nullptr};
}

PreferenceStore& Preferences::standard() {
    if (PreferenceStore* store = installed.load()) return *store;
    // Built on the first call that finds no store installed, so a program that installs its own
    // beforehand never touches the user's file. Threads arriving together wait for a single
    // construction.
    static FilePreferenceStore file(FilePreferenceStore::defaultPath());
    PreferenceStore* expected = nullptr;
    // Takes effect only if the pointer is still null: a store installed while the file was loading
    // wins, and the load below returns it.
    installed.compare_exchange_strong(expected, &file);
    return *installed.load();
}

// Only the pointer is kept, so the store must outlive its use. Null makes the next standard() call
// return to the file store; references handed out earlier keep pointing at the old one.
void Preferences::install(PreferenceStore* store) { installed.store(store); }

}  // namespace quill::desktop
