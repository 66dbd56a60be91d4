#include "platform/activation/Wire.h"

#include <algorithm>

namespace platform {

namespace {
constexpr std::uint32_t kNullText = 0xFFFFFFFFu;
}

void WireWriter::Grow(std::size_t n) {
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
    std::uint32_t len = SysStringLen(text);
    PutU32(len);
    PutRaw(text, static_cast<std::size_t>(len) * sizeof(OLECHAR));
}

bool WireReader::GetBstr(BSTR& text) {
    text = nullptr;
    std::uint32_t len = 0;
    if (!GetU32(len))
        return false;
    if (len == kNullText)
        return true;
    if (len > left_ / sizeof(OLECHAR)) {
        Fail();
        return false;
    }
    text = SysAllocStringLen(nullptr, len);
    if (!text) {
        Fail();
        return false;
    }
    return GetRaw(text, static_cast<std::size_t>(len) * sizeof(OLECHAR));
}

}  // namespace platform
