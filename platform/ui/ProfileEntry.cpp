/*
 * Reads and writes one setting as text, kept in a named profile file, in the registry or in the
 * program's own INI file. ReadString falls back to the default when the stored value is empty and
 * stores it through WriteString, so a read can also write. The integer methods convert to and from
 * text on top of these two. The program name and the choice of registry are shared by all entries
 * and looked up at each access.
 */
#include "platform/ui/ProfileEntry.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/profile/Profile.h"
#include "platform/registry/Registry.h"
#include "platform/resources/Resources.h"

namespace platform {

namespace {

std::mutex g_programMutex;
std::string g_program = "Quorvix";
bool g_inRegistry = true;

std::string LoadText(unsigned id) {
    std::string text;
    CurrentResources().LoadString(id, text);
    return text;
}

// A private file is a plain name in the data root; nothing that would leave it.
bool SafeFileName(const std::string& file) {
    std::filesystem::path name(file);
    if (file.empty() || name.is_absolute())
        return false;
    // Compares whole path components, so "a/../b" is refused while "a..b" passes.
    for (const auto& part : name)
        if (part == "..")
            return false;
    return true;
}

}  // namespace

void SetProfileProgram(const std::string& program, bool inRegistry) {
    // Both values change under one lock, so that CurrentProgramProfile cannot pair a new name with
    // the old place.
    std::lock_guard<std::mutex> lock(g_programMutex);
    g_program = program;
    g_inRegistry = inRegistry;
}

std::string ProfileProgram() {
    std::lock_guard<std::mutex> lock(g_programMutex);
    return g_program;
}

namespace {

// Where an entry without a file lives: a registry key, or an INI file.
struct ProgramProfile {
    bool inRegistry;
    std::string where;
};

// Returns copies, so the lock is released before any registry or file access. The section is part
// of the registry path; in an INI file it is passed separately.
ProgramProfile CurrentProgramProfile(const std::string& section) {
    std::lock_guard<std::mutex> lock(g_programMutex);
    if (g_inRegistry)
        return {true, "Software\\Quorvix\\" + g_program + "\\" + section};
    return {false, g_program + ".ini"};
}

}  // namespace

CProfileEntry::CProfileEntry(const std::string& section, const std::string& key, int defaultValue)
    : m_section(section), m_key(key), m_default(std::to_string(defaultValue)) {}

CProfileEntry::CProfileEntry(const std::string& section, const std::string& key,
                             const std::string& defaultValue)
    : m_section(section), m_key(key), m_default(defaultValue) {}

CProfileEntry::CProfileEntry(unsigned sectionId, unsigned keyId, int defaultValue)
    : m_default(std::to_string(defaultValue)) {
    LoadSectionKey(sectionId, keyId);
}

CProfileEntry::CProfileEntry(unsigned sectionId, unsigned keyId) {
    LoadSectionKey(sectionId, keyId);
}

CProfileEntry::CProfileEntry(unsigned sectionId) : m_section(LoadText(sectionId)) {}

void CProfileEntry::LoadSectionKey(unsigned sectionId, unsigned keyId) {
    m_section = LoadText(sectionId);
    m_key = LoadText(keyId);
}

const std::string& CProfileEntry::ReadString() {
    std::string value;
    if (!m_file.empty()) {
        // With a refused name the value stays empty, so the caller gets the default and
        // WriteString stores nothing.
        if (SafeFileName(m_file))
            value = GetProfileString(m_file, m_section, m_key, "");
    } else {
        ProgramProfile p = CurrentProgramProfile(m_section);
        value = p.inRegistry ? Registry::GetString(Hive::CurrentUser, p.where, m_key).value_or("")
                             : GetProfileString(p.where, m_section, m_key, "");
    }
    if (value.size() > 1023)
        value.resize(1023);
    // A missing entry and one stored as empty look the same here; both are replaced by the
    // default.
    if (value.empty()) {
        value = m_default;
        WriteString(value);
    }
    // The caller gets a reference to this member, so the next read of the same entry changes the
    // text it sees.
    m_current = value;
    return m_current;
}

int CProfileEntry::ReadInt() {
    const std::string& text = ReadString();
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // No digits at the start means the default; "12abc" still reads as 12.
    if (end == text.c_str())
        v = std::strtol(m_default.c_str(), nullptr, 10);
    // Where long has 64 bits, 3000000000 would not survive the cast; it is pinned to 2147483647.
    return static_cast<int>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

CProfileEntry& CProfileEntry::WriteString(const std::string& value) {
    // Writing leaves m_current alone; only a read refreshes it.
    if (!m_file.empty()) {
        if (SafeFileName(m_file))
            WriteProfileString(m_file, m_section, m_key, value);
        return *this;
    }
    ProgramProfile p = CurrentProgramProfile(m_section);
    if (p.inRegistry)
        Registry::SetString(Hive::CurrentUser, p.where, m_key, value);
    else
        WriteProfileString(p.where, m_section, m_key, value);
    return *this;
}

CProfileEntry& CProfileEntry::WriteInt(int value) {
    return WriteString(std::to_string(value));
}
CProfileEntry& CProfileEntry::WriteInt(long value) {
    return WriteString(std::to_string(value));
}
CProfileEntry& CProfileEntry::WriteUInt(unsigned value) {
    return WriteString(std::to_string(value));
}

}  // namespace platform
