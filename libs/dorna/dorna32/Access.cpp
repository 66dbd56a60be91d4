// The access exports: each call builds its own zeroed record, hands it to the runtime through
// libdornamux and reads the answer out of the same record. Nothing is kept between calls.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "libs/dorna/Dorna32.h"
#include "libs/dorna/DornaMux.h"
#include "libs/dorna/PlcRequest.h"

namespace {

using dorna::PlcOpcode;
using dorna::PlcRequest;

// Memory running out gives a null pointer instead of an exception, so the exports can report it as
// an ordinary failed call. The fields and data a request leaves unset go out as zeros.
std::unique_ptr<PlcRequest> NewRecord() {
    return std::unique_ptr<PlcRequest>(new (std::nothrow) PlcRequest());
}

// Keeps the low 16 bits without complaint: 0x1FF stays 0x1FF, 0x10001 becomes 1 and -1 becomes
// 0xFFFF. A caller that must not lose high bits has to check the range first.
std::uint16_t Low16(std::int32_t value) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value));
}

// Only the first character counts. Going through unsigned char keeps a character above 0x7F from
// being sign-extended into the high byte. The text must not be null, which the callers check.
std::uint16_t AreaOf(const char* text) {
    return static_cast<unsigned char>(text[0]);
}

// The bytes a value request moves: Count, in words for area 'D'. Never wraps.
std::uint64_t ByteCount(std::uint16_t area, std::int32_t count) {
    // A negative count turns into a huge one here (-1 becomes 4294967295), so the limit check in
    // ValueRequest refuses it together with the counts that are too large.
    std::uint64_t n = static_cast<std::uint32_t>(count);
    return area == 'D' ? 2 * n : n;
}

// Fills the header fields shared by the four value requests. The 32-bit address is split, so
// 0x10004 travels as high word 1 and low word 4, while block and count keep their low 16 bits.
void SetValueHeader(PlcRequest& r, PlcOpcode op, std::uint16_t area, std::int32_t address,
                    std::int32_t block, std::int32_t count) {
    const auto a = static_cast<std::uint32_t>(address);
    r.Opcode = static_cast<std::uint16_t>(op);
    r.AreaOrStatus = area;
    r.AddressHigh = static_cast<std::uint16_t>(a >> 16);
    r.AddressLow = static_cast<std::uint16_t>(a);
    r.DbNumber = Low16(block);
    r.Count = Low16(count);
}

// The answer carries its value in the two address words, high word first: 0x0A0B and 0x0C0D give
// 0x0A0B0C0D. Widening before the shift keeps a high word from 0x8000 up out of the sign bit of an
// int.
std::int32_t Value(const PlcRequest& r) {
    return static_cast<std::int32_t>((std::uint32_t{r.AddressHigh} << 16) | r.AddressLow);
}

// Sends a finished record; false when the exchange failed.
bool Exchange(PlcRequest& r) {
    // True means that an answer arrived and has overwritten the record. Whether the runtime did
    // the job is a separate question, answered by AreaOrStatus.
    return Vexa7Send_Receive(&r) == 1;
}

// A value request, or none when the record cannot carry the count.
std::unique_ptr<PlcRequest> ValueRequest(PlcOpcode op, std::uint16_t area, std::int32_t address,
                                         std::int32_t block, std::int32_t count,
                                         std::uint64_t limit) {
    // Checked before anything is built, because the range exports later copy ByteCount bytes into
    // or out of the record and rely on this bound.
    if (ByteCount(area, count) > limit)
        return nullptr;
    auto r = NewRecord();
    if (r)
        SetValueHeader(*r, op, area, address, block, count);
    // Null stands for a refused count as well as for a failed allocation; the callers treat both
    // as a failed exchange.
    return r;
}

// Puts the value at the start of Data as two words, high word first, so 0x01020304 becomes 0x0102,
// 0x0304. It has to run before Exchange, which sends the record as it stands.
void SetWriteValue(PlcRequest& r, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    const std::uint16_t words[2] = {static_cast<std::uint16_t>(v >> 16),
                                    static_cast<std::uint16_t>(v)};
    std::memcpy(r.Data, words, sizeof words);
}

// Marks a failed read by zeroing the start of the caller's buffer and leaving the rest. The buffer
// must hold that many bytes whatever count was asked for; null is accepted because BlockExchange
// also fails on a null buffer.
void ClearFirst(void* buffer, std::size_t bytes) {
    if (buffer)
        std::memset(buffer, 0, bytes);
}

// Block and system-data transfers: kind, block or offset, word count, words from offset 8.
std::unique_ptr<PlcRequest> BlockExchange(PlcOpcode op, std::uint16_t kind, std::int32_t where,
                                          const void* buffer, const std::int32_t* count) {
    // The unsigned comparison refuses negative counts too. It also guarantees that the 16-bit word
    // count below loses nothing and that both copies stay within the limit. A count of 0 passes
    // and is sent.
    if (!buffer || !count || static_cast<std::uint32_t>(*count) > dorna::kMaxBlockWords)
        return nullptr;
    auto r = NewRecord();
    if (!r)
        return nullptr;
    const auto words = static_cast<std::uint16_t>(*count);
    r->Opcode = static_cast<std::uint16_t>(op);
    r->AreaOrStatus = kind;
    r->AddressHigh = Low16(where);
    r->AddressLow = words;
    // Reads send no data, so the buffer is taken as input for the two write opcodes alone. The
    // copy must come before the exchange.
    if (op == PlcOpcode::WriteBlock || op == PlcOpcode::WriteSystemData)
        std::memcpy(r->Bytes(dorna::kWordsOffset), buffer, 2u * words);
    // A refused request and a failed exchange both end as null. A record that is returned may
    // still carry a failure status, which the callers test.
    if (!Exchange(*r))
        return nullptr;
    return r;
}

// A read answer's words into the buffer, never more than were asked for; the count out is
// what was copied.
void CopyWords(const PlcRequest& r, std::uint16_t* buffer, std::int32_t* count) {
    // With 4 words asked for and 10 claimed by the answer, 4 are copied; with 2 claimed, 2 are.
    // Count was already checked by BlockExchange, so Low16 does not shorten it.
    const std::uint16_t words = std::min<std::uint16_t>(r.AddressLow, Low16(*count));
    std::memcpy(buffer, r.Bytes(dorna::kWordsOffset), 2u * words);
    *count = words;
}

std::int32_t ReadWords(PlcOpcode op, std::uint16_t kind, std::int32_t where, std::uint16_t* buffer,
                       std::int32_t* count) {
    auto r = BlockExchange(op, kind, where, buffer, count);
    if (!r) {
        // One zeroed word and a count of 0 tell the caller that nothing arrived. Both pointers are
        // tested again because a null one may be the very reason for the failure.
        ClearFirst(buffer, 2);
        if (count)
            *count = 0;
        return 0;
    }
    // Copied before the status is looked at: on a reported failure the caller gets the words and
    // their count together with the result 0.
    CopyWords(*r, buffer, count);
    // Block and system-data answers use zero for success, the reverse of the value exports, where
    // zero means failure.
    return r->AreaOrStatus == 0 ? 1 : 0;
}

// Sends the words and replaces the count with the one in the answer, even when the status reports
// failure. If there was no answer, the count becomes 0.
std::int32_t WriteWords(PlcOpcode op, std::uint16_t kind, std::int32_t where,
                        const std::uint16_t* buffer, std::int32_t* count) {
    auto r = BlockExchange(op, kind, where, buffer, count);
    if (!r) {
        if (count)
            *count = 0;
        return 0;
    }
    *count = r->AddressLow;
    return r->AreaOrStatus == 0 ? 1 : 0;
}

}  // namespace

std::int32_t rdVal(const char* area, std::int32_t address, std::int32_t block, std::int32_t count,
                   std::int32_t* status) {
    if (!status)
        return 0;
    *status = 1;
    if (!area)
        return 0;
    auto r = ValueRequest(PlcOpcode::ReadValue, AreaOf(area), address, block, count,
                          dorna::kMaxValueBytes);
    if (!r || !Exchange(*r)) {
        *status = 0;
        return 0;
    }
    *status = r->AreaOrStatus;
    // The value is returned even with a status of 0, so a caller has to look at the status before
    // using it.
    return Value(*r);
}

void wrVal(const char* area, std::int32_t address, std::int32_t block, std::int32_t count,
           std::int32_t value, std::int32_t* status) {
    // Without a place for the status the write is not attempted at all.
    if (!status)
        return;
    *status = 1;
    if (!area)
        return;
    auto r = ValueRequest(PlcOpcode::WriteValue, AreaOf(area), address, block, count,
                          dorna::kMaxValueBytes);
    if (r)
        SetWriteValue(*r, value);
    *status = r && Exchange(*r) ? r->AreaOrStatus : 0;
}

void rdVals(const char* area, std::int32_t address, std::int32_t block, std::int32_t count,
            void* buffer, std::int32_t* status) {
    if (!status)
        return;
    *status = 1;
    if (!area)
        return;
    auto r = ValueRequest(PlcOpcode::ReadRange, AreaOf(area), address, block, count,
                          dorna::kMaxRangeReadBytes);
    // The order matters: a null buffer stops the evaluation before Exchange, so nothing is sent.
    // On failure the buffer stays as it was, and on success the status remains 1 even if the
    // answer said 7.
    if (!buffer || !r || !Exchange(*r) || r->AreaOrStatus == 0) {
        *status = 0;
        return;
    }
    std::memcpy(buffer, r->Bytes(dorna::kReadDataOffset), ByteCount(AreaOf(area), count));
}

void wrVals(const char* area, std::int32_t address, std::int32_t block, std::int32_t count,
            const void* buffer, std::int32_t* status) {
    if (!status)
        return;
    *status = 1;
    if (!area)
        return;
    auto r = ValueRequest(PlcOpcode::WriteRange, AreaOf(area), address, block, count,
                          dorna::kMaxRangeWriteBytes);
    if (!buffer || !r) {
        *status = 0;
        return;
    }
    // The length was bounded by ValueRequest with the same area and count, so it has to be
    // computed the same way here.
    std::memcpy(r->Data, buffer, ByteCount(AreaOf(area), count));
    *status = Exchange(*r) ? r->AreaOrStatus : 0;
}

// Takes the area as a number and returns the answer's status, with the value going through the
// pointer. Passing 'D' here makes the count mean words, just as the text form does.
std::int32_t ReadVal(std::int32_t area, std::int32_t address, std::int32_t block,
                     std::int32_t count, std::int32_t* value) {
    if (!value)
        return 0;
    auto r = ValueRequest(PlcOpcode::ReadValue, Low16(area), address, block, count,
                          dorna::kMaxValueBytes);
    if (!r || !Exchange(*r)) {
        *value = 0;
        return 0;
    }
    *value = Value(*r);
    return r->AreaOrStatus;
}

std::int32_t WriteVal(std::int32_t area, std::int32_t address, std::int32_t block,
                      std::int32_t count, std::int32_t value) {
    auto r = ValueRequest(PlcOpcode::WriteValue, Low16(area), address, block, count,
                          dorna::kMaxValueBytes);
    if (!r)
        return 0;
    SetWriteValue(*r, value);
    return Exchange(*r) ? r->AreaOrStatus : 0;
}

std::int32_t ReadVals(std::int32_t area, std::int32_t address, std::int32_t block,
                      std::int32_t count, void* buffer) {
    if (!buffer)
        return 0;
    auto r = ValueRequest(PlcOpcode::ReadRange, Low16(area), address, block, count,
                          dorna::kMaxRangeReadBytes);
    if (!r || !Exchange(*r) || r->AreaOrStatus == 0) {
        // Unlike rdVals, this form zeroes the first byte of the buffer on failure, including a
        // failure reported by the runtime.
        ClearFirst(buffer, 1);
        return 0;
    }
    std::memcpy(buffer, r->Bytes(dorna::kReadDataOffset), ByteCount(Low16(area), count));
    return r->AreaOrStatus;
}

std::int32_t WriteVals(std::int32_t area, std::int32_t address, std::int32_t block,
                       std::int32_t count, const void* buffer) {
    if (!buffer)
        return 0;
    auto r = ValueRequest(PlcOpcode::WriteRange, Low16(area), address, block, count,
                          dorna::kMaxRangeWriteBytes);
    if (!r)
        return 0;
    std::memcpy(r->Data, buffer, ByteCount(Low16(area), count));
    return Exchange(*r) ? r->AreaOrStatus : 0;
}

// Differs from ReadDB in two ways: the kind is cut to its low byte, and a request without an
// answer leaves buffer and count as they were.
void RdDB(std::int32_t block, std::uint16_t* buffer, std::int32_t* count, std::int32_t kind,
          std::int32_t* success) {
    if (!success)
        return;
    auto r =
        BlockExchange(PlcOpcode::ReadBlock, static_cast<std::uint8_t>(kind), block, buffer, count);
    if (!r) {
        *success = 0;
        return;
    }
    CopyWords(*r, buffer, count);
    *success = r->AreaOrStatus == 0 ? 1 : 0;
}

void WrDB(std::int32_t block, const std::uint16_t* buffer, std::int32_t* count, std::int32_t kind,
          std::int32_t* success) {
    if (!success)
        return;
    auto r =
        BlockExchange(PlcOpcode::WriteBlock, static_cast<std::uint8_t>(kind), block, buffer, count);
    if (!r) {
        *success = 0;
        return;
    }
    *count = r->AddressLow;
    *success = r->AreaOrStatus == 0 ? 1 : 0;
}

std::int32_t ReadDB(std::int32_t block, std::uint16_t* buffer, std::int32_t* count,
                    std::int32_t kind) {
    return ReadWords(PlcOpcode::ReadBlock, Low16(kind), block, buffer, count);
}

std::int32_t WriteDB(std::int32_t block, const std::uint16_t* buffer, std::int32_t* count,
                     std::int32_t kind) {
    return WriteWords(PlcOpcode::WriteBlock, Low16(kind), block, buffer, count);
}

std::int32_t ReadBS(std::int32_t kind, std::int32_t offset, std::uint16_t* buffer,
                    std::int32_t* count) {
    return ReadWords(PlcOpcode::ReadSystemData, Low16(kind), offset, buffer, count);
}

std::int32_t WriteBS(std::int32_t kind, std::int32_t offset, const std::uint16_t* buffer,
                     std::int32_t* count) {
    return WriteWords(PlcOpcode::WriteSystemData, Low16(kind), offset, buffer, count);
}

// There is no count to limit the copy, so the buffer must have room for kDirectorySize bytes. They
// are copied on any answer, even one whose status gives the result 0.
std::int32_t ReadDIR(std::int32_t kind, void* buffer) {
    if (!buffer)
        return 0;
    auto r = NewRecord();
    if (!r) {
        ClearFirst(buffer, 2);
        return 0;
    }
    r->Opcode = static_cast<std::uint16_t>(PlcOpcode::ReadDirectory);
    r->AreaOrStatus = Low16(kind);
    if (!Exchange(*r)) {
        ClearFirst(buffer, 2);
        return 0;
    }
    std::memcpy(buffer, r->Bytes(dorna::kReadDataOffset), dorna::kDirectorySize);
    return r->AreaOrStatus == 0 ? 1 : 0;
}
