#pragma once
// CSpsChannel: one item of the ISYGLT server (M12, MW10,rw, E3.5, AE7.2, ...). Every item
// names one, two or four bytes of the bus, each by a bus address (area code * 256 + byte
// address); the worker reads and writes those bytes and the channel assembles its value from
// them, first byte most significant.

#include <cstdint>
#include <string>

#include "base/XDateTime.h"
#include "driverkit/XChannel.h"

namespace isyglt {

using driverkit::CXChannel;
using driverkit::XValue;

// One row of the area table.
struct AreaRow {
    const char* prefix;
    int32_t readLow, readHigh;
    int32_t writeLow, writeHigh;  // -1, -1: not writable
    int32_t areaCode;             // for AE and AA the code of page 0
    int32_t kind;
    int32_t size;  // 1 byte, 2 word, 3 double word
};

extern const AreaRow IsygltAreaTable[19];

class CSpsChannel : public CXChannel {
public:
    enum Kind : int32_t { kM = 0, kSM, kNE, kNA, kSV, kE, kA, kAE, kAA };
    enum Size : int32_t { kByte = 1, kWord = 2, kDouble = 3 };

    CSpsChannel();
    ~CSpsChannel() override;

    // Fills the channel from the text; false when it names no item.
    bool ParseAddress(const std::string& text);
    // Steps to the item address that follows.
    void NextAddress();

    int32_t SetWriteValue(int32_t type, const XValue& value, platform::DATE time) override;
    int32_t GetValue(int32_t& type, XValue& value, platform::DATE& time) override;
    int32_t GetType() const override { return m_type; }
    int32_t GetSize() const override { return -1; }
    void FormatAddress(std::string& text) const override;
    int CompareAddress(const CXChannel& other) const override;
    bool IsSameBlock(const CXChannel& other) const override;

    int32_t GetKind() const { return m_kind; }
    int32_t GetSizeCode() const { return m_size; }
    int32_t GetByteAddress() const { return m_byteAddress; }
    int32_t GetBit() const { return m_bit; }
    int32_t GetAreaCode() const;
    // Bytes the item names: 1, 2 or 4.
    int ByteCount() const { return m_size == kDouble ? 4 : m_size == kWord ? 2 : 1; }
    // The bus address of byte i (0 first).
    uint16_t BusAddress(int i) const {
        return static_cast<uint16_t>(GetAreaCode() * 256 + m_byteAddress + i);
    }
    // A bool item is written bit by bit.
    bool IsBool() const;
    // For a bool item: the byte holding its bit and the mask of the bit in it.
    int BitByte() const;
    uint8_t BitMask() const;

    // A byte of the item came from the bus (or was written to it).
    void TakeByte(int i, uint8_t value, const xbase::CXDateTime& time);
    bool IsComplete() const;
    void ClearArrival() { m_arrival = 0; }
    // The byte i of the value to write.
    uint8_t WriteByte(int i) const;
    bool WriteBit() const { return m_writeValue != 0; }
    uint32_t GetRawValue() const { return m_value; }
    // Marks the read answered: initial read done, done number, due tick.
    void MarkRead(uint32_t cycleTick);
    // The value came from the bus in the step of this cycle tick (its age counts from there).
    void NoteFresh(uint32_t cycleTick) {
        m_freshTick = cycleTick;
        m_fresh = true;
    }
    bool HasFreshTick() const { return m_fresh; }
    uint32_t GetFreshTick() const { return m_freshTick; }
    // Its last write failed (unanswered, or read back otherwise): its writes go alone until one
    // lands, so that a module that does not answer fails no other item's write.
    void SetWriteAlone(bool alone) { m_writeAlone = alone; }
    bool IsWriteAlone() const { return m_writeAlone; }

private:
    const AreaRow* m_row = nullptr;
    int32_t m_builtin = -1;
    int32_t m_size = -1;
    int32_t m_kind = -1;
    int32_t m_byteAddress = -1;
    int16_t m_bit = -1;
    int32_t m_type = 0;
    uint32_t m_value = 0;
    uint32_t m_arrival = 0;  // one 0xFF byte per byte that came
    uint32_t m_writeValue = 0;
    bool m_writeAlone = false;
    bool m_fresh = false;
    uint32_t m_freshTick = 0;
    xbase::CXDateTime m_valueTime;
    xbase::CXDateTime m_writeTime;
};

}  // namespace isyglt
