#pragma once
// The time programs of a station as blocks of bytes (mostly BCD digits, '/' for an empty
// byte) and as the words an item shows.

#include <cstddef>
#include <cstdint>

#include "drivers/rybus/ItemText.h"

namespace rybus {

// Bytes on the bus and words in the value, by kind.
std::size_t BlockBytes(BlockKind kind);
std::size_t BlockWords(BlockKind kind);
// The library's block kind (1 to 4).
int BlockCode(BlockKind kind);

// `bytes` holds BlockBytes, `words` BlockWords of the kind.
void DecodeBlock(BlockKind kind, const std::uint8_t* bytes, std::uint16_t* words);
void EncodeBlock(BlockKind kind, const std::uint16_t* words, std::uint8_t* bytes);

}  // namespace rybus
