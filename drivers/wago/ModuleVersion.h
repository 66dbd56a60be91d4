#pragma once
// CModuleVersion: the version data of one module file, read once and then queried. Only our
// own programs carry version data (compiled in and made known with Register); any other module
// gives empty texts and zero numbers. Nothing here allocates or locks once the programs are
// registered, so the crash reporter can use it from a signal handler.

#include <cstdint>

namespace platform {
struct VersionInfo;
}

namespace wago {

class CModuleVersion {
public:
    static constexpr int kMaxText = 519;

    // Makes `info` the version data of the module file at `path` (at start, before any
    // reader runs). A later call for the same path replaces it; false when the table is full.
    static bool Register(const char* path, const platform::VersionInfo& info);

    CModuleVersion() { Clear(); }

    void Open(const char* path);
    bool Read();
    // `name`'s value of the first translation, at most kMaxText characters, into `text` (at
    // least kMaxText + 1 bytes).
    bool QueryString(const char* name, char* text);
    bool GetCompanyName(char* buffer, int size) const;
    bool GetProductName(char* buffer, int size) const;
    bool GetFileDescription(char* buffer, int size) const;
    bool GetFileVersion(uint16_t parts[4]) const;
    bool GetProductVersion(uint16_t parts[4]) const;
    void Close();

private:
    void Clear();

    char m_path[kMaxText + 1];
    const platform::VersionInfo* m_block;
    uint16_t m_fileVersion[4];
    uint16_t m_productVersion[4];
    uint32_t m_fileFlags;
    uint32_t m_fileOS;
    uint32_t m_fileType;
    uint32_t m_fileSubtype;
    char m_companyName[kMaxText + 1];
    char m_productName[kMaxText + 1];
    char m_fileDescription[kMaxText + 1];
};

}  // namespace wago
