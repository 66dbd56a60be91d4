/*
 * Keeps a fixed table of module paths with their version data and answers queries about one module
 * from it. Register fills the table; Open clears a CModuleVersion, stores the path and has Read
 * look it up through Find, after which the parsed numbers and copied texts sit in the object's own
 * arrays. The getters serve from those arrays, while QueryString goes back to the registered data
 * and so works only between a successful Read and Close. Registration has to come first, because
 * opening a path that is not in the table leaves every number zero and every text empty.
 */
#include "drivers/wago/ModuleVersion.h"

#include <atomic>
#include <cstring>

#include "platform/resources/VersionInfo.h"

namespace wago {

namespace {

// The one translation our programs' version data is written in: German, Unicode.
constexpr uint32_t kTranslation = 0x04B00407;

struct Registered {
    char path[CModuleVersion::kMaxText + 1];
    // Only the pointer is kept, so the registered VersionInfo must outlive every later lookup.
    const platform::VersionInfo* info;
};
constexpr int kMaxModules = 8;
Registered g_modules[kMaxModules];
std::atomic<int> g_moduleCount{0};

// Cuts the text to size - 1 characters and terminates it; a null `in` gives an empty text. `size`
// must be at least 1.
void CopyName(char* out, const char* in, size_t size) {
    size_t n = 0;
    if (in)
        for (; n + 1 < size && in[n]; ++n)
            out[n] = in[n];
    out[n] = '\0';
}

const platform::VersionInfo* Find(const char* path) {
    // Pairs with the release store in Register: a reader that sees the new count also sees the
    // path and pointer written to that slot before it.
    int count = g_moduleCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        if (std::strcmp(g_modules[i].path, path) == 0)
            return g_modules[i].info;
    return nullptr;
}

// "10, 8, 0, 56" (or "10.8.0.56"): missing or unreadable parts stay 0.
void ParseVersion(const char* text, uint16_t parts[4]) {
    int part = 0;
    uint32_t value = 0;
    bool any = false;
    // Characters that are neither digits nor separators are passed over, which is how the blank in
    // "10, 8" is ignored. The terminator closes the last part just as a separator does.
    for (const char* p = text;; ++p) {
        if (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<uint32_t>(*p - '0');
            // Capped after each digit, so the next step reaches at most 655359 and a long run of
            // digits cannot wrap.
            if (value > 0xFFFF)
                value = 0xFFFF;
            any = true;
        } else if (*p == ',' || *p == '.' || *p == '\0') {
            if (part < 4)
                parts[part++] = any ? static_cast<uint16_t>(value) : 0;
            value = 0;
            any = false;
            if (*p == '\0')
                return;
        }
    }
}

void AppendHex4(char*& out, uint32_t value) {
    static const char kDigits[] = "0123456789abcdef";
    for (int shift = 12; shift >= 0; shift -= 4)
        *out++ = kDigits[(value >> shift) & 0xF];
}

bool CopyOut(const char* text, char* buffer, int size) {
    if (!buffer)
        return false;
    // Size 0 succeeds with nothing written, sizes 1 and 2 give only zero bytes, and 520 leaves
    // room for 518 characters.
    if (size <= 0)
        return true;
    std::memset(buffer, 0, static_cast<size_t>(size));
    // At most size - 2 characters, as the version getters have always cut.
    int limit = size - 2;
    for (int i = 0; i < limit && text[i]; ++i)
        buffer[i] = text[i];
    return true;
}

}  // namespace

bool CModuleVersion::Register(const char* path, const platform::VersionInfo& info) {
    int count = g_moduleCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(g_modules[i].path, path) == 0) {
            g_modules[i].info = &info;
            return true;
        }
    }
    if (count == kMaxModules)
        return false;
    CopyName(g_modules[count].path, path, sizeof g_modules[count].path);
    g_modules[count].info = &info;
    g_moduleCount.store(count + 1, std::memory_order_release);
    return true;
}

void CModuleVersion::Clear() {
    m_path[0] = '\0';
    m_block = nullptr;
    std::memset(m_fileVersion, 0, sizeof m_fileVersion);
    std::memset(m_productVersion, 0, sizeof m_productVersion);
    m_fileFlags = m_fileOS = m_fileType = m_fileSubtype = 0;
    m_companyName[0] = m_productName[0] = m_fileDescription[0] = '\0';
}

void CModuleVersion::Open(const char* path) {
    Clear();
    CopyName(m_path, path, sizeof m_path);
    Read();
}

bool CModuleVersion::Read() {
    const platform::VersionInfo* info = Find(m_path);
    if (!info)
        return false;
    m_block = info;
    const char* version = info->productVersion ? info->productVersion : "";
    ParseVersion(version, m_fileVersion);
    ParseVersion(version, m_productVersion);
    QueryString("CompanyName", m_companyName);
    QueryString("FileDescription", m_fileDescription);
    QueryString("ProductName", m_productName);
    return true;
}

bool CModuleVersion::QueryString(const char* name, char* text) {
    if (!m_block || !name || !text)
        return false;
    text[0] = '\0';
    // The key names the table of the first translation, as the block is looked up.
    char key[64 + kMaxText];
    char* k = key;
    for (const char* p = "\\StringFileInfo\\"; *p; ++p)
        *k++ = *p;
    // The low half goes first: 0x0407, then 0x04B0, give "040704b0", the text kTable holds.
    // Changing kTranslation without kTable would make every query fail.
    AppendHex4(k, kTranslation & 0xFFFF);
    AppendHex4(k, kTranslation >> 16);
    *k++ = '\\';
    for (const char* p = name; *p && k < key + sizeof key - 1; ++p)
        *k++ = *p;
    *k = '\0';
    static const char kTable[] = "\\StringFileInfo\\040704b0\\";
    if (std::strncmp(key, kTable, sizeof kTable - 1) != 0)
        return false;
    const char* entry = key + sizeof kTable - 1;
    const char* value = nullptr;
    if (std::strcmp(entry, "ProductName") == 0)
        value = m_block->productName;
    else if (std::strcmp(entry, "ProductVersion") == 0 || std::strcmp(entry, "FileVersion") == 0)
        value = m_block->productVersion;
    else if (std::strcmp(entry, "LegalCopyright") == 0)
        value = m_block->legalCopyright;
    else if (std::strcmp(entry, "FileDescription") == 0)
        value = m_block->fileDescription;
    // "CompanyName", like any other name not compared above, ends here: the call fails and `text`
    // stays the empty string set at the start.
    if (!value)
        return false;
    CopyName(text, value, kMaxText + 1);
    return true;
}

bool CModuleVersion::GetCompanyName(char* buffer, int size) const {
    return CopyOut(m_companyName, buffer, size);
}

bool CModuleVersion::GetProductName(char* buffer, int size) const {
    return CopyOut(m_productName, buffer, size);
}

bool CModuleVersion::GetFileDescription(char* buffer, int size) const {
    return CopyOut(m_fileDescription, buffer, size);
}

bool CModuleVersion::GetFileVersion(uint16_t parts[4]) const {
    std::memcpy(parts, m_fileVersion, sizeof m_fileVersion);
    return true;
}

bool CModuleVersion::GetProductVersion(uint16_t parts[4]) const {
    std::memcpy(parts, m_productVersion, sizeof m_productVersion);
    return true;
}

// Drops the block alone: QueryString fails from here on, while the numbers and texts already
// copied can still be fetched.
void CModuleVersion::Close() {
    m_block = nullptr;
}

}  // namespace wago
