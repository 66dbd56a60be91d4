#pragma once
// Byte buffers for framed calls between processes: little-endian numbers, texts as UTF-16
// with a length. The reader checks every length against what is left before using it and
// stays failed after the first bad read.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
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

    WireWriter() { Extend(kHeader); }
    WireWriter(WireWriter&& other) noexcept
        : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
        other.size_ = other.capacity_ = 0;
    }
    WireWriter& operator=(WireWriter&& other) noexcept {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }

    void PutU8(std::uint8_t v) { *Extend(1) = v; }
    void PutU16(std::uint16_t v) { PutRaw(&v, sizeof v); }
    void PutU32(std::uint32_t v) { PutRaw(&v, sizeof v); }
    void PutI32(std::int32_t v) { PutRaw(&v, sizeof v); }
    void PutU64(std::uint64_t v) { PutRaw(&v, sizeof v); }
    void PutF64(double v) { PutRaw(&v, sizeof v); }
    void PutRaw(const void* p, std::size_t n) {
        if (n != 0)
            std::memcpy(Extend(n), p, n);
    }
    void PutGuid(const GUID& g) { PutRaw(&g, sizeof g); }
    // A null text and an empty one stay apart.
    void PutBstr(BSTR text);
    // Room for `n` more bytes, so that the puts up to them take no new memory.
    void Reserve(std::size_t n) {
        if (capacity_ - size_ < n)
            Grow(n);
    }
    // `n` more bytes at the end, for the caller to fill.
    std::uint8_t* Extend(std::size_t n) {
        Reserve(n);
        std::uint8_t* at = data_.get() + size_;
        size_ += n;
        return at;
    }
    // Room for `n` more bytes at the end, for the caller to fill and then count with Advance
    // (up to `n` of them).
    std::uint8_t* Room(std::size_t n) {
        Reserve(n);
        return data_.get() + size_;
    }
    void Advance(std::size_t n) { size_ += n; }
    // A 32-bit value put earlier at `at` (a Size() taken then), set now.
    void SetU32At(std::size_t at, std::uint32_t v) { std::memcpy(data_.get() + at, &v, sizeof v); }
    // Drops what was put from `size` on.
    void CutTo(std::size_t size) { size_ = size < size_ ? size : size_; }
    // Empty again (its header's room only), keeping the memory for the next frame.
    void Reset() {
        size_ = 0;
        Extend(kHeader);
    }

    // The frame: header room, then the payload.
    std::uint8_t* Data() { return data_.get(); }
    std::size_t Size() const { return size_; }
    std::size_t Capacity() const { return capacity_; }
    std::size_t PayloadSize() const { return size_ - kHeader; }

private:
    void Grow(std::size_t n);

    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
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
        const std::uint8_t* at = nullptr;
        if (!Take(n, at))
            return false;
        if (n)
            std::memcpy(out, at, n);
        return true;
    }
    // The next `n` bytes, in place; false when fewer are left.
    bool Take(std::size_t n, const std::uint8_t*& at) {
        if (!ok_ || n > left_) {
            Fail();
            return false;
        }
        at = p_;
        p_ += n;
        left_ -= n;
        return true;
    }
    // What is left, in place, for a caller that reads a run of it and then Skips it.
    const std::uint8_t* Rest() const { return p_; }
    void Skip(std::size_t n) {
        const std::uint8_t* at = nullptr;
        Take(n, at);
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
