#pragma once
// The record that carries one request to the soft PLC runtime and its answer back: 16-bit
// little-endian words at fixed offsets, then data. The runtime writes its answer over the
// request, so the header words have a request and an answer meaning:
//
//   offset  value family (34..37)             block family (11..13, 32, 33)
//   0       Opcode                            Opcode
//   2       area letter / answer: status      kind / answer: status
//   4       address bits 31..16 / answer data block number or word offset / directory
//   6       address bits 15..0 / answer data  word count (request and answer)
//   8       block number                      the words
//   10      count (words for 'D', else bytes)
//   12      data to write
//
// A value answer's status is success when non-zero; a block answer's when zero.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace dorna {

enum class PlcOpcode : std::uint16_t {
    ReadDirectory = 11,
    ReadSystemData = 12,
    WriteSystemData = 13,
    ReadBlock = 32,
    WriteBlock = 33,
    ReadValue = 34,
    WriteValue = 35,
    ReadRange = 36,
    WriteRange = 37,
};

// The caller's record, and the part of it that crosses each way.
constexpr std::size_t kRecordSize = 65534;
constexpr std::size_t kCrossingSize = 32767;

struct PlcRequest {
    std::uint16_t Opcode;
    std::uint16_t AreaOrStatus;
    std::uint16_t AddressHigh;
    std::uint16_t AddressLow;
    std::uint16_t DbNumber;
    std::uint16_t Count;
    std::uint8_t Data[kRecordSize - 12];

    std::uint8_t* Bytes(std::size_t offset) {
        return reinterpret_cast<std::uint8_t*>(this) + offset;
    }
    const std::uint8_t* Bytes(std::size_t offset) const {
        return reinterpret_cast<const std::uint8_t*>(this) + offset;
    }
};

static_assert(std::endian::native == std::endian::little, "the record's words are little-endian");
static_assert(offsetof(PlcRequest, Opcode) == 0);
static_assert(offsetof(PlcRequest, AreaOrStatus) == 2);
static_assert(offsetof(PlcRequest, AddressHigh) == 4);
static_assert(offsetof(PlcRequest, AddressLow) == 6);
static_assert(offsetof(PlcRequest, DbNumber) == 8);
static_assert(offsetof(PlcRequest, Count) == 10);
static_assert(offsetof(PlcRequest, Data) == 12);
static_assert(sizeof(PlcRequest) == kRecordSize);

// Where data lies in a request or an answer.
constexpr std::size_t kWriteDataOffset = 12;  // value family, request
constexpr std::size_t kReadDataOffset = 4;    // value family and directory, answer
constexpr std::size_t kWordsOffset = 8;       // block family, both ways
constexpr std::size_t kDirectorySize = 512;

// What one crossing can carry, so that nothing is cut off or filled with zeros on the way.
constexpr std::uint32_t kMaxValueBytes = 32765;  // single values: only the count travels
constexpr std::uint32_t kMaxRangeReadBytes = kCrossingSize - kReadDataOffset;
constexpr std::uint32_t kMaxRangeWriteBytes = kCrossingSize - kWriteDataOffset;
constexpr std::uint32_t kMaxBlockWords = (kCrossingSize - kWordsOffset) / 2;
static_assert(kMaxRangeReadBytes == 32763 && kMaxRangeWriteBytes == 32755 &&
              kMaxBlockWords == 16379);
static_assert(kReadDataOffset + kDirectorySize <= kCrossingSize);

}  // namespace dorna
