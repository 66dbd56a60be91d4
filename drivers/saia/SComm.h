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

// Results of a call that the server tells apart (0: done), as the stand-in library gives them.
// What became of a failed write follows from them; any other result may follow a request that
// went out, so a write answered with it has an unknown fate.
//   kResultNotOpen: the channel is not open; nothing was sent.
//   kResultOutside: an address, count or buffer the call cannot carry; nothing was sent.
//   kResultLineLost: the port or line is gone; whether the call's request left before, it does
//     not say.
//   kResultRefused: the PCD answered no (a negative acknowledgement).
//   kResultNoAnswer: the request went out and no answer came.
constexpr std::int32_t kResultNotOpen = 2;
constexpr std::int32_t kResultOutside = 3;
constexpr std::int32_t kResultLineLost = 6;
constexpr std::int32_t kResultRefused = 9;
constexpr std::int32_t kResultNoAnswer = 14;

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
