#pragma once
// CS7MPIWorker: the worker of the two S7 MPI classes. It takes port, baud rate, partner and own
// address, interval, PLC type and the mode from its device's settings (SerialSettings.h), opens an
// MPI (through the PC adapter) or PPI connection through the MPI/PPI library and moves the PLC
// worker's blocks of flags, inputs, outputs and DB. A port that cannot be opened, or an adapter
// (PPI station) that cannot be set up, is tried again every 5 s, logged once per streak.

#include <atomic>
#include <cstdint>
#include <string>

#include "driverkit/sps/SpsWorker.h"
#include "drivers/siemens/Mpi.h"
#include "platform/serial/OpenPacer.h"

namespace siemens {

class CS7MPIWorker : public driverkit::CSpsWorker {
    QUORVIX_DECLARE_CLASS(CS7MPIWorker)
public:
    static constexpr int32_t kMaxBlock = 32767;
    static constexpr uint32_t kDefaultInterval = 25;
    // The link variant whose connections probe the adapter or cable first.
    static constexpr int kLiteVariant = 27;

    CS7MPIWorker();
    ~CS7MPIWorker() override;

    bool Open(const std::string& connection, bool parseOnly) override;
    bool Disconnect() override;
    void UpdateState() override;
    bool TransferBlock(bool write, int32_t area, int32_t block, int32_t start,
                       int32_t count) override;
    bool ReadPlcStatus(uint16_t& status) override;
    bool WasUnanswered() const override { return m_unanswered; }
    void SleepBetweenJobs() override;

    const MpiConnection& Connection() const { return m_mpi; }
    uint32_t IntervalMs() const { return m_interval.load(); }
    uint32_t Baud() const { return m_baud; }
    int Port() const { return m_port; }
    bool IsPpi() const { return m_ppi; }
    uint8_t Partner() const { return m_partner; }
    uint8_t Own() const { return m_own; }

protected:
    // Opening takes the port only; the adapter and the PLC answer the first request.
    bool OpenReachesDevice() const override { return false; }

private:
    bool Call(bool write, int32_t area, int32_t block, std::uint16_t start, std::uint16_t count);

    MpiConnection m_mpi;
    std::atomic<uint32_t> m_interval{kDefaultInterval};
    std::atomic<int32_t> m_textError{0};  // the code of a connection text that cannot be used
    uint32_t m_baud = 0;
    int m_port = -1;
    bool m_ppi = false;
    uint8_t m_partner = 0;
    uint8_t m_own = 0;
    platform::OpenPacer m_pacer;
    bool m_unanswered = false;  // the worker thread's: of the last write
};

}  // namespace siemens
