#pragma once
// A folder that refuses every change to what is in it, as a read-only disk or a folder the user may not
// write does: a read-only mount where the test may mount, else a folder without write permission (which
// root ignores, so a root that cannot mount has none). Made refusing after its files are put in, and
// mended on request or when it goes.

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace quill::testing {

class RefusingFolder {
public:
    RefusingFolder() = default;
    RefusingFolder(const RefusingFolder&) = delete;
    RefusingFolder& operator=(const RefusingFolder&) = delete;
    ~RefusingFolder() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        else if (!path_.empty()) mend();
    }

    // Makes the folder, lets `fill` put files into it, then makes it refuse; false when this machine
    // gives no way to.
    bool make(const std::filesystem::path& path, const std::function<void()>& fill) {
        namespace fs = std::filesystem;
        path_ = path;
        fs::create_directories(path);
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0) {
            mounted_ = true;
            fill();
            reason_ = "the disk is read-only";
            return ::mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m") == 0;
        }
        if (::geteuid() == 0) return false;
        fill();
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
        reason_ = "its folder is read-only";
        return true;
    }

    // Lets changes in again.
    void mend() {
        if (mounted_) ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT, "size=1m");
        else std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, error_);
    }

    // How the program words the refusal: "the disk is read-only" or "its folder is read-only".
    const std::string& reason() const { return reason_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string reason_;
    std::error_code error_;
};

}  // namespace quill::testing
