#pragma once
// The memory of a simulated S5 PLC: data blocks and extended data blocks, each with its length
// in words, and the flags, inputs, outputs, counters and timers. Bytes are kept in PLC order
// (the lower address first, so a word's high byte first). The S5 simulators share it; it holds
// no lock (its owner does).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class S5Area { kDataBlock, kExtDataBlock, kFlags, kInputs, kOutputs, kCounters, kTimers };

class S5Image {
public:
    // Bytes of flags, inputs and outputs; counters and timers hold 256 words each.
    static constexpr std::size_t kAreaBytes = 256;
    static constexpr std::size_t kCounterWords = 256;

    S5Image();

    // Adds (or replaces, zeroed) data block or extended data block `number` of `words` words.
    bool AddBlock(S5Area area, int number, std::size_t words);

    // `size` bytes from byte `offset` of an area (the block `number` for DB and DX). False
    // when the block does not exist or is too short.
    bool Read(S5Area area, int number, std::size_t offset, std::size_t size,
              std::vector<std::uint8_t>& out) const;
    bool Write(S5Area area, int number, std::size_t offset, const std::uint8_t* data,
               std::size_t size);

    // "DB", "DX", "M", "E", "A", "Z", "T".
    static std::optional<S5Area> AreaOfName(const std::string& name);
    // The one-letter names of the telegrams: 'D', 'X', 'M', 'E', 'A', 'Z', 'T'.
    static std::optional<S5Area> AreaOfLetter(char letter);

private:
    const std::vector<std::uint8_t>* Find(S5Area area, int number) const;

    std::map<int, std::vector<std::uint8_t>> m_db;
    std::map<int, std::vector<std::uint8_t>> m_dx;
    std::vector<std::uint8_t> m_flags, m_inputs, m_outputs, m_counters, m_timers;
};

}  // namespace sim
