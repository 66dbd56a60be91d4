#pragma once
// Byte buffers for framed calls between processes: little-endian numbers, texts as UTF-16
// with a length. The reader checks every length against what is left before using it and
// stays failed after the first bad read.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/Guid.h"

namespace platform {

static_assert(std::endian::native == std::endian::little,
              "the wire format is the host's little-endian layout");

class WireWriter {
public:
    // Room for the frame header that the channel fills in before sending.
    static constexpr std::size_t kHeader = 8;

    WireWriter() { data_.resize(kHeader); }

    void PutU8(std::uint8_t v) { data_.push_back(v); }
    void PutU16(std::uint16_t v) { PutRaw(&v, sizeof v); }
    void PutU32(std::uint32_t v) { PutRaw(&v, sizeof v); }
    void PutI32(std::int32_t v) { PutRaw(&v, sizeof v); }
    void PutU64(std::uint64_t v) { PutRaw(&v, sizeof v); }
    void PutF64(double v) { PutRaw(&v, sizeof v); }
    void PutRaw(const void* p, std::size_t n) {
        if (n == 0)
            return;
        auto* b = static_cast<const std::uint8_t*>(p);
        data_.insert(data_.end(), b, b + n);
    }
    void PutGuid(const GUID& g) { PutRaw(&g, sizeof g); }
    // A null text and an empty one stay apart.
    void PutBstr(BSTR text);

    std::vector<std::uint8_t>& Frame() { return data_; }
    std::size_t PayloadSize() const { return data_.size() - kHeader; }

private:
    std::vector<std::uint8_t> data_;
};

class WireReader {
public:
    WireReader() = default;
    WireReader(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}

    bool ok() const { return ok_; }
    std::size_t left() const { return left_; }
    bool AtEnd() const { return ok_ && left_ == 0; }
    void Fail() { ok_ = false, left_ = 0; }

    bool GetRaw(void* out, std::size_t n) {
        if (!ok_ || n > left_) {
            Fail();
            return false;
        }
        if (n)
            std::memcpy(out, p_, n);
        p_ += n;
        left_ -= n;
        return true;
    }
    bool GetU8(std::uint8_t& v) { return GetRaw(&v, sizeof v); }
    bool GetU16(std::uint16_t& v) { return GetRaw(&v, sizeof v); }
    bool GetU32(std::uint32_t& v) { return GetRaw(&v, sizeof v); }
    bool GetI32(std::int32_t& v) { return GetRaw(&v, sizeof v); }
    bool GetU64(std::uint64_t& v) { return GetRaw(&v, sizeof v); }
    bool GetF64(double& v) { return GetRaw(&v, sizeof v); }
    bool GetGuid(GUID& g) { return GetRaw(&g, sizeof g); }
    // A count of elements of `size` bytes each that must fit in what is left.
    bool GetCount(std::uint32_t& count, std::size_t size) {
        if (!GetU32(count))
            return false;
        if (size && count > left_ / size) {
            Fail();
            return false;
        }
        return true;
    }
    // A new BSTR (null for a null text); false and *text null when malformed or out of memory.
    bool GetBstr(BSTR& text);

private:
    const std::uint8_t* p_ = nullptr;
    std::size_t left_ = 0;
    bool ok_ = true;
};

}  // namespace platform
