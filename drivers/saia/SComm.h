#pragma once
// The S-Comm libraries' face as TarvoSAIA calls them: the channel record (512 bytes that belong
// to the library; the server reads and writes only the fields of its connection text) and the
// functions of the communication library and of the user-interface library. The worker, the
// settings dialog and the stand-in libraries of the tests share it.

#include <cstddef>
#include <cstdint>

namespace saia::scomm {

constexpr std::size_t kRecordSize = 512;

struct SCommChannelRecord {
    std::uint8_t bytes[kRecordSize];
};
static_assert(sizeof(SCommChannelRecord) == kRecordSize);

// The mode PcdConnectChannel is called with.
constexpr std::int32_t kConnectMode = 5;

// The window a call may use for its own messages: an opaque id, 0 when there is none.
using WindowId = std::uintptr_t;

extern "C" {
using InitInterfaceFn = std::int32_t (*)();
using ExitInterfaceFn = std::int32_t (*)();
using ConnectChannelFn = std::int32_t (*)(std::uint32_t* channel, SCommChannelRecord* record,
                                          std::int32_t mode, WindowId window);
using DisconnectChannelFn = std::int32_t (*)(std::uint32_t channel, std::int32_t mode,
                                             WindowId window);
// Registers, timers, counters: 32-bit values.
using RdRTCFn = std::int32_t (*)(std::uint32_t channel, char medium, std::uint16_t address,
                                 std::uint16_t count, std::uint32_t* values);
using WrRTCFn = std::int32_t (*)(std::uint32_t channel, char medium, std::uint16_t address,
                                 std::uint16_t count, std::uint32_t* values);
// Inputs, outputs, flags: one character per element, '1' for a set one.
using RdIOFFn = std::int32_t (*)(std::uint32_t channel, char medium, std::uint16_t address,
                                 std::uint16_t count, char* buffer);
using WrOFFn = std::int32_t (*)(std::uint32_t channel, char medium, std::uint16_t address,
                                std::uint16_t count, char* buffer);
using RdBlockSizeFn = std::int32_t (*)(std::uint32_t channel, char type, std::uint16_t number,
                                       std::int32_t one, std::uint32_t* size);
// length: the buffer's size in, the characters delivered out.
using RdTextFn = std::int32_t (*)(std::uint32_t channel, std::uint16_t number,
                                  std::uint32_t* length, char* buffer);
using WrTextFn = std::int32_t (*)(std::uint32_t channel, std::uint16_t number, std::uint32_t count,
                                  char* buffer);
// count: the items wanted in, the items delivered out.
using RdDBItemFn = std::int32_t (*)(std::uint32_t channel, std::uint16_t block, std::uint16_t first,
                                    std::uint32_t* count, std::uint32_t* values);
using WrDBItemFn = std::int32_t (*)(std::uint32_t channel, std::uint16_t block, std::uint16_t first,
                                    std::uint32_t count, std::uint32_t* values);
// Required by the bind, never called.
using UnusedFn = std::int32_t (*)();
// The user-interface library: 1 when the user confirmed and the record holds the new settings.
using ConnectionDialogFn = std::int32_t (*)(WindowId window, SCommChannelRecord* record);
}

}  // namespace saia::scomm
