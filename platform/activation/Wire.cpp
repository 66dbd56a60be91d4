/*
 * Grows the writer's buffer and carries a text as a 32-bit count of characters followed by the
 * characters, with one reserved count standing for null.
 */
#include "platform/activation/Wire.h"

#include <algorithm>

namespace platform {

namespace {
constexpr std::uint32_t kNullText = 0xFFFFFFFFu;
}

void WireWriter::Grow(std::size_t n) {
    // Doubling keeps many small puts cheap, while size_ + n covers one large put: with capacity 64
    // and 8 bytes used, a put of 200 takes max(128, 208, 64) = 208.
    const std::size_t capacity = std::max({2 * capacity_, size_ + n, std::size_t{64}});
    std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[capacity]);
    if (size_ != 0)
        std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
}

void WireWriter::PutBstr(BSTR text) {
    if (!text) {
        PutU32(kNullText);
        return;
    }
    // Its length and characters in one piece of the frame.
    const std::uint32_t len = SysStringLen(text);
    const std::size_t bytes = std::size_t{len} * sizeof(OLECHAR);
    std::uint8_t* at = Extend(sizeof len + bytes);
    std::memcpy(at, &len, sizeof len);
    std::memcpy(at + sizeof len, text, bytes);
}

bool WireReader::GetBstr(BSTR& text) {
    text = nullptr;
    std::uint32_t len = 0;
    if (!GetU32(len))
        return false;
    // A null text is a good read, so it returns true; callers tell it from a failure by the
    // result, not by the pointer.
    if (len == kNullText)
        return true;
    const std::uint8_t* chars = nullptr;
    // Dividing what is left avoids an overflow from a huge count.
    if (len > left_ / sizeof(OLECHAR) || !Take(std::size_t{len} * sizeof(OLECHAR), chars)) {
        Fail();
        return false;
    }
    text = SysAllocStringByteLen(reinterpret_cast<const char*>(chars),
                                 len * static_cast<std::uint32_t>(sizeof(OLECHAR)));
    if (!text) {
        Fail();
        return false;
    }
    return true;
}

}  // namespace platform
