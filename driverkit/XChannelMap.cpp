/*
 * Keeps two maps in step, text to channel and channel to text, so that lookup goes by formatted
 * address and removal by pointer.
 */
#include "driverkit/XChannelMap.h"

#include "driverkit/XChannel.h"

namespace driverkit {

CXChannel* CXChannelMap::Find(const CXChannel& channel) const {
    std::string text;
    channel.FormatAddress(text);
    auto it = text.empty() ? m_byText.end() : m_byText.find(text);
    return it == m_byText.end() ? nullptr : it->second;
}

void CXChannelMap::Add(CXChannel* channel) {
    std::string text;
    channel->FormatAddress(text);
    if (text.empty())
        return;
    // An equal text replaces the earlier channel here; removing that one later leaves this entry
    // alone.
    m_byText[text] = channel;
    m_texts[channel] = text;
}

void CXChannelMap::Remove(const CXChannel* channel) {
    auto entry = m_texts.find(channel);
    if (entry == m_texts.end())
        return;
    // By the text it was entered under: the channel's text could have changed since.
    if (auto it = m_byText.find(entry->second); it != m_byText.end() && it->second == channel)
        m_byText.erase(it);
    // Erased last, since the lookup above reads its text through this entry.
    m_texts.erase(entry);
}

}  // namespace driverkit
