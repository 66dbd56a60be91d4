#pragma once
// CSpsWorker: the job cycle of TarvoVistrel on the shared job machinery. Its items are names:
// a read job is a list of up to 100 due names exchanged in one request, a write job the list
// of pending writes sent in one message. The network worker (CVistrelWorker) fills the
// exchanges; this base answers them with failure.
//
// Maps: the address map (canonical address to channel) lets links share a channel and lives
// under the framework's channel-map lock; the name map (name to the channels of that name)
// matches replies and lives under the worker lock, like the channel array and the current job.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "driverkit/XChannel.h"
#include "driverkit/XWorker.h"

namespace vistrel {

class CSpsChannel;

class CSpsWorker : public driverkit::CXWorker {
    QUORVIX_DECLARE_CLASS(CSpsWorker)
public:
    // The most names one read request carries.
    static constexpr size_t kMaxJobItems = 100;
    // A read job starts with an item due within this many ms and takes items due sooner than
    // the second bound.
    static constexpr int32_t kStartWithinMs = 20;
    static constexpr int32_t kJoinWithinMs = 50;
    // Error codes: the connection failed, a name the server does not know.
    static constexpr int32_t kErrorConnection = -1;
    static constexpr int32_t kErrorUnknownName = -64;

    // One item of the current job: its channel, the request number the job answers and, for
    // a write, the text sent.
    struct JobEntry {
        CSpsChannel* channel;
        uint32_t number;
        std::string text;
    };
    using JobList = std::vector<JobEntry>;

    CSpsWorker();
    ~CSpsWorker() override;

    bool FindChannel(driverkit::CXChannel* channel, driverkit::CXChannel*& equal) override;
    bool AddChannel(driverkit::CXChannel* channel) override;
    bool RemoveChannel(driverkit::CXChannel* channel) override;
    void ForgetChannel(driverkit::CXChannel* channel) override;
    int32_t GetLastError() const override { return m_lastError.load(std::memory_order_relaxed); }
    bool Close() override;

    // One cycle step on the worker thread.
    void DoYourWork() override;
    // Its jobs are its channels' requests: at rest it waits for the first of them.
    uint32_t MsToNextJob() override;
    // One read or write step: builds the job and runs it.
    void DoRead();
    void DoWrite();

    // The exchanges, called without the worker lock; they touch the job's channels only
    // under it. ReadItems puts the reply's values into the items; WriteItems sends the
    // job's texts. True on success.
    virtual bool ReadItems(JobList& job);
    virtual bool WriteItems(JobList& job);
    // The pause after a cycle step.
    virtual void SleepBetweenJobs();
    // Under the worker lock after a failed read or open; empty here.
    virtual void UpdateState();

    // The channels of a name, under the worker lock (empty when none).
    const std::vector<CSpsChannel*>* FindByName(const std::string& name) const;
    int GetChannelCount();

protected:
    void SetLastError(int32_t code) { m_lastError.store(code, std::memory_order_relaxed); }
    // Every pause of the worker; a closing worker ends it at once.
    virtual void Pause(uint32_t ms);
    // The bytes of a read request without names; a job is cut before its body would pass
    // the largest message.
    virtual size_t ReadRequestOverhead() const { return 0; }

private:
    void ReadFromSPS();
    void WriteToSPS();
    // The job's item names, comma-separated (takes the lock for `caller`).
    std::string JobNames(const char* caller);
    // Sends the job's reads (or writes) with the low-level log lines; `duration` is what the
    // exchange took, -1 when it failed.
    bool ExchangeJob(bool reads, long& duration);
    void CompleteReadOf(CSpsChannel* channel);

    std::map<std::string, CSpsChannel*> m_addresses;  // under the channel-map lock
    std::map<std::string, std::vector<CSpsChannel*>> m_names;
    driverkit::CXChannelArray m_channels;
    JobList m_job;
    std::atomic<int32_t> m_lastError{0};
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseWake;
    bool m_closing = false;
};

}  // namespace vistrel
