#pragma once
// CEpisChannel: one item of the EPIS server, an address in the controller's marker words
// (%MB7.3, %MW10,rw, %MD5, %MW100-10, ...). The worker moves values between its word buffer
// and the channel; clients exchange them through the IXTarvo records.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/XDateTime.h"
#include "driverkit/XChannel.h"

namespace epis {

using driverkit::CXChannel;
using driverkit::XValue;

class CEpisChannel : public CXChannel {
public:
    enum SizeClass : int32_t { kNoSize = -1, kByte = 0, kWord = 1, kDouble = 2 };
    // Largest byte, word and double-word numbers.
    static constexpr int32_t kMaxNumber[3] = {16348, 16347, 16345};
    // A transfer moves at most this many words.
    static constexpr int32_t kBufferWords = 256;

    CEpisChannel();
    ~CEpisChannel() override;

    // Parses the text; false (and unparsed) when it is no valid address. maxCount bounds the
    // element count.
    bool Parse(const std::string& text, int32_t maxCount);
    // Moves to the address that follows, by the layout; past the largest one back to 0.
    void NextAddress();

    int32_t SetWriteValue(int32_t type, const XValue& value, platform::DATE time) override;
    int32_t GetValue(int32_t& type, XValue& value, platform::DATE& time) override;
    int32_t GetType() const override { return m_type; }
    int32_t GetSize() const override { return m_count; }
    void FormatAddress(std::string& text) const override;
    int CompareAddress(const CXChannel& other) const override;
    bool IsSameBlock(const CXChannel& other) const override;

    bool IsParsed() const { return m_sizeClass != kNoSize; }
    int32_t GetFirstWord() const { return m_word; }
    int32_t GetLastWord() const;
    int32_t GetBit() const { return m_bit; }
    int32_t GetSizeClass() const { return m_sizeClass; }
    // `words` hold the controller's words from the channel's first word on.
    void SetValueFromWords(const uint16_t* words, const xbase::CXDateTime& time);
    // Puts the pending write value into `words` (from the channel's first word on).
    void PutValueIntoWords(uint16_t* words, const xbase::CXDateTime& time) const;

private:
    bool HasCount() const { return m_count >= 1; }
    int32_t Elements() const { return HasCount() ? m_count : 1; }
    uint32_t ElementAt(const uint16_t* words, int32_t i) const;
    void PutElementAt(uint16_t* words, int32_t i, uint32_t value) const;

    int32_t m_sizeClass = kNoSize;
    int32_t m_number = -1;  // byte address, word address or double-word number
    int32_t m_word = -1;    // first word
    int32_t m_bit = -1;
    int32_t m_count = -1;
    int32_t m_type = 0;
    uint32_t m_readScalar = 0;
    std::vector<uint32_t> m_readArray;
    uint32_t m_writeScalar = 0;
    std::vector<uint32_t> m_writeArray;
    xbase::CXDateTime m_readTime;
    mutable xbase::CXDateTime m_writeTime;
};

}  // namespace epis
