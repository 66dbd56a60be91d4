/*
 * Makes a uniquely named directory and points the process-wide variable at it, then puts the
 * variable back and deletes the tree, so objects whose lives overlap must nest.
 */
#pragma once
// A fresh temporary data root for one test, set as $QUORVIX_ROOT while it lives.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testkit {

class TempRoot {
public:
    TempRoot() {
        // mkdtemp writes the unique suffix over the X's in place, hence a writable string.
        std::string templ =
            (std::filesystem::temp_directory_path() / "quorvix-test-XXXXXX").string();
        path_ = ::mkdtemp(templ.data());
        if (const char* old = std::getenv("QUORVIX_ROOT"))
            old_ = old, hadOld_ = true;
        ::setenv("QUORVIX_ROOT", path_.c_str(), 1);
    }
    ~TempRoot() {
        if (hadOld_)
            ::setenv("QUORVIX_ROOT", old_.c_str(), 1);
        else
            ::unsetenv("QUORVIX_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::string old_;
    // Tells a variable that was set but empty from one that was not set.
    bool hadOld_ = false;
};

}  // namespace testkit
