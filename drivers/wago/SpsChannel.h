#pragma once
// CSpsChannel: one item of the WAGO server: an IEC-style address (%IW5, %QX17, %RD4100.3,
// %MW10-4,rw, ...) or one of the four special items, matched by its text. The worker moves
// values between its process buffer of Modbus register bytes (each register high byte first)
// and the channel; clients exchange them through the IXTarvo records.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/XDateTime.h"
#include "driverkit/XChannel.h"

namespace wago {

class CSpsLink;
using driverkit::CXChannel;
using driverkit::XValue;

class CSpsChannel : public CXChannel {
public:
    enum Special : int32_t { kUnparsed = -1, kProcess = 0, kSpecialCount = 4 };
    enum SizeClass : int32_t { kNoSize = -1, kBit = 0, kByte = 1, kWord = 2, kDouble = 3 };
    enum Area : int32_t {
        kNoArea = -1,
        kAnalogInputs = 0,
        kAnalogOutputs = 1,
        kDigitalInputs = 2,
        kDigitalOutputs = 3,
        kRegisters = 4,
        kFlags = 5
    };
    // Special item k (from 1) is the string kSpecialTextBase + k - 1.
    static constexpr unsigned kSpecialTextBase = 2000;
    // The flags start at this register.
    static constexpr int32_t kFlagBase = 0x3000;

    CSpsChannel();
    ~CSpsChannel() override;

    // Parses the text against the link's address limits; false when it is no valid address,
    // with the rule it breaks in ParseProblem.
    bool Parse(const CSpsLink& link, const std::string& text);
    // Moves to the address that follows; an unparsed channel becomes the first special item.
    void NextAddress();

    int32_t SetWriteValue(int32_t type, const XValue& value, platform::DATE time) override;
    int32_t GetValue(int32_t& type, XValue& value, platform::DATE& time) override;
    int32_t GetType() const override { return m_type; }
    int32_t GetSize() const override { return m_count; }
    // The canonical text: empty while unparsed.
    void FormatAddress(std::string& text) const override;
    // By word address; at one address bytes before words before the rest.
    int CompareAddress(const CXChannel& other) const override;
    // Both settled (writable and read once) or both not, in one area.
    bool IsSameBlock(const CXChannel& other) const override;

    // The register of the item's last byte; -1 for special or unparsed items.
    int32_t GetLastRegister() const;
    // The exchange with the process buffer: `bytes` start at the item's word address and hold
    // `available` bytes. False (nothing changed) when the item does not fit in them.
    bool SetValueFromImage(const uint8_t* bytes, size_t available, const xbase::CXDateTime& time);
    bool PutValueIntoImage(uint8_t* bytes, size_t available, const xbase::CXDateTime& time);
    // The pending write sets every bit of the registers it lies in: it needs no read first.
    bool WritesWholeRegisters() const;
    // A special item's value (a word) read now.
    void SetSpecialValue(uint16_t value, const xbase::CXDateTime& time);
    // The write with that request number (and any before it) is answered.
    void CompleteWriteUpTo(uint32_t number) { SetWriteDone(number); }
    // A write that waits to be tried again counts as requested at `tick`, so the writes
    // requested before go first.
    void PostponeWrite(uint32_t tick) { m_writeTick = tick; }

    int32_t GetSpecialIndex() const { return m_special; }
    int32_t GetSizeClass() const { return m_sizeClass; }
    int32_t GetArea() const { return m_area; }
    bool IsWordAddressed() const { return m_wordAddressed == 1; }
    int32_t GetBitNumber() const { return m_bit; }
    int32_t GetByteAddress() const { return m_byteAddress; }
    int32_t GetWordAddress() const { return m_wordAddress; }
    const xbase::CXDateTime& GetReadTime() const { return m_readTime; }

protected:
    int32_t m_special = kUnparsed;
    int32_t m_sizeClass = kNoSize;
    int32_t m_area = kNoArea;
    int32_t m_wordAddressed = -1;
    int32_t m_bit = -1;
    int32_t m_byteAddress = -1;
    int32_t m_wordAddress = -1;
    int32_t m_count = -1;
    int32_t m_type = -1;

private:
    struct Values {
        uint32_t scalar = 0;
        std::vector<uint8_t> bytes;
        std::vector<uint16_t> words;
        std::vector<uint32_t> doubles;
    };
    bool HasCount() const { return m_count >= 1; }
    // Why the parsed item, number d of `prefix` (whose range ends at `high`), runs past the
    // end of its area; empty when it ends inside.
    std::string EndProblem(const char* prefix, const char* what, int32_t d, int32_t high) const;
    // The bytes from the word address to the last register.
    size_t ImageSize() const;
    void SetSpecial(int32_t k);
    void Clear();
    // The element value of a single item in the image (before taking its bit).
    uint32_t ElementFromImage(const uint8_t* b) const;
    void ElementIntoImage(uint8_t* b, uint32_t value) const;
    // Index of byte number n (from the word address's register) in the image.
    size_t ByteIndex(int32_t n) const;

    Values m_read;
    Values m_write;
    xbase::CXDateTime m_readTime;
    xbase::CXDateTime m_writeTime;
};

}  // namespace wago
