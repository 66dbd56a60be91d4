#pragma once
// The shared status block "RY_ShData001" through which a monitor program watches the ports:
// header counters and one TPortStatus per port, little-endian, without padding. The block is
// shared with other processes; every value read from it is checked before use.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace platform {
class SharedMemory;
}

namespace ryio {

constexpr std::size_t kShDataSize = 46486;
constexpr std::size_t kPortStatusSize = 2905;
constexpr std::size_t kHeaderSize = 6;

// Offsets in the header and within a TPortStatus.
namespace sh {
constexpr std::size_t kLoads = 0, kBusesStarted = 2, kTicks = 4;
constexpr std::size_t kMonitor = 0, kRxThread = 4, kArchiveThread = 8, kMonitorStarter = 12;
constexpr std::size_t kPollTicks = 16, kSupervisionTicks = 18, kReads = 20, kWrites = 22;
constexpr std::size_t kLastRead = 24, kLastWrite = 28, kFlags = 32, kBuffered = 34;
constexpr std::size_t kProcessInfo = 36, kEnabled = 52, kCountdown = 55, kCategories = 57;
constexpr std::size_t kReadMaxCount = 59, kReadPause = 61, kReadCounter = 63, kSlotIndex = 65;
constexpr std::size_t kSlots = 67, kSlotSize = 258, kSlotCount = 10;
}  // namespace sh
static_assert(kHeaderSize + 16 * kPortStatusSize == kShDataSize);
static_assert(sh::kSlots + 11 * sh::kSlotSize == kPortStatusSize);

class StatusBlock {
public:
    // Creates or opens the block of the name (with the configured prefix); null without it.
    static std::unique_ptr<StatusBlock> Attach(std::string* error = nullptr);
    ~StatusBlock();

    std::uint16_t Get16(std::size_t offset) const { return Get<std::uint16_t>(offset); }
    std::uint32_t Get32(std::size_t offset) const { return Get<std::uint32_t>(offset); }
    void Set16(std::size_t offset, std::uint16_t v) { Set(offset, v); }
    void Set32(std::size_t offset, std::uint32_t v) { Set(offset, v); }
    std::uint8_t Get8(std::size_t offset) const { return Get<std::uint8_t>(offset); }
    void Set8(std::size_t offset, std::uint8_t v) { Set(offset, v); }
    std::uint8_t* At(std::size_t offset) { return data_ + offset; }

    // Offset of a port's TPortStatus (port 1..16).
    static std::size_t Port(int port) { return kHeaderSize + kPortStatusSize * (port - 1); }
    bool Created() const { return created_; }

private:
    StatusBlock() = default;
    template <class T>
    T Get(std::size_t offset) const {
        T v{};
        if (offset + sizeof(T) <= kShDataSize)
            std::memcpy(&v, data_ + offset, sizeof(T));
        return v;
    }
    template <class T>
    void Set(std::size_t offset, T v) {
        if (offset + sizeof(T) <= kShDataSize)
            std::memcpy(data_ + offset, &v, sizeof(T));
    }

    std::unique_ptr<platform::SharedMemory> memory_;
    std::uint8_t* data_ = nullptr;
    bool created_ = false;
};

// The name of the block and of the settings key; the prefix setting keeps test runs apart.
std::string StatusBlockPrefix();
constexpr const char* kSettingsKey = "SOFTWARE\\Quorvix\\RY_IO";
constexpr const char* kShDataName = "RY_ShData001";

// The monitor's socket of a registration, below the data root.
std::string MonitorSocketPath(std::uint32_t registration);

void MonitorMsg(int port, const std::string& text, int kind, int categories);
bool MonitorWants(int port, int categories);

}  // namespace ryio
