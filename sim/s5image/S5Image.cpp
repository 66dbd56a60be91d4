/*
 * Keeps every area as a byte vector and serves reads and writes by byte offset. Read and Write
 * both resolve the area through Find and check the whole range before copying, so a refused
 * request changes nothing. Blocks have to be added before they can be addressed, while the other
 * areas exist at a fixed size from construction. Two static lookups map command names and telegram
 * letters to the same area values.
 */
#include "sim/s5image/S5Image.h"

#include <algorithm>

namespace sim {

S5Image::S5Image()
    : m_flags(kAreaBytes),
      m_inputs(kAreaBytes),
      m_outputs(kAreaBytes),
      m_counters(2 * kCounterWords),
      m_timers(2 * kCounterWords) {}

bool S5Image::AddBlock(S5Area area, int number, std::size_t words) {
    // A negative word count cast to std::size_t by a caller becomes huge, so the upper limit
    // refuses it as well.
    if (number < 0 || number > 0xFFFF || words > 0xFFFF)
        return false;
    // Lengths come in words but storage is in bytes: 1024 words give 2048 zero bytes.
    if (area == S5Area::kDataBlock)
        m_db[number].assign(2 * words, 0);
    else if (area == S5Area::kExtDataBlock)
        m_dx[number].assign(2 * words, 0);
    else
        return false;
    return true;
}

const std::vector<std::uint8_t>* S5Image::Find(S5Area area, int number) const {
    switch (area) {
        case S5Area::kDataBlock:
        case S5Area::kExtDataBlock: {
            const auto& blocks = area == S5Area::kDataBlock ? m_db : m_dx;
            // A lookup with find, unlike operator[], does not create the block that was asked for.
            auto it = blocks.find(number);
            return it == blocks.end() ? nullptr : &it->second;
        }
        case S5Area::kFlags:
            return &m_flags;
        case S5Area::kInputs:
            return &m_inputs;
        case S5Area::kOutputs:
            return &m_outputs;
        case S5Area::kCounters:
            return &m_counters;
        case S5Area::kTimers:
            return &m_timers;
    }
    return nullptr;
}

bool S5Image::Read(S5Area area, int number, std::size_t offset, std::size_t size,
                   std::vector<std::uint8_t>& out) const {
    const auto* bytes = Find(area, number);
    // The size is compared with what is left after the offset, because offset + size could wrap
    // around. In a 2048-byte block, offset 2040 accepts 8 bytes and refuses 9. The offset test has
    // to come first, or the subtraction itself would wrap.
    if (!bytes || offset > bytes->size() || size > bytes->size() - offset)
        return false;
    out.assign(bytes->begin() + static_cast<std::ptrdiff_t>(offset),
               bytes->begin() + static_cast<std::ptrdiff_t>(offset + size));
    return true;
}

bool S5Image::Write(S5Area area, int number, std::size_t offset, const std::uint8_t* data,
                    std::size_t size) {
    // The cast lets Write share the const Find; it is legal because Write runs on a non-const
    // object.
    auto* bytes = const_cast<std::vector<std::uint8_t>*>(Find(area, number));
    if (!bytes || offset > bytes->size() || size > bytes->size() - offset)
        return false;
    std::copy(data, data + size, bytes->begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

std::optional<S5Area> S5Image::AreaOfName(const std::string& name) {
    static const struct {
        const char* name;
        S5Area area;
    } table[] = {{"DB", S5Area::kDataBlock}, {"DX", S5Area::kExtDataBlock},
                 {"M", S5Area::kFlags},      {"E", S5Area::kInputs},
                 {"A", S5Area::kOutputs},    {"Z", S5Area::kCounters},
                 {"T", S5Area::kTimers}};
    for (const auto& t : table)
        if (name == t.name)
            return t.area;
    return std::nullopt;
}

std::optional<S5Area> S5Image::AreaOfLetter(char letter) {
    switch (letter) {
        case 'D':
            return S5Area::kDataBlock;
        case 'X':
            return S5Area::kExtDataBlock;
        case 'M':
            return S5Area::kFlags;
        case 'E':
            return S5Area::kInputs;
        case 'A':
            return S5Area::kOutputs;
        case 'Z':
            return S5Area::kCounters;
        case 'T':
            return S5Area::kTimers;
        default:
            return std::nullopt;
    }
}

}  // namespace sim
