#pragma once
// CSpsChannel: one register address of a first-generation PLC server (%RW100, %QX7,w,
// %RD20-4,rw, ...) or one of the server's special items, matched by its text. The worker moves
// values between its block buffer of 16-bit words and the channel; clients exchange them
// through the IXTarvo records.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/XDateTime.h"
#include "driverkit/XChannel.h"

namespace driverkit1 {

class CSpsLink;
using driverkit::CXChannel;
using driverkit::XValue;

class CSpsChannel : public CXChannel {
public:
    enum Special : int32_t { kUnparsed = -1, kPlcAddress = 0, kLastSpecial = 10 };
    enum SizeClass : int32_t { kNoSize = -1, kBit = 0, kWord = 1, kDouble = 2, kText = 3 };
    enum Area : int32_t {
        kNoArea = -1,
        kRegisters = 0,
        kInputs = 1,
        kOutputs = 2,
        kInputRegisters = 3,
        kDiArea = 4
    };
    // The first special item's string id; item k is id kSpecialTextBase + k - 1.
    static constexpr unsigned kSpecialTextBase = 2000;

    CSpsChannel();
    ~CSpsChannel() override;

    // Parses the address text against the link's limits; false when it is no valid address.
    bool Parse(const CSpsLink& link, const std::string& text);
    // Moves the channel to the address that follows it.
    void NextAddress(const CSpsLink& link);

    int32_t SetWriteValue(int32_t type, const XValue& value, platform::DATE time) override;
    int32_t GetValue(int32_t& type, XValue& value, platform::DATE& time) override;
    int32_t GetType() const override { return m_type.load(std::memory_order_relaxed); }
    int32_t GetSize() const override { return HasCount() ? m_count : -1; }
    void FormatAddress(std::string& text) const override;
    // The address of the first element as the item's device writes it (%RW20, %RW1A in
    // hexadecimal entry), without count and access; empty for a special item.
    std::string StartText() const;
    int CompareAddress(const CXChannel& other) const override;
    bool IsSameBlock(const CXChannel& other) const override;

    // Block exchange with the worker: `words` hold the registers from the start address on,
    // `available` of them. Word order 0 puts the low word of a double word first, 1 the high
    // word. False (and nothing changed) when the block is too short or the channel has no
    // register value.
    bool SetValueFromWords(const uint16_t* words, size_t available, const xbase::CXDateTime& time,
                           int wordOrder);
    // Fills the registers to write; the number of words given, 0 when there is nothing to write.
    size_t GetWriteWords(uint16_t* words, size_t available, const xbase::CXDateTime& time,
                         int wordOrder);

    // Whether GetWriteWords has words to give (an array write holds every element).
    bool HasWriteWords() const;
    // Registers the value spans and the exclusive end address.
    int32_t GetWordCount() const;
    int32_t GetEndAddress() const { return m_start + GetWordCount(); }
    // Write-only items are read once; after that they no longer need reading.
    bool NeedsReading() const;

    int32_t GetSpecialIndex() const { return m_special; }
    int32_t GetSizeClass() const { return m_sizeClass; }
    int32_t GetArea() const { return m_area; }
    int32_t GetBlockNumber() const { return m_block; }
    int32_t GetStartAddress() const { return m_start; }
    int32_t GetCount() const { return m_count; }
    bool HasCount() const { return m_count >= 1; }
    int32_t GetUnit() const { return m_unit; }
    void SetUnit(int32_t unit) { m_unit = unit; }
    bool IsDecimal() const { return m_decimal != 0; }
    void SetDecimal(bool decimal) { m_decimal = decimal ? 1 : 0; }
    const xbase::CXDateTime& GetReadTime() const { return m_readTime; }
    const xbase::CXDateTime& GetWriteTime() const { return m_writeTime; }
    // The value of a text item, as the worker serves special items.
    const std::string& GetWriteText() const { return m_writeText; }
    void SetReadText(const std::string& text, const xbase::CXDateTime& time);
    void SetReadScalar(uint32_t value, const xbase::CXDateTime& time);
    // A special item's value of another type than its address gave (a status word).
    void SetReadScalar(uint32_t value, int32_t type, const xbase::CXDateTime& time);
    uint32_t GetWriteScalar() const { return m_writeValue; }
    // The worker's cycle tick of the step whose transfer last brought the PLC's value (under
    // the worker lock); unset until one did.
    bool HasFreshTick() const { return m_hasFreshTick != 0; }
    uint32_t GetFreshTick() const { return m_freshTick; }
    void SetFreshTick(uint32_t tick) {
        m_freshTick = tick;
        m_hasFreshTick = 1;
    }

private:
    void SetSpecial(int32_t k);
    void BecomeFirstRegister(const CSpsLink& link);

    int32_t m_special = kUnparsed;
    int32_t m_sizeClass = kNoSize;
    int32_t m_area = kNoArea;
    int32_t m_block = -1;
    int32_t m_start = -1;
    int32_t m_count = -1;
    int32_t m_unit = -1;
    // A status item's type changes on the worker thread while a client adds it elsewhere.
    std::atomic<int32_t> m_type{0};
    uint32_t m_readValue = 0;
    std::string m_readText;
    std::vector<uint8_t> m_readBytes;
    std::vector<uint16_t> m_readWords;
    std::vector<uint32_t> m_readDoubles;
    xbase::CXDateTime m_readTime;
    uint32_t m_writeValue = 0;
    std::string m_writeText;
    std::vector<uint8_t> m_writeBytes;
    std::vector<uint16_t> m_writeWords;
    std::vector<uint32_t> m_writeDoubles;
    xbase::CXDateTime m_writeTime;
    int32_t m_decimal = 1;
    uint32_t m_freshTick = 0;
    uint8_t m_hasFreshTick = 0;
};

}  // namespace driverkit1
