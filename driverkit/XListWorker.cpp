/*
 * Keeps each listed channel in two places: a map that finds an equal one, and a list that
 * MsToFirstDue walks under the worker lock. The lock is taken just for the list, after the map has
 * been changed.
 */
#include "driverkit/XListWorker.h"

#include <string>

#include "base/LockScope.h"

namespace driverkit {

CXListWorker::CXListWorker() = default;
CXListWorker::~CXListWorker() = default;

bool CXListWorker::FindChannel(CXChannel* channel, CXChannel*& equal) {
    equal = m_channelMap.Find(*channel);
    return equal != nullptr;
}

bool CXListWorker::AddChannel(CXChannel* channel) {
    if (!m_listsTextless) {
        std::string text;
        channel->FormatAddress(text);
        // Still answers true: the channel simply gets no place in the map or the list.
        if (text.empty())
            return true;
    }
    m_channelMap.Add(channel);
    xbase::CLockScope lock(*this, "CXListWorker::AddChannel");
    channel->SetWorker(this);
    channel->SetReadDueTick(GetCycleTick());
    m_channels.Add(channel);
    return true;
}

bool CXListWorker::RemoveChannel(CXChannel* channel) {
    m_channelMap.Remove(channel);
    xbase::CLockScope lock(*this, "CXListWorker::RemoveChannel");
    m_channels.RemoveFirst(channel);
    return true;
}

int CXListWorker::GetChannelCount() {
    xbase::CLockScope lock(*this, "CXListWorker::GetChannelCount");
    return m_channels.GetSize();
}

uint32_t CXListWorker::MsToNextJob() {
    return m_waitsWhenIdle ? MsToFirstDue(m_channels) : 0;
}

void CXListWorker::DoRead() {}
void CXListWorker::DoWrite() {}

// The caller must hold the worker lock and not free it again. The next phase is set before the
// lock goes, and the job itself runs without it.
void CXListWorker::ServeJobs(int phase) {
    switch (phase) {
        case 2:
            SetPhase(3);
            Unlock();
            DoRead();
            break;
        case 3:
            SetPhase(2);
            Unlock();
            DoWrite();
            break;
        default:
            Unlock();
            break;
    }
}

}  // namespace driverkit
