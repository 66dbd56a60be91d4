#pragma once
// CAS511Worker: the worker of the AS511 class. It reads the COM port (and "OFFLINE") from the
// connection text, connects through the AS511 library and moves the PLC worker's blocks of
// flags, inputs, outputs, DB, DX, counters and timers, reading a write's words back where the
// PLC keeps them. A port that cannot be opened, or a PLC that does not answer the connect, is
// tried again every 5 s, logged once per streak.

#include <cstdint>
#include <string>

#include "driverkit/sps/SpsWorker.h"
#include "drivers/siemens/As511.h"
#include "platform/serial/OpenPacer.h"

namespace siemens {

class CAS511Worker : public driverkit::CSpsWorker {
    QUORVIX_DECLARE_CLASS(CAS511Worker)
public:
    static constexpr int32_t kMaxBlock = 256;
    // The protocol carries a block number in one byte.
    static constexpr int32_t kMaxBlockNumber = 255;

    CAS511Worker();
    ~CAS511Worker() override;

    bool Open(const std::string& connection, bool parseOnly) override;
    bool Disconnect() override;
    void UpdateState() override;
    bool TransferBlock(bool write, int32_t area, int32_t block, int32_t start,
                       int32_t count) override;
    bool ReadPlcStatus(uint16_t& status) override;
    bool WasUnanswered() const override { return m_unanswered; }
    void SleepBetweenJobs() override;

    const As511Connection& Connection() const { return m_as511; }
    // The port index of the connection text (0 for COM1), -1 before a good text.
    int Port() const { return m_port; }

private:
    // One library function of the area; false for an area it has none for.
    bool Move(bool write, int32_t area, std::uint16_t block, std::uint16_t start,
              std::uint16_t count, std::uint16_t* buffer);
    static bool ReadsBack(int32_t area);
    // AS511 carries no check byte, so a byte the line changed lands changed without a word:
    // after a write the PLC answered, its words are read back. True when they read as written;
    // else the write is noted not landed (it read other words) or of unknown fate (the read
    // failed).
    bool ReadBack(int32_t area, std::uint16_t block, std::uint16_t start, std::uint16_t count,
                  const std::uint16_t* written);

    As511Connection m_as511;
    int m_port = -1;
    platform::OpenPacer m_pacer;
    bool m_unanswered = false;  // the worker thread's: of the last write
};

}  // namespace siemens
