#pragma once
// The H1 library's face: its connection block (the bytes the worker sets or reads; the library
// owns all others) and its sixteen functions. The worker and the stand-in library share it.
// The pointer fields are unaligned: they are copied with memcpy.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace siemens::h1 {

constexpr std::size_t kBlockSize = 1708;
constexpr std::size_t kStatusAt = 0;      // int32, status of the connection, 0 when good
constexpr std::size_t kBusyAt = 4;        // int32, 0 once a job has ended
constexpr std::size_t kJobStatusAt = 44;  // int32, status of the job that ended
constexpr std::size_t kTimeoutAt = 48;    // uint16, time-out in units of 255 ms
constexpr std::size_t kCallbackAt = 50;   // the callback's address (8 bytes)
constexpr std::size_t kWorkerAt = 58;     // the worker object (8 bytes)

constexpr std::size_t kAddressSize = 6;
constexpr std::size_t kTsapSize = 8;

using Callback = void (*)(std::uint8_t* block);
static_assert(sizeof(Callback) == 8 && sizeof(void*) == 8, "the block holds 8-byte pointers");
static_assert(kTimeoutAt + 2 == kCallbackAt && kCallbackAt + 8 == kWorkerAt,
              "the worker's fields follow one another");
static_assert(kJobStatusAt + 4 == kTimeoutAt && kWorkerAt + sizeof(void*) <= kBlockSize);

template <typename T>
T Get(const std::uint8_t* block, std::size_t at) {
    T v;
    std::memcpy(&v, block + at, sizeof v);
    return v;
}
template <typename T>
void Put(std::uint8_t* block, std::size_t at, T v) {
    std::memcpy(block + at, &v, sizeof v);
}

extern "C" {
using InitFn = std::int32_t (*)(std::uint8_t* block, const std::uint8_t* address,
                                const char* plcTsap, const char* pcTsap);
using ExitFn = std::int32_t (*)(std::uint8_t* block);
// Data blocks: block, block number, first word, word count, buffer.
using BlockJobFn = std::int32_t (*)(std::uint8_t* block, std::int32_t number, std::int32_t start,
                                    std::int32_t count, std::uint16_t* buffer);
// Flags, inputs, outputs, counters, timers: block, first word, word count, buffer.
using AreaJobFn = std::int32_t (*)(std::uint8_t* block, std::int32_t start, std::int32_t count,
                                   std::uint16_t* buffer);
}

}  // namespace siemens::h1
