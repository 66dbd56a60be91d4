#pragma once
// CSpsWorker: the ISYGLT driver. One worker serves one connection text (one serial port and
// its settings) for every link that uses exactly that text. Its thread alternates a read turn
// (one REQUEST DATA order for the most urgent due reads) and a write turn (one SET BIT order,
// or one SET BYTE(S) order of up to five bytes).
//
// Channel values and counters change only under the worker lock; the bus traffic runs without
// it, on the worker thread only.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "driverkit/XListWorker.h"
#include "drivers/isyglt/SerialFile.h"
#include "platform/serial/OpenPacer.h"

namespace isyglt {

class CSpsChannel;

class CSpsWorker : public driverkit::CXListWorker {
    QUORVIX_DECLARE_CLASS(CSpsWorker)
public:
    // Bus address (and, for SET BIT, bit number << 16) to value.
    using JobMap = std::map<uint32_t, uint16_t>;

    static constexpr int32_t kErrorNoField = -9;
    static constexpr int32_t kErrorPortName = -8;
    static constexpr int32_t kErrorBaudRate = -10;
    static constexpr int32_t kErrorPortMissing = -5;
    static constexpr int32_t kErrorPortHeld = -39;
    static constexpr int32_t kErrorWrite = -41;
    static constexpr int32_t kErrorRead = -42;
    static constexpr uint8_t kAck = 28;
    // A reply wait gives up after passing over this many replies of another kind.
    static constexpr int kMostForeignReplies = 256;
    static constexpr int kMostRequested = 64;
    static constexpr int kMostWritten = 5;
    // The pause between turns: an empty field takes the default, and no text makes the worker
    // turn without sleeping.
    static constexpr uint32_t kDefaultPause = 20;
    static constexpr uint32_t kMinPause = 1;

    CSpsWorker();
    ~CSpsWorker() override;

    // Parses the connection text (-9, -8, -10 fail it); unless parseOnly, opens the port.
    bool Open(const std::string& connection, bool parseOnly) override;
    bool IsReady() const override { return IsConnected(); }
    bool Close() override;
    int32_t GetLastError() const override { return m_error.load(); }
    void DoYourWork() override;
    virtual void SleepBetweenJobs();

    // One read turn, one write turn (the worker thread).
    void DoRead() override;
    void DoWrite() override;

    // The orders: frame, acknowledgement and, for REQUEST DATA, the data replies.
    bool SendRequestData(JobMap& jobs);
    bool SendSetBit(const JobMap& jobs);
    bool SendSetBytes(const JobMap& jobs);
    static std::vector<uint8_t> BuildRequestData(const JobMap& jobs);
    static std::vector<uint8_t> BuildSetBit(const JobMap& jobs);
    static std::vector<uint8_t> BuildSetBytes(const JobMap& jobs);

    bool SendFrame(const uint8_t* bytes, size_t count, const char* meaning);
    // On entry codeAddress is 28 to await an acknowledgement, 0 to await a data reply; a data
    // reply gives code * 256 + byte address and the value.
    bool ReceiveReply(uint16_t& codeAddress, uint8_t& value, uint32_t timeoutMs);
    bool WaitForAck();
    bool WaitForValue(uint16_t& busAddress, uint8_t& value);
    // The observer's meaning of a well-formed reply code.
    static const char* ReplyMeaning(uint8_t code, bool ackAwaited);

    CSerialFile& Port() { return m_port; }
    uint32_t GetPause() const { return m_pause.load(); }
    bool IsObserverOn() const { return m_observer.load(); }
    void SetObserver(bool on) { m_observer.store(on); }
    uint32_t GetAckTimeout() const { return m_ackTimeout.load(); }
    uint32_t GetValueTimeout() const { return m_valueTimeout.load(); }
    uint32_t GetBaudRate() const { return m_baud.load(); }
    int GetPortIndex() const { return m_portIndex.load(); }
    // Set by the first worker opened with its observer on; lets the tray open the observer.
    static bool IsObserverAllowed();

protected:
    virtual void Pause(uint32_t ms);

private:
    struct Queued {
        CSpsChannel* channel;
        int32_t handle;
        uint32_t number;
    };
    void Record(int direction, const char* meaning, const uint8_t* bytes, size_t count);
    // Under the lock: the queued channel when it is still served.
    CSpsChannel* StillServed(const Queued& q) const;
    // Under the lock: the writes of an acknowledged order are done; those of an order that
    // went unanswered are sent again later, and their items show the failure meanwhile.
    void CompleteWrites(const std::vector<Queued>& queued);
    void RetryWrites(const std::vector<Queued>& queued);
    // The open port failed: it is closed and opened again on the pacer's rhythm.
    void LoseLine();

    CSerialFile m_port;                    // worker thread
    platform::OpenPacer m_pacer;           // worker thread
    std::vector<Queued> m_queued;          // worker thread
    uint64_t m_noWritesAt = ~uint64_t{0};  // write requests seen by a turn with none to do
    std::atomic<bool> m_observer{true};
    std::atomic<uint32_t> m_pause{kDefaultPause};
    std::atomic<uint32_t> m_ackTimeout{500};
    std::atomic<uint32_t> m_valueTimeout{2000};
    std::atomic<uint32_t> m_baud{19200};
    std::atomic<int> m_portIndex{-1};
    std::atomic<int32_t> m_error{0};
};

}  // namespace isyglt
