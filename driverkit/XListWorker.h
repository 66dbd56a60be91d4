#pragma once
// CXListWorker: a worker that serves its channels from one list. The links' threads find and
// enter channels by their address text (under the channel-map lock); the cycle walks the list
// under the worker lock.

#include "driverkit/XChannel.h"
#include "driverkit/XChannelMap.h"
#include "driverkit/XWorker.h"

namespace driverkit {

class CXListWorker : public CXWorker {
public:
    CXListWorker();
    ~CXListWorker() override;

    bool FindChannel(CXChannel* channel, CXChannel*& equal) override;
    // A channel without address text is not served unless SetListsTextless is on; its first
    // read is due at once.
    bool AddChannel(CXChannel* channel) override;
    bool RemoveChannel(CXChannel* channel) override;
    int GetChannelCount();
    // One read job and one write job of the cycle; the base has none.
    virtual void DoRead();
    virtual void DoWrite();
    // Set by SetWaitsWhenIdle: the time until a listed job is due.
    uint32_t MsToNextJob() override;

protected:
    // Under the worker lock, which it frees: phase 2 serves a read job and hands on to 3,
    // phase 3 a write job and hands back to 2; any other phase only frees the lock.
    void ServeJobs(int phase);
    // On: a channel without address text joins the list too (it is never found by text).
    void SetListsTextless(bool on) { m_listsTextless = on; }
    // On: a worker whose jobs are its listed channels' requests waits while it has none.
    void SetWaitsWhenIdle(bool on) { m_waitsWhenIdle = on; }

    CXChannelArray m_channels;  // under the worker lock

private:
    CXChannelMap m_channelMap;  // the links' threads, under the channel-map lock
    bool m_listsTextless = false;
    bool m_waitsWhenIdle = false;
};

}  // namespace driverkit
