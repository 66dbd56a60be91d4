#include "platform/ui/ProfileEntry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/DataRoot.h"
#include "platform/registry/Registry.h"
#include "platform/resources/Resources.h"

namespace platform {

namespace {

std::mutex g_programMutex;
std::string g_program = "Quorvix";
std::mutex g_iniMutex;   // one writer at a time inside the process

bool SameKey(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The file's path below the data root, or empty when the name would leave it.
std::filesystem::path IniPath(const std::string& file) {
    std::filesystem::path name(file);
    if (file.empty() || name.is_absolute()) return {};
    for (const auto& part : name)
        if (part == "..") return {};
    return DataFolder("profiles") / name;
}

std::vector<std::string> ReadLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string SectionOf(const std::string& line) {
    std::string t = Trim(line);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return Trim(t.substr(1, t.size() - 2));
    return {};
}

std::string RegistryPath(const std::string& section) {
    return "Software\\Quorvix\\" + ProfileProgram() + "\\" + section;
}

std::string LoadText(unsigned id) {
    std::string text;
    CurrentResources().LoadString(id, text);
    return text;
}

}  // namespace

void SetProfileProgram(const std::string& program) {
    std::lock_guard<std::mutex> lock(g_programMutex);
    g_program = program;
}

std::string ProfileProgram() {
    std::lock_guard<std::mutex> lock(g_programMutex);
    return g_program;
}

std::string ReadIniString(const std::string& file, const std::string& section,
                          const std::string& key, const std::string& fallback) {
    std::filesystem::path path = IniPath(file);
    if (path.empty()) return fallback;
    std::lock_guard<std::mutex> lock(g_iniMutex);
    bool inSection = false;
    for (const std::string& line : ReadLines(path)) {
        std::string name = SectionOf(line);
        if (!name.empty()) {
            inSection = SameKey(name, section);
            continue;
        }
        if (!inSection) continue;
        size_t eq = line.find('=');
        if (eq != std::string::npos && SameKey(Trim(line.substr(0, eq)), key))
            return Trim(line.substr(eq + 1));
    }
    return fallback;
}

bool WriteIniString(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value) {
    std::filesystem::path path = IniPath(file);
    // A line break in a value would become a key of its own.
    if (path.empty() || value.find_first_of("\r\n") != std::string::npos ||
        key.find_first_of("=\r\n") != std::string::npos)
        return false;
    std::lock_guard<std::mutex> lock(g_iniMutex);
    std::vector<std::string> lines = ReadLines(path);
    int sectionLine = -1;
    int sectionEnd = -1;
    bool done = false;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        std::string name = SectionOf(lines[i]);
        if (!name.empty()) {
            if (sectionLine >= 0) break;
            if (SameKey(name, section)) sectionLine = static_cast<int>(i);
            continue;
        }
        if (sectionLine < 0) continue;
        if (!Trim(lines[i]).empty()) sectionEnd = static_cast<int>(i);
        size_t eq = lines[i].find('=');
        if (eq != std::string::npos && SameKey(Trim(lines[i].substr(0, eq)), key)) {
            lines[i] = Trim(lines[i].substr(0, eq)) + "=" + value;
            done = true;
        }
    }
    if (!done) {
        if (sectionLine < 0) {
            lines.push_back("[" + section + "]");
            lines.push_back(key + "=" + value);
        } else {
            int at = std::max(sectionLine, sectionEnd) + 1;
            lines.insert(lines.begin() + at, key + "=" + value);
        }
    }
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::path temp = path;
    temp += ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(fd) == 0 && ok;
    std::error_code ec;
    if (ok) std::filesystem::rename(temp, path, ec);
    if (!ok || ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

CProfileEntry::CProfileEntry(const std::string& section, const std::string& key, int defaultValue)
    : m_section(section), m_key(key), m_default(std::to_string(defaultValue)) {}

CProfileEntry::CProfileEntry(const std::string& section, const std::string& key,
                             const std::string& defaultValue)
    : m_section(section), m_key(key), m_default(defaultValue) {}

CProfileEntry::CProfileEntry(unsigned sectionId, unsigned keyId, int defaultValue)
    : m_default(std::to_string(defaultValue)) {
    LoadSectionKey(sectionId, keyId);
}

CProfileEntry::CProfileEntry(unsigned sectionId) : m_section(LoadText(sectionId)) {}

void CProfileEntry::LoadSectionKey(unsigned sectionId, unsigned keyId) {
    m_section = LoadText(sectionId);
    m_key = LoadText(keyId);
}

const std::string& CProfileEntry::ReadString() {
    std::string value;
    if (!m_file.empty())
        value = ReadIniString(m_file, m_section, m_key, std::string());
    else
        value = Registry::GetString(Hive::CurrentUser, RegistryPath(m_section), m_key)
                    .value_or(std::string());
    if (value.empty()) {
        value = m_default;
        WriteString(value);
    }
    m_current = value;
    return m_current;
}

int CProfileEntry::ReadInt() {
    const std::string& text = ReadString();
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) v = std::strtol(m_default.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

void CProfileEntry::WriteString(const std::string& value) {
    if (!m_file.empty())
        WriteIniString(m_file, m_section, m_key, value);
    else
        Registry::SetString(Hive::CurrentUser, RegistryPath(m_section), m_key, value);
}

void CProfileEntry::WriteInt(int value) { WriteString(std::to_string(value)); }

}  // namespace platform
