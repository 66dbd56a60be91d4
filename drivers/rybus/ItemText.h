#pragma once
// The item address texts of the bus object model: one dotted component each for a station, a
// data point or a block, read into numbers and printed back in one canonical form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rybus {

// Printed names are at most this long.
constexpr std::size_t kMaxNodeName = 31;
// The status of a node whose number is out of range.
constexpr std::int32_t kInvalidNumber = static_cast<std::int32_t>(0x80040001u);

// XAccess codes.
enum Access : int { kAccessNone = 0, kAccessRead = 1, kAccessReadWrite = 2, kAccessWrite = 3 };

struct StationText {
    int number = 0;    // 0 when out of range or named by text
    std::string name;  // the text after "Ust" when it begins with a letter
    bool valid = false;
};

// A component beginning with "ust" in any case; nothing for any other.
std::optional<StationText> ParseStation(std::string_view component);
// The number setter: 1 to 64 are valid, anything else stores 0.
void SetStationNumber(StationText& s, long long number);
std::string FormatStation(const StationText& s);

struct DataPointText {
    std::uint32_t first = 0;
    std::uint32_t count = 1;
    std::uint32_t named = 1;  // the points the text names (end - first), before any cut
    bool analog = false;
    int group = 0;  // 8, 16 or 32 for a "DpD8", "DpD16", "DpD32" group
    int access = kAccessNone;
    int type = 0;  // XType, 0 when the text leaves none
};

// The component's text from "Dp" on.
DataPointText ParseDataPoint(std::string_view component);
// Why the server refuses an item text; empty when it takes it. A digital range of more than
// 32 points would be served cut to 32: it is refused.
std::string ItemTextProblem(std::string_view text);
std::string FormatDataPoint(const DataPointText& p);

enum class BlockKind { WU, DK, SK, SZ };

struct BlockText {
    BlockKind kind = BlockKind::WU;
    int number = 0;
    bool valid = false;
    int access = kAccessReadWrite;
};

// A component beginning with "WU", "DK", "SK" or "SZ" in any case; nothing for any other.
std::optional<BlockText> ParseBlock(std::string_view component);
// The number setter of the block's kind (an SZ block always stores 201).
void SetBlockNumber(BlockText& b, long long number);
std::string FormatBlock(const BlockText& b);

}  // namespace rybus
