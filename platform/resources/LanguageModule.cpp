/*
 * Reads a language file into memory as a whole, then takes it apart line by line and adds each id
 * and text to the caller's module. The module is cleared at the start and again on every failure,
 * so entries added before a bad line do not survive it.
 */
#include "platform/resources/LanguageModule.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/resources/Resources.h"

namespace platform {

namespace {

constexpr std::size_t kMaxModuleSize = 4u << 20;

// Returns false in every case, so a caller can clean up, report and leave in one statement. The
// error pointer may be null.
bool Fail(ResourceModule& module, std::string* error, std::string text) {
    module.Clear();
    if (error)
        *error = std::move(text);
    return false;
}

}  // namespace

bool LoadLanguageModule(const std::filesystem::path& path, ResourceModule& module,
                        std::string* error) {
    module.Clear();
    // O_NOFOLLOW refuses a path whose last component is a symbolic link; links among its parent
    // folders are still followed.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return Fail(module, error, "cannot open " + path.string());
    std::string text;
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        // Checked before appending, so the text never grows past 4 MiB; a file of exactly that
        // size is accepted.
        if (text.size() + static_cast<std::size_t>(n) > kMaxModuleSize) {
            ::close(fd);
            return Fail(module, error, "too large: " + path.string());
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // n still holds the last result of read: 0 at the end of the file, negative on an error.
    if (n < 0)
        return Fail(module, error, "cannot read " + path.string());

    std::size_t lineNo = 0, pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        // For a last line without a newline this lands one past the size, which ends the loop.
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::size_t tab = line.find('\t');
        char* rest = nullptr;
        unsigned long id = std::strtoul(line.c_str(), &rest, 10);
        // The number must stop exactly at the tab, so "12x" before it is refused, as is an id
        // above 32 bits.
        if (tab == std::string::npos || tab == 0 || rest != line.c_str() + tab || id > 0xFFFFFFFFul)
            return Fail(module, error, "line " + std::to_string(lineNo) + " is no string entry");
        std::string value;
        for (std::size_t i = tab + 1; i < line.size(); ++i) {
            char c = line[i];
            if (c == '\\' && i + 1 < line.size()) {
                char e = line[++i];
                // Any other escaped character stands for itself, which is how a doubled backslash
                // becomes one. A single backslash at the end of the line is kept.
                value += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            } else {
                value += c;
            }
        }
        module.AddString(static_cast<uint32_t>(id), value);
    }
    return true;
}

std::filesystem::path ExecutablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

}  // namespace platform
