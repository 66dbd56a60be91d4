#pragma once
// CS7H1Worker: the worker of the S7 TCP/IP and S7 LAN classes. It reads its settings from the
// connection text, keeps one connection of the S7 library and moves the PLC worker's blocks
// through it. "OFFLINE" and "RANDOM" serve the simulation images; "ONLINE_SIMULATION" reads
// and writes the inputs in a data block and, with the mask on, marks in a second data block
// every input bit that items use.

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "driverkit/sps/SpsWorker.h"
#include "drivers/siemens/S7H1Settings.h"
#include "platform/serial/OpenPacer.h"

namespace siemens {

class CS7H1Worker : public driverkit::CSpsWorker {
    QUORVIX_DECLARE_CLASS(CS7H1Worker)
public:
    // The variant code of the S7 LAN class, which connects through the adapter's probe.
    static constexpr int kLanVariant = 26;
    // The most words one transfer moves.
    static constexpr int32_t kMaxBlock = 32767;

    CS7H1Worker();
    ~CS7H1Worker() override;

    bool Open(const std::string& connection, bool parseOnly) override;
    bool Disconnect() override;
    void UpdateState() override;
    bool TransferBlock(bool write, int32_t area, int32_t block, int32_t start,
                       int32_t count) override;
    bool ReadPlcStatus(uint16_t& status) override;
    bool CanWriteBits(int32_t area) const override;
    bool WriteBit(int32_t area, int32_t block, int32_t byte, int32_t bit, bool on) override;
    // Flags, outputs, data blocks and unmapped inputs are addressed by byte.
    bool CanWriteBytes(int32_t area) const override { return CanWriteBits(area); }
    bool WriteBytes(int32_t area, int32_t block, int32_t start, int32_t count,
                    int32_t offset) override;
    bool WasUnanswered() const override { return m_unanswered; }
    void SleepBetweenJobs() override;

    const S7H1Settings& Settings() const { return m_settings; }
    int Handle() const { return m_handle.load(); }
    int LastResult() const { return m_lastResult.load(); }

protected:
    // The library opens the connection with the first request.
    bool OpenReachesDevice() const override { return false; }

private:
    // Inputs in online simulation: marks the set bits of the buffer in the mask data block.
    void MarkMask(int32_t start, int32_t count);
    // Zeroes the mask data block once per worker.
    void ClearMask();
    // A transfer's result: a lost connection fails every item and starts (or continues) a
    // streak of failures that the program log shows once. `landedInPart`: a write that failed
    // after earlier jobs of it landed.
    void NoteResult(int result, bool write, bool landedInPart);
    // A job the PLC refused: its reason once in the log (per area or data block, direction
    // and reason), and the error its items carry.
    void NoteRefusal(bool write, int32_t area, int32_t block);

    S7H1Settings m_settings;
    std::atomic<int> m_handle{-1};
    std::atomic<int> m_lastResult{0};
    bool m_maskCleared = false;
    std::set<uint32_t> m_marked;  // (word x 100 + bit) of the input bits marked in the mask
    std::set<std::string> m_refusalsLogged;  // the worker thread's
    std::atomic<int> m_refusalError{-4};     // the items' error of the last refused job
    platform::OpenPacer m_streak;            // the worker thread's; logs only, the pause paces
    bool m_unanswered = false;               // the worker thread's: of the last write
};

}  // namespace siemens
