/*
 * Reads and changes single values of INI files in the data root. A read loads the text, splits it
 * into lines and follows the section headers until the key turns up. A write copies the old lines
 * with one entry replaced or added, then renames the new file over the old one. Nothing is kept
 * between calls.
 */
#include "platform/profile/Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/DataRoot.h"
#include "platform/text/NoCase.h"

namespace platform {

namespace {

constexpr std::size_t kMaxProfileSize = 1 << 20;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // The '\r' of a CRLF file stays at the end of a line, as Lines splits at '\n' only.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A name that is not a plain token would break the file's structure.
bool SafeName(std::string_view name) {
    // A reader compares names trimmed, so one with blanks around it would be written but not found
    // again.
    if (name.empty() || Trim(name) != name)
        return false;
    for (char c : name)
        if (c == '\n' || c == '\r' || c == '[' || c == ']' || c == '=')
            return false;
    return true;
}

std::string PathOf(std::string_view file) {
    return (DataRoot() / std::string(file)).string();
}

std::optional<std::string> ReadAll(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0 || text.size() + static_cast<std::size_t>(n) > kMaxProfileSize)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::vector<std::string_view> Lines(std::string_view text) {
    // The views point into text, which must outlive them. A final line break adds no empty line:
    // "a\n" gives one line.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The section name of a "[name]" line.
std::optional<std::string_view> SectionOf(std::string_view line) {
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']')
        return std::nullopt;
    // "[ Main ]" gives "Main".
    return Trim(line.substr(1, line.size() - 2));
}

}  // namespace

std::string GetProfileString(std::string_view file, std::string_view section, std::string_view key,
                             std::string_view defaultValue) {
    auto text = ReadAll(PathOf(file));
    if (!text)
        return std::string(defaultValue);
    bool inSection = false;
    // The first match wins, and sections of the same name count as one. Only the first '='
    // divides: "a=b=c" is key a with value "b=c". A key written without a value gives an empty
    // text, not the default.
    for (std::string_view line : Lines(*text)) {
        if (auto name = SectionOf(line)) {
            inSection = text::EqualsNoCase(*name, section);
            continue;
        }
        std::size_t eq = line.find('=');
        if (inSection && eq != std::string_view::npos &&
            text::EqualsNoCase(Trim(line.substr(0, eq)), key))
            return std::string(Trim(line.substr(eq + 1)));
    }
    return std::string(defaultValue);
}

int GetProfileInt(std::string_view file, std::string_view section, std::string_view key,
                  int defaultValue) {
    std::string value = GetProfileString(file, section, key, "");
    if (value.empty())
        return defaultValue;
    // A value without leading digits gives 0, not the default. Where long has 64 bits, 3000000000
    // is cut to 2147483647 instead of wrapping.
    long n = std::strtol(value.c_str(), nullptr, 10);
    if (n > 0x7FFFFFFF)
        n = 0x7FFFFFFF;
    if (n < -0x7FFFFFFF - 1)
        n = -0x7FFFFFFF - 1;
    return static_cast<int>(n);
}

bool WriteProfileString(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view value) {
    // Checked before the file is touched: a '/' could lead out of the data root, and a line break
    // in the value would start a line of its own.
    if (!SafeName(section) || !SafeName(key) || !SafeName(file) ||
        file.find('/') != std::string_view::npos ||
        value.find_first_of("\r\n") != std::string_view::npos)
        return false;
    std::string path = PathOf(file);
    std::string text = ReadAll(path).value_or(std::string());
    std::string out;
    bool inSection = false, sectionSeen = false, done = false;
    std::string entry = std::string(key) + "=" + std::string(value) + "\n";
    for (std::string_view line : Lines(text)) {
        if (auto name = SectionOf(line)) {
            // The section ends here without the key, so the entry goes in before the next header.
            if (inSection && !done) {
                out += entry;
                done = true;
            }
            inSection = text::EqualsNoCase(*name, section);
            sectionSeen = sectionSeen || inSection;
        } else if (inSection && !done) {
            std::size_t eq = line.find('=');
            if (eq != std::string_view::npos && text::EqualsNoCase(Trim(line.substr(0, eq)), key)) {
                out += entry;
                done = true;
                continue;
            }
        }
        // Other lines are copied as they stand.
        out.append(line);
        out += '\n';
    }
    // With the section seen, the file ended inside it, so the entry belongs at the end; otherwise
    // the header comes first.
    if (!done) {
        if (!sectionSeen)
            out += "[" + std::string(section) + "]\n";
        out += entry;
    }
    // Written beside the file and renamed over it: a crash leaves the old file whole.
    std::string temp = path + ".tmp";
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
    // close stands first, so it runs even after a failed write.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

}  // namespace platform
