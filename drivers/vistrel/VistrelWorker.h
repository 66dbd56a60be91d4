#pragma once
// CVistrelWorker: the worker of one Vistrel network server and application. It owns the TCP
// connection, sends one read request per read job and one write message per write job, and
// after a failed open, send or receive waits 2 s and connects anew.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "drivers/vistrel/SpsWorker.h"
#include "drivers/vistrel/VistrelProtocol.h"

namespace vistrel {

class myTcpSocket;

class CVistrelWorker : public CSpsWorker {
    QUORVIX_DECLARE_CLASS(CVistrelWorker)
public:
    static constexpr uint32_t kReceiveTimeoutMs = 2000;
    static constexpr uint32_t kReconnectPauseMs = 2000;

    CVistrelWorker();
    ~CVistrelWorker() override;

    // Parses the connection text; unless parseOnly, connects. The connected flag.
    bool Open(const std::string& connection, bool parseOnly) override;
    // Sends "quit" and drops the connection.
    bool Disconnect() override;
    bool ReadItems(JobList& job) override;
    bool WriteItems(JobList& job) override;
    bool WasUnanswered() const override { return m_partSent; }
    void SleepBetweenJobs() override;

    // The parsed connection (read on the worker thread, or before the start).
    const VistrelConnection& GetSettings() const { return m_settings; }

protected:
    size_t ReadRequestOverhead() const override;

private:
    std::unique_ptr<myTcpSocket> m_socket;
    VistrelConnection m_settings;
    bool m_partSent = false;  // the worker thread's: of the last write that failed
};

}  // namespace vistrel
