#pragma once
// The program's preferences: one typed store of keys to values. A Bool, a number, a string, an array, a
// dictionary and raw data stay distinct, so a reader asking for one type never gets another. The
// installed store is the file $XDG_CONFIG_HOME/Quillotone/preferences.json; tests use a store in memory.
// Main thread in the program; the stores lock, so a background reader is safe too.

#include "platform/files/aside_file.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::desktop {

// Bool, number, string, array, object (a dictionary) or binary (raw data).
using PreferenceValue = nlohmann::json;
using PreferenceData = std::vector<uint8_t>;

class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    // The stored value; none when absent.
    virtual std::optional<PreferenceValue> value(std::string_view key) const = 0;
    // Stores the value (a null value removes the key) and tells the observers.
    void set(const std::string& key, PreferenceValue value);
    void remove(const std::string& key) { set(key, nullptr); }
    bool contains(std::string_view key) const { return value(key).has_value(); }

    // Typed reads: none when the key is absent or holds another type.
    std::optional<bool> boolValue(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    // A number that is whole and fits; 12.5 is not an integer.
    std::optional<int64_t> integer(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<PreferenceValue> array(std::string_view key) const;
    std::optional<PreferenceValue> dictionary(std::string_view key) const;
    std::optional<PreferenceData> data(std::string_view key) const;
    // An array whose every element is a string; none otherwise.
    std::optional<std::vector<std::string>> strings(std::string_view key) const;

    void setBool(const std::string& key, bool v) { set(key, v); }
    void setNumber(const std::string& key, double v) { set(key, v); }
    void setInteger(const std::string& key, int64_t v) { set(key, v); }
    void setString(const std::string& key, std::string v) { set(key, std::move(v)); }
    void setStrings(const std::string& key, const std::vector<std::string>& v) { set(key, PreferenceValue(v)); }
    void setData(const std::string& key, const PreferenceData& bytes) { set(key, PreferenceValue::binary(bytes)); }

    // While the last save failed: the file and why, as a sentence without its full stop. Nothing for a
    // store that saves nowhere.
    virtual std::optional<std::string> saveProblem() const { return std::nullopt; }
    // Saves again when the last save failed (the folder may have become writable since).
    virtual void retryFailedSave() {}

    // Called after every set or remove of a key, on the thread that made it.
    using Observer = std::function<void(const std::string& key)>;
    int observe(Observer observer);
    void unobserve(int token);

protected:
    virtual void store(const std::string& key, PreferenceValue value) = 0;

private:
    mutable std::mutex observersMutex_;
    std::map<int, Observer> observers_;
    int nextToken_ = 1;
};

// Held in memory only; counts the writes, so tests can tell that nothing was stored.
class MemoryPreferenceStore final : public PreferenceStore {
public:
    MemoryPreferenceStore() = default;
    explicit MemoryPreferenceStore(const std::map<std::string, PreferenceValue>& values) : values_(values.begin(), values.end()) {}
    std::optional<PreferenceValue> value(std::string_view key) const override;
    int writeCount() const;
    std::map<std::string, PreferenceValue> values() const;

protected:
    void store(const std::string& key, PreferenceValue value) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, PreferenceValue, std::less<>> values_;
    int writes_ = 0;
};

// A JSON file, rewritten atomically on every change that alters it (keys sorted, pretty-printed). A file
// that cannot be read or decoded is moved aside (preferences.unreadable.json, see AsideFile) and the
// store starts empty; while it cannot be moved aside, the store keeps its values in memory, never
// overwrites it, and tries again with each save.
// Anything but a regular file at the path (a folder, device, pipe or socket, a link to one, a link to
// nothing) is refused the same way: never moved, replaced or written through. A save that fails keeps
// the values in memory and is tried again by the next change or a retry.
class FilePreferenceStore final : public PreferenceStore {
public:
    explicit FilePreferenceStore(std::filesystem::path path);
    // $XDG_CONFIG_HOME (default ~/.config)/Quillotone/preferences.json
    static std::filesystem::path defaultPath();
    static std::filesystem::path unreadablePath(const std::filesystem::path& path);

    std::optional<PreferenceValue> value(std::string_view key) const override;
    const std::filesystem::path& path() const { return path_; }
    // Whether changes may reach the disk (false while an unreadable file could not be moved aside, or
    // when what is at the path was refused).
    bool writable() const { return writable_ && !beforeSave_.due(); }
    std::optional<std::string> saveProblem() const override;
    void retryFailedSave() override;

    // The file's text for the values, and back: raw data is written as {"$data": "<base64>"}, and a
    // dictionary key that starts with "$" gets one more "$", so the two never meet. Decoding refuses
    // anything but an object at the top and nesting deeper than 64; a key whose value cannot be decoded
    // (broken raw data) is left out.
    static std::string encode(const std::map<std::string, PreferenceValue, std::less<>>& values);
    static std::optional<std::map<std::string, PreferenceValue, std::less<>>> decode(std::string_view text);

protected:
    void store(const std::string& key, PreferenceValue value) override;

private:
    void load();
    void save();
    std::string asideProblem(const std::string& problem) const;
    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::map<std::string, PreferenceValue, std::less<>> values_;
    bool writable_ = true;  // false when what is at the path is refused
    AsideFile::BeforeSave beforeSave_;
    std::optional<std::string> saveProblem_;
};

// The store the program's shared objects read: installed once at start (or per test); when nothing was
// installed, the file store at its default path is made on first use.
namespace Preferences {
PreferenceStore& standard();
void install(PreferenceStore* store);
}  // namespace Preferences

}  // namespace quill::desktop
