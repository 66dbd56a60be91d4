/*
 * Splits an address into a name and an access mode and keeps the item's read text and pending
 * write text, each with a time. FormatAddress rebuilds the canonical address from what Parse
 * stored, and CSpsWorker uses that as its map key. No method here takes a lock.
 */
#include "drivers/vistrel/SpsChannel.h"

#include "drivers/vistrel/VistrelProtocol.h"
#include "platform/com/Bstr.h"
#include "platform/text/NoCase.h"
#include "xtarvo/XTarvo.h"

namespace vistrel {

using namespace xtarvo;

CSpsChannel::CSpsChannel() {
    m_access = XA_READ;
    // Marks the item as never read until SetReadText supplies a time.
    m_readTime.SetStatus(platform::COleDateTime::invalid);
}

CSpsChannel::~CSpsChannel() = default;

bool CSpsChannel::Parse(const std::string& text) {
    ClearProblem();
    std::string t;
    t.reserve(text.size());
    for (char c : text)
        if (c != ' ')
            t += c;
    size_t comma = t.find(',');
    std::string name = t, suffix;
    if (comma != std::string::npos && comma > 0) {
        name = t.substr(0, comma);
        // Two characters count: "Tank, rw" gives "Tank" and "RW", while "Valve,wx" gives "WX" and
        // ends as plain write.
        suffix = platform::text::ToUpperAscii(t.substr(comma + 1, 2));
    }
    if (name.find("<_...") != std::string::npos || name.find("</") != std::string::npos)
        return Refuse("the name holds '<_...' or '</', which mark the server's frames");
    if (!IsSendableText(name))
        return Refuse(
            "the name holds a character the server's frames cannot carry "
            "(Windows-1252)");
    // Stored only after both checks, so a refused text leaves the former name and access in place.
    m_name = name;
    // "WR" and "W+" must be tested before the lone 'W', which would match them too.
    if (suffix == "RW" || suffix == "WR")
        m_access = XA_READ_WRITE;
    else if (suffix == "W+")
        m_access = XA_WRITE_PLUS;
    else if (!suffix.empty() && suffix[0] == 'W')
        m_access = XA_WRITE;
    else
        m_access = XA_READ;
    return true;
}

void CSpsChannel::FormatAddress(std::string& text) const {
    text = m_name;
    if (m_name.empty())
        return;
    text += driverkit::AccessSuffix(m_access);
}

int CSpsChannel::CompareAddress(const driverkit::CXChannel&) const {
    return 0;
}

int32_t CSpsChannel::GetType() const {
    return XT_TEXT;
}

int32_t CSpsChannel::SetWriteValue(int32_t type, const XValue& value, platform::DATE time) {
    if (type != XT_TEXT)
        return 0;
    m_writeText = platform::Utf8FromBstr(value.text);
    m_writeTime.SetTime(time);
    return 1;
}

int32_t CSpsChannel::GetValue(int32_t& type, XValue& value, platform::DATE& time) {
    type = XT_TEXT;
    value.text = platform::BstrFromUtf8(m_readText);
    time = m_readTime.GetDate();
    return 1;
}

void CSpsChannel::SetReadText(const std::string& text, const xbase::CXDateTime& time) {
    m_readText = text;
    m_readTime = time;
}

}  // namespace vistrel
