#pragma once
// CSpsChannel: one item of a TarvoSAIA device: a PCD medium address (R100, F7,w, DB5[3],rw,
// X12, ...) or one of the server's seven built-in items, matched by its text. It holds the
// item's last read value and its pending write value, which the worker moves to and from its
// images of 32-bit elements.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/XDateTime.h"
#include "driverkit/XChannel.h"
#include "drivers/saia/Media.h"

namespace driverkit1 {
class CSpsLink;
}

namespace saia {

using driverkit::XValue;

class CSpsChannel : public driverkit::CXChannel {
public:
    enum Special : int32_t {
        kUnparsed = -1,
        kMediumItem = 0,
        kPlcStatus = 1,
        kPlcInfo = 2,
        kSetMode = 3,
        kLogWriteJobs = 4,
        kLogReadJobs = 5,
        kLogCommunication = 6,
        kLogLowLevel = 7
    };

    CSpsChannel();
    ~CSpsChannel() override;

    // Parses the address text against the link's limits; false when it is no valid address.
    bool Parse(const driverkit1::CSpsLink& link, const std::string& text);
    // Steps to the following address.
    void NextAddress(const driverkit1::CSpsLink& link);

    // The canonical address text; empty before a parse.
    void FormatAddress(std::string& text) const override;
    // Medium, then block number, then address.
    int CompareAddress(const driverkit::CXChannel& other) const override;
    // Same medium and block number, and the same reading class.
    bool IsSameBlock(const driverkit::CXChannel& other) const override;
    int32_t SetWriteValue(int32_t type, const XValue& value, platform::DATE time) override;
    int32_t GetValue(int32_t& type, XValue& value, platform::DATE& time) override;
    int32_t GetType() const override { return m_type; }

    // Takes a read value: `source` holds `available` image elements from the item's own
    // (a text: the whole image).
    void SetValue(const uint32_t* source, size_t available, const xbase::CXDateTime& time);
    // Puts the pending write value into the image from `target` on (a text: from element 0);
    // the number of elements set.
    size_t GetWriteValue(uint32_t* target, size_t available, const xbase::CXDateTime& time);

    // Write-only items are read once; after that they no longer need reading.
    bool NeedsReading() const;

    int32_t GetSpecialIndex() const { return m_special; }
    int32_t GetKind() const { return m_kind; }
    int32_t GetMedium() const { return m_medium; }
    int32_t GetBlockNumber() const { return m_block; }
    int32_t GetAddress() const { return m_address; }
    void SetType(int32_t type) { m_type = type; }
    uint32_t GetReadValue() const { return m_readValue; }
    const std::string& GetReadText() const { return m_readText; }
    const std::vector<uint32_t>& GetReadArray() const { return m_readArray; }
    uint32_t GetWriteScalar() const { return m_writeValue; }
    const std::string& GetWriteText() const { return m_writeText; }
    const std::vector<uint32_t>& GetWriteArray() const { return m_writeArray; }
    const xbase::CXDateTime& GetReadTime() const { return m_readTime; }
    const xbase::CXDateTime& GetWriteTime() const { return m_writeTime; }

private:
    void SetSpecial(int32_t index);

    int32_t m_special = kUnparsed;
    int32_t m_kind = kNoKind;
    int32_t m_medium = kNoMedium;
    int32_t m_block = -1;
    int32_t m_address = -1;
    int32_t m_type = 0;
    uint32_t m_readValue = 0;
    std::string m_readText;
    std::vector<uint32_t> m_readArray;
    xbase::CXDateTime m_readTime;
    uint32_t m_writeValue = 0;
    std::string m_writeText;
    std::vector<uint32_t> m_writeArray;
    xbase::CXDateTime m_writeTime;
};

}  // namespace saia
