#pragma once
// The HTML device log of a worker: "<log folder>/<title> ACTUAL.html" below the data root,
// opened anew for every entry so it can be read and copied while the server runs, and moved
// to "<title> PREVIOUS.html" once it has grown past 102400 bytes.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace xtarvo {

class CDeviceLog {
public:
    static constexpr std::uint64_t kRotateLimit = 102400;
    static constexpr const char* kHeader =
        "<html>\r\n<body>\r\n<pre>\r\n<h1>Vistrel, the visual factory\r\nDevice Logfile</h1>\r\n";

    // The title as a file name part: ":" removed, ".", "/" and "\" become "_"; cut (at a
    // character) so that the longer of the two file names still fits a file system name.
    static std::string FileTitle(const std::string& title);
    // The text with &, <, >, " and ' as HTML entities.
    static std::string Escape(std::string_view text);
    // "dd.mm.yy HH:MM:SS" of the local time now.
    static std::string Now();

    // Appends one entry (already HTML); the name is taken from the title at the first write.
    // Nothing is written for an empty entry or when the file cannot be opened.
    void Write(const std::string& title, const std::string& entry);
    // The current file's path; empty before the first write.
    std::filesystem::path GetPath() const;

private:
    mutable std::mutex m_mutex;
    bool m_named = false;
    std::filesystem::path m_actual;
    std::filesystem::path m_previous;
};

}  // namespace xtarvo
