#pragma once
// CXChannelMap: a worker's channels by canonical address text, so that links adding an equal
// address share one channel. The links' threads use it under the worker's channel-map lock
// (CXWorker::ShareChannel and ReleaseChannel call the worker's registry operations there).

#include <string>
#include <unordered_map>

namespace driverkit {

class CXChannel;

class CXChannelMap {
public:
    // The channel entered under the same text, or null (also for a channel without text).
    CXChannel* Find(const CXChannel& channel) const;
    // Enters the channel under its text (a channel without text is not entered).
    void Add(CXChannel* channel);
    // Removes the channel under the text it was entered with.
    void Remove(const CXChannel* channel);

private:
    std::unordered_map<std::string, CXChannel*> m_byText;
    std::unordered_map<const CXChannel*, std::string> m_texts;
};

}  // namespace driverkit
