#pragma once
// CProfileEntry: one settings value (section, key, default) read from and written to either a
// private INI file in the data root (platform/profile) or the program's profile: the registry
// store (current user, "Software\Quorvix\<program>\<section>") for a program that keeps its
// profile there, else the program's INI file "<program>.ini".

#include <string>

namespace platform {

// The program whose profile entries without a file use ("Quorvix", "TarvoSiemens", ...), and
// whether its profile is in the registry store (Quorvix) or its INI file (the servers).
void SetProfileProgram(const std::string& program, bool inRegistry);
std::string ProfileProgram();

class CProfileEntry {
public:
    CProfileEntry(const std::string& section, const std::string& key, int defaultValue);
    CProfileEntry(const std::string& section, const std::string& key,
                  const std::string& defaultValue);
    // Section and key from the string table.
    CProfileEntry(unsigned sectionId, unsigned keyId, int defaultValue);
    CProfileEntry(unsigned sectionId, unsigned keyId);
    explicit CProfileEntry(unsigned sectionId);
    // The section only; key and default come with SetKey.
    explicit CProfileEntry(const std::string& section) : m_section(section) {}

    void LoadSectionKey(unsigned sectionId, unsigned keyId);
    void SetSectionKey(const std::string& section, const std::string& key) {
        m_section = section;
        m_key = key;
    }
    void SetSectionKey(unsigned sectionId, unsigned keyId) { LoadSectionKey(sectionId, keyId); }
    void SetKey(const std::string& key) { m_key = key; }
    void SetKey(const std::string& key, const std::string& defaultValue) {
        m_key = key;
        m_default = defaultValue;
    }
    void SetKey(const std::string& key, int defaultValue) {
        SetKey(key, std::to_string(defaultValue));
    }
    void SetDefault(const std::string& value) { m_default = value; }
    void SetDefault(int value) { m_default = std::to_string(value); }
    void SetFileName(const std::string& file) { m_file = file; }

    // The stored value; an empty one is replaced by the default, which is written back.
    // At most 1023 characters, as the profile readers' buffer held.
    const std::string& ReadString();
    const std::string& Read() { return ReadString(); }
    int ReadInt();
    // Failures are not reported (as the profile calls never were).
    CProfileEntry& WriteString(const std::string& value);
    CProfileEntry& WriteInt(int value);
    CProfileEntry& WriteInt(long value);
    CProfileEntry& WriteUInt(unsigned value);

    const std::string& Section() const { return m_section; }
    const std::string& Key() const { return m_key; }
    const std::string& Current() const { return m_current; }

private:
    std::string m_section;
    std::string m_key;
    std::string m_default;
    std::string m_current;
    std::string m_file;
};

}  // namespace platform
