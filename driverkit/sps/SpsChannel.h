#pragma once
// CSpsChannel: one Siemens PLC address (MW10, DB5.DBD20,REAL,RW, E1.3, ...) or one of the
// built-in items, as a worker serves it. The link parses the text against its protocol's
// limits; the PLC worker merges channels into block transfers by area, block and word span and
// moves values between its block buffer and the channel.
//
// The block buffer holds 16-bit words in host order; of the two PLC bytes of a word the one
// with the lower address is the high half.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/XDateTime.h"
#include "driverkit/XChannel.h"

namespace driverkit {

class CSpsLink;

// The PLC areas of an item address as the links and workers number them; the soft-PLC items
// share them.
struct SpsAreas {
    enum Area : int32_t {
        kFlags = 0,
        kInputs = 1,
        kOutputs = 2,
        kDataBlock = 3,
        kExtDataBlock = 4,
        kCounters = 5,
        kTimers = 6,
        // Asked of the link only: left and right byte of a data word, byte access in a block.
        kLeftByte = 7,
        kRightByte = 8,
        kByteInBlock = 9
    };

    // The letter the S5 libraries name an area by (M, E, A, D, X, Z, T); 0 for none.
    static constexpr char AreaLetter(int32_t area) {
        constexpr char kLetters[] = {'M', 'E', 'A', 'D', 'X', 'Z', 'T'};
        return area >= kFlags && area <= kTimers ? kLetters[area] : 0;
    }
};

class CSpsChannel : public CXChannel, public SpsAreas {
public:
    enum Special : int32_t {
        kUnparsed = -1,
        kPlcAddress = 0,
        kPlcStatus = 1,
        kPlcInfo = 2,
        kSetMode = 3,
        kLogWriteJobs = 4,
        kLogReadJobs = 5,
        kLogCommunication = 6,
        kLogLowLevel = 7,
        kSpecialEnd = 8
    };
    enum Size : int32_t { kBitOnly = 0, kByte = 1, kWord = 2, kDouble = 3, kQuad = 4 };
    enum Unit : int32_t { kByteUnit = 0, kWordUnit = 1, kDoubleUnit = 2 };

    // How EncodeValue fills the buffer: the write value; every bit the channel covers set
    // (the input mask); or the write merge's cover marks (see EncodeValue).
    enum class Encode { kValue, kOnes, kMark };

    CSpsChannel();
    ~CSpsChannel() override;

    int32_t SetWriteValue(int32_t type, const XValue& value, platform::DATE time) override;
    int32_t GetValue(int32_t& type, XValue& value, platform::DATE& time) override;
    int32_t GetType() const override { return m_type.load(std::memory_order_relaxed); }
    int32_t GetSize() const override { return m_count; }
    void FormatAddress(std::string& text) const override;
    int CompareAddress(const CXChannel& other) const override;
    bool IsSameBlock(const CXChannel& other) const override;
    // CompareAddress between two channels of this kind, without the cast.
    int CompareSps(const CSpsChannel& other) const;

    // False for an invalid text (the channel is then to be discarded).
    bool ParseAddress(CSpsLink& link, const std::string& text);
    void NextAddress(CSpsLink& link);

    // The last 16-bit word the channel covers.
    int32_t GetLastWord() const;
    // Whether the channel lies wholly inside the words first..last.
    bool IsInside(int32_t first, int32_t last) const;
    // Words the channel spans (last word - word address + 1).
    int32_t GetSpanWords() const { return GetLastWord() - m_wordAddress + 1; }

    // Takes the channel's value out of the block: `block` holds `words` words and starts at the
    // block's first word; `first` is that word's address. Nothing outside the block is touched.
    void DecodeValue(const uint16_t* block, int32_t words, int32_t first,
                     const xbase::CXDateTime& time);
    // Puts the channel's value into the block. kMark: a ",W+" channel marks the whole words it
    // writes as covered (0xFFFF); any other marks exactly the bits it writes.
    void EncodeValue(uint16_t* block, int32_t words, int32_t first, Encode mode) const;
    // The PLC bytes its pending write sets, counted from byte 0 of its area (word w holds bytes
    // 2w and 2w + 1): those its cover marks touch. False when it sets none.
    bool GetWrittenBytes(int32_t& first, int32_t& last) const;
    // The PLC bytes the channel's value spans, counted the same way.
    bool GetCoveredBytes(int32_t& first, int32_t& last) const;

    // Fields.
    int32_t GetSpecial() const { return m_special; }
    int32_t GetSizeClass() const { return m_sizeClass; }
    int32_t GetArea() const { return m_area; }
    int32_t GetUnit() const { return m_unit; }
    int32_t GetBlock() const { return m_block; }
    int16_t GetBit() const { return m_bit; }
    int32_t GetByteAddress() const { return m_byteAddress; }
    int32_t GetWordAddress() const { return m_wordAddress; }
    int16_t GetCount() const { return m_count; }
    bool GetWordOrder() const { return m_wordOrder != 0; }
    void SetWordOrder(bool flag) { m_wordOrder = flag ? 1 : 0; }
    // Starts on an odd byte of a byte-addressed area (it then reaches into one more word).
    bool StartsOdd() const;

    // The read value (under the worker lock).
    uint64_t GetReadScalar() const { return m_read.scalar; }
    const xbase::CXDateTime& GetReadTime() const { return m_read.time; }
    const std::vector<uint8_t>& GetReadBytes() const { return m_read.bytes; }
    const std::vector<uint16_t>& GetReadWords() const { return m_read.words; }
    const std::vector<uint32_t>& GetReadDoubles() const { return m_read.doubles; }
    uint64_t GetWriteScalar() const { return m_write.scalar; }
    // A value the worker gives the channel itself (built-in items).
    void SetReadScalar(uint64_t value, int32_t sizeClass, int32_t type,
                       const xbase::CXDateTime& time);

private:
    struct Value {
        uint64_t scalar = 0;
        std::string text;
        std::vector<uint8_t> bytes;     // byte and bit arrays
        std::vector<uint16_t> words;    // word arrays
        std::vector<uint32_t> doubles;  // double-word and float arrays
        xbase::CXDateTime time;         // invalid until set
        Value() { time.SetStatus(xbase::CXDateTime::invalid); }
    };

    // Where the channel's first PLC byte lies in a block that starts at word `first`.
    int32_t StartByte(int32_t first) const;
    // The first and last byte that EncodeValue in `mode` touches, as GetWrittenBytes counts.
    bool TouchedBytes(Encode mode, int32_t& first, int32_t& last) const;
    // Elements of the array codes by holder: 1 bytes, 2 words, 4 double words; 0 none.
    int HolderWidth() const;
    int32_t HighestBit() const;
    void StepPosition(CSpsLink& link);
    void StepBlock(CSpsLink& link);

    int32_t m_special = kUnparsed;
    int32_t m_sizeClass = -1;
    int32_t m_area = -1;
    int32_t m_unit = -1;
    int32_t m_block = -1;
    int16_t m_bit = -1;
    int32_t m_byteAddress = -1;
    int32_t m_wordAddress = -1;
    int16_t m_count = -1;
    uint8_t m_wordOrder = 1;
    // The link reads the type without the worker lock; the status item changes it once.
    std::atomic<int32_t> m_type{0};
    Value m_read;
    Value m_write;
};

}  // namespace driverkit
