#pragma once
// Which applications the router must never touch: system audio services, the router itself, the
// maker's phone application and the applications the user hid.

#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

class Exclusions {
public:
    static constexpr std::string_view phoneBundleID = "com.quillsip.phone";
    static constexpr std::string_view phoneName = "QuillSIP";
    static constexpr std::string_view phoneEngineName = "baresip";
    static const std::vector<std::string>& defaultPrefixes();

    // Every string is stored lower-cased.
    Exclusions(const std::set<std::string>& protectedBundleIDs, const std::vector<std::string>& protectedPrefixes,
               const std::set<std::string>& userHidden);

    // The router itself and the phone, the system prefixes, nothing hidden.
    static Exclusions standard();

    bool isProtected(std::string_view bundleID) const;
    // The program's own process, an empty identifier, a protected one or a hidden one.
    bool excludes(std::string_view bundleID, int32_t pid = -1) const;
    static bool isPhone(std::string_view bundleID, std::string_view name);

    Exclusions adding(std::string_view userHiddenBundleID) const;
    Exclusions removing(std::string_view userHiddenBundleID) const;

    const std::set<std::string>& protectedBundleIDs() const { return protectedBundleIDs_; }
    const std::vector<std::string>& protectedPrefixes() const { return protectedPrefixes_; }
    const std::set<std::string>& userHidden() const { return userHidden_; }

    friend bool operator==(const Exclusions&, const Exclusions&) = default;

private:
    std::set<std::string> protectedBundleIDs_;
    std::vector<std::string> protectedPrefixes_;
    std::set<std::string> userHidden_;
};

// A refused application: the sentence the user sees.
class ProtectedProcessError : public std::exception {
public:
    explicit ProtectedProcessError(std::string bundleID);
    const std::string& bundleID() const { return bundleID_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string bundleID_;
    std::string description_;
};

}  // namespace quill
