/*
 * Decides by bundle identifier and process id which applications are left alone. The constructor
 * lower-cases the stored identifiers and prefixes and each query lower-cases its argument, so
 * matching ignores case with plain comparisons. excludes widens isProtected with the program's own
 * process, empty identifiers and the user's hidden set. adding and removing return changed copies
 * and leave the original as it was.
 */
#include "core/hardware/exclusions.h"

#include "core/hardware/names.h"
#include "core/hardware/text_case.h"

#include <unistd.h>

namespace quill {

namespace {

// The program's own process id, read once: it does not change while the program runs.
int32_t ownPid() {
    static const int32_t pid = int32_t(::getpid());
    return pid;
}

std::set<std::string> lowercasedSet(const std::set<std::string>& values) {
    std::set<std::string> out;
    for (const auto& v : values) out.insert(TextCase::lowercased(v));
    return out;
}

}  // namespace

const std::vector<std::string>& Exclusions::defaultPrefixes() {
    // Matched as plain text, so an entry without a final dot also covers longer words:
    // com.apple.coreaudio matches com.apple.coreaudiod.
    static const std::vector<std::string> prefixes = {
        "com.apple.audio.", "com.apple.coreaudio", "com.apple.loginwindow", "com.apple.universalaccess",
        "com.apple.systemuiserver"};
    return prefixes;
}

Exclusions::Exclusions(const std::set<std::string>& protectedBundleIDs,
                       const std::vector<std::string>& protectedPrefixes, const std::set<std::string>& userHidden)
    : protectedBundleIDs_(lowercasedSet(protectedBundleIDs)), userHidden_(lowercasedSet(userHidden)) {
    protectedPrefixes_.reserve(protectedPrefixes.size());
    for (const auto& p : protectedPrefixes) protectedPrefixes_.push_back(TextCase::lowercased(p));
}

Exclusions Exclusions::standard() {
    return Exclusions({std::string(Names::bundleID), std::string(phoneBundleID)}, defaultPrefixes(), {});
}

bool Exclusions::isProtected(std::string_view bundleID) const {
    const std::string id = TextCase::lowercased(bundleID);
    if (protectedBundleIDs_.count(id)) return true;
    for (const auto& prefix : protectedPrefixes_)
        if (id.starts_with(prefix)) return true;
    return false;
}

bool Exclusions::excludes(std::string_view bundleID, int32_t pid) const {
    // The default pid of -1 never equals a real process id, so callers without a pid skip this
    // test.
    if (pid == ownPid()) return true;
    if (bundleID.empty()) return true;
    if (isProtected(bundleID)) return true;
    return userHidden_.count(TextCase::lowercased(bundleID)) > 0;
}

bool Exclusions::isPhone(std::string_view bundleID, std::string_view name) {
    // Only the argument is lowered here, so phoneBundleID must itself stay lower-case. The name
    // tests below catch a process that carries another identifier.
    if (TextCase::lowercased(bundleID) == phoneBundleID) return true;
    return TextCase::equalIgnoringCase(name, phoneName) || TextCase::equalIgnoringCase(name, phoneEngineName);
}

Exclusions Exclusions::adding(std::string_view userHiddenBundleID) const {
    Exclusions copy = *this;
    copy.userHidden_.insert(TextCase::lowercased(userHiddenBundleID));
    return copy;
}

Exclusions Exclusions::removing(std::string_view userHiddenBundleID) const {
    Exclusions copy = *this;
    // Erasing an absent identifier does nothing, and a protected one stays excluded because only
    // the hidden set changes.
    copy.userHidden_.erase(TextCase::lowercased(userHiddenBundleID));
    return copy;
}

// The text is built from bundleID_ because the parameter has already been moved from. This relies
// on bundleID_ being declared before description_.
ProtectedProcessError::ProtectedProcessError(std::string bundleID)
    : bundleID_(std::move(bundleID)),
      description_(bundleID_ + " is a system audio service or Quillotone itself, and will not be routed.") {}

}  // namespace quill
