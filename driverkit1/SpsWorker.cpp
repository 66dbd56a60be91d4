#include "driverkit1/SpsWorker.h"

#include "driverkit1/SpsChannel.h"

namespace driverkit1 {

QUORVIX_IMPLEMENT_SERIAL(CSpsWorker, driverkit::CXWorker, 1)

CSpsWorker::CSpsWorker() {
    SetStartNeedsValidConnection(true);
    SetJobLineTimeWidth(4);
}

CSpsWorker::~CSpsWorker() = default;

CSpsWorker::Key CSpsWorker::KeyOf(const driverkit::CXChannel* channel) {
    std::string text;
    channel->FormatAddress(text);
    const auto* sps = dynamic_cast<const CSpsChannel*>(channel);
    return {sps ? sps->GetUnit() : -1, text};
}

bool CSpsWorker::FindChannel(driverkit::CXChannel* channel, driverkit::CXChannel*& equal) {
    auto it = m_registry.find(KeyOf(channel));
    if (it == m_registry.end())
        return false;
    equal = it->second;
    return true;
}

bool CSpsWorker::AddChannel(driverkit::CXChannel* channel) {
    m_registry[KeyOf(channel)] = channel;
    Lock(kInfinite, "CSpsWorker::AddChannel");
    channel->SetReadDueTick(GetCycleTick());
    m_channels.Add(channel);
    m_channels.SortJobs(driverkit::CXChannelArray::kByAddress);
    Unlock();
    return true;
}

bool CSpsWorker::RemoveChannel(driverkit::CXChannel* channel) {
    m_registry.erase(KeyOf(channel));
    Lock(kInfinite, "CSpsWorker::RemoveChannel");
    m_channels.RemoveFirst(channel);
    Unlock();
    return true;
}

}  // namespace driverkit1
