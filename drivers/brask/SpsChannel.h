#pragma once
// CSpsChannel: one soft-PLC item (MW10, DB5,DW4,rw, E1.3, AD8-4, ...) as the soft-PLC worker
// serves it. The link parses the text against its limits; the worker merges items into block
// transfers by area, block and word span and moves values between its byte buffer and the item.
//
// Block bytes are as the soft PLC hands them over: data-block words low byte first, words of
// the byte-addressed areas (M, E, A, counters, timers) high byte first. Every item covers its
// own bytes only (MW11 is bytes 11 and 12), so a write never touches a neighbour.

#include <cstdint>
#include <string>
#include <vector>

#include "base/XDateTime.h"
#include "driverkit/XChannel.h"
#include "driverkit/sps/SpsChannel.h"

namespace driverkit {
class CSpsLink;
}

namespace brask {

class CSpsChannel : public driverkit::CXChannel, public driverkit::SpsAreas {
public:
    enum Width : int32_t { kBitOnly = 0, kByte = 1, kWord = 2, kDouble = 3 };
    // How Encode fills the block: the write value, or the marks of what the write covers.
    enum class Coding { kValue, kMark };

    CSpsChannel();
    ~CSpsChannel() override;

    // False for a text the grammar or the link's limits refuse.
    bool ParseAddress(driverkit::CSpsLink& link, const std::string& text);
    // Moves the item on to the address that follows it.
    void NextAddress(driverkit::CSpsLink& link);

    int32_t SetWriteValue(int32_t type, const xtarvo::XValue& value, platform::DATE time) override;
    int32_t GetValue(int32_t& type, xtarvo::XValue& value, platform::DATE& time) override;
    int32_t GetType() const override { return m_type; }
    int32_t GetSize() const override { return m_count; }
    void FormatAddress(std::string& text) const override;
    int CompareAddress(const driverkit::CXChannel& other) const override;
    // Same area, same block and the same reading class: items still to be read once and
    // read-only items apart from written items that have been read.
    bool IsSameBlock(const driverkit::CXChannel& other) const override;

    // The first and last 16-bit word the item covers; whether it lies wholly in first..last.
    int32_t GetWord() const { return m_wordAddress; }
    int32_t GetLastWord() const;
    bool IsInside(int32_t first, int32_t last) const;

    // `block` holds the bytes of the words from `first` on, at least up to the item's last
    // word. Decode takes the item's read value out of it (stamped with `time`); Encode puts the
    // write value (or the marks) in.
    void Decode(const uint8_t* block, int32_t first, const xbase::CXDateTime& time);
    void Encode(uint8_t* block, int32_t first, Coding mode) const;

    int32_t GetArea() const { return m_area; }
    int32_t GetBlock() const { return m_block; }
    int32_t GetWidth() const { return m_width; }
    int16_t GetBit() const { return m_bit; }
    int32_t GetBytePosition() const { return m_bytePosition; }
    bool IsWordAddressed() const { return m_wordAddressing == 1; }
    // The read value's elements (one for a scalar), and the read time.
    const std::vector<uint32_t>& GetReadValues() const { return m_read; }
    const xbase::CXDateTime& GetReadTime() const { return m_readTime; }
    void SetReadTime(const xbase::CXDateTime& time) { m_readTime = time; }

private:
    int32_t Elements() const { return m_count > 0 ? m_count : 1; }
    int32_t ElementBytes() const;
    // The offset of the item's first byte within its first word.
    int32_t ByteInWord() const;
    uint32_t Load(const uint8_t* b) const;
    void Store(uint8_t* b, uint32_t value) const;
    void StepAddress(driverkit::CSpsLink& link);

    int32_t m_state = -1;
    int32_t m_area = -1;
    int32_t m_width = -1;
    int32_t m_wordAddressing = -1;
    int32_t m_block = -1;
    int16_t m_bit = -1;
    int32_t m_bytePosition = -1;
    int32_t m_wordAddress = -1;
    int16_t m_count = -1;
    int32_t m_type = 0;
    std::vector<uint32_t> m_read;
    std::vector<uint32_t> m_write;
    xbase::CXDateTime m_readTime;
    platform::DATE m_writeTime = 0;
};

}  // namespace brask
