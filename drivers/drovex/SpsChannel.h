#pragma once
// CSpsChannel: one item of a shared data file: number slot n ("VAL5"), text record n ("STR3")
// or the number in line n of a text file ("L12", read only), with its access (",rw", ",w",
// ",w+"). The link parses the text against its limits; the worker moves values between its
// transfer buffer and the channel.

#include <cstdint>
#include <string>

#include "base/XDateTime.h"
#include "driverkit/XChannel.h"

namespace driverkit {
class CSpsLink;
}

namespace drovex {

class CSpsChannel : public driverkit::CXChannel {
public:
    enum Area : int32_t { kNumbers = 0, kTexts = 1, kLines = 2 };
    // The longest text a record holds (its NUL ends it).
    static constexpr std::size_t kMaxText = 127;

    CSpsChannel();
    ~CSpsChannel() override;

    // False for a text the grammar or the link's limits refuse.
    bool ParseAddress(driverkit::CSpsLink& link, const std::string& text);
    // Moves the item on to the next address of its area; an unparsed item becomes "VAL0".
    void NextAddress(driverkit::CSpsLink& link);

    int32_t SetWriteValue(int32_t type, const xtarvo::XValue& value, platform::DATE time) override;
    int32_t GetValue(int32_t& type, xtarvo::XValue& value, platform::DATE& time) override;
    int32_t GetType() const override { return m_kind; }
    int32_t GetSize() const override { return 0; }
    void FormatAddress(std::string& text) const override;
    int CompareAddress(const driverkit::CXChannel& other) const override;
    // Same area and the same reading class.
    bool IsSameBlock(const driverkit::CXChannel& other) const override;

    // The read value from the transfer buffer (a double, or a text of at most 127 bytes).
    void SetValue(const uint8_t* buffer, const xbase::CXDateTime& time);
    // The write value into the transfer buffer (8 bytes, or the text and NUL bytes up to 129).
    void GetWriteValue(uint8_t* buffer) const;

    int32_t GetArea() const { return m_area; }
    int32_t GetIndex() const { return m_index; }
    bool IsText() const { return m_textFlag == 1; }
    // Whether its write waits for room on the disk: reads then keep the write's failure.
    bool IsWaitingForRoom() const { return m_waitingForRoom; }
    void SetWaitingForRoom(bool waiting) { m_waitingForRoom = waiting; }
    double GetReadNumber() const { return m_readNumber; }
    const std::string& GetReadText() const { return m_readText; }

private:
    int32_t m_parsed = -1;
    int32_t m_textFlag = -1;
    int32_t m_area = -1;
    int32_t m_index = -1;
    int32_t m_kind = 0;
    bool m_waitingForRoom = false;
    double m_readNumber = 0;
    std::string m_readText;  // as the file holds it (Windows-1252)
    xbase::CXDateTime m_readTime;
    double m_writeNumber = 0;
    std::string m_writeText;
    platform::DATE m_writeTime = 0;
};

}  // namespace drovex
