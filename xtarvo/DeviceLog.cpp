/*
 * Appends HTML entries to a log file and keeps one predecessor of it. The first Write that finds
 * the log folder fixes both paths; later ones go straight to rotating and appending. Write escapes
 * nothing itself, so plain text must pass through Escape beforehand.
 */
#include "xtarvo/DeviceLog.h"

#include "base/Format.h"
#include "platform/DataRoot.h"
#include "platform/log/LogFile.h"
#include "platform/text/Escape.h"
#include "platform/time/LocalTime.h"

namespace xtarvo {

namespace {
constexpr const char* kActual = " ACTUAL.html";
constexpr const char* kPrevious = " PREVIOUS.html";
constexpr size_t kNameMax = 255;
}  // namespace

std::string CDeviceLog::FileTitle(const std::string& title) {
    std::string out;
    out.reserve(title.size());
    for (char c : title) {
        if (c == ':')
            continue;
        out += (c == '.' || c == '/' || c == '\\') ? '_' : c;
    }
    // The longer suffix has 14 characters, which leaves 241 bytes for the title.
    size_t room = kNameMax - std::char_traits<char>::length(kPrevious);
    if (out.size() > room) {
        size_t cut = room;
        // Steps back over UTF-8 continuation bytes: with a two-byte character at 240 and 241 the
        // cut moves from 241 to 240 and drops it whole.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    return out;
}

std::string CDeviceLog::Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (const char* entity = platform::text::MarkupEntity(c))
            out += entity;
        else if (c == '\'')
            out += "&#39;";  // HTML 4 knows no "&apos;"
        else
            out += c;
    }
    return out;
}

std::string CDeviceLog::Now() {
    platform::LocalTime t = platform::LocalNow();
    return xbase::Format("%02d.%02d.%02d %02d:%02d:%02d", t.day, t.month, t.year % 100, t.hour,
                         t.minute, t.second);
}

void CDeviceLog::Write(const std::string& title, const std::string& entry) {
    if (entry.empty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set only once the folder is known, so a failed try is repeated at the next entry; after
    // that, other titles are ignored.
    if (!m_named) {
        std::filesystem::path folder;
        try {
            folder = platform::DataFolder("log");
        } catch (const std::filesystem::filesystem_error&) {
            return;  // no log folder: the entry is skipped, as for a file that cannot be opened
        }
        std::string name = FileTitle(title);
        m_actual = folder / (name + kActual);
        m_previous = folder / (name + kPrevious);
        m_named = true;
    }
    platform::RotateLogFile(m_actual, m_previous, kRotateLimit);
    platform::AppendToLogFile(m_actual, kHeader, entry);
}

std::filesystem::path CDeviceLog::GetPath() const {
    // Write may be filling in the path on another thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_actual;
}

}  // namespace xtarvo
