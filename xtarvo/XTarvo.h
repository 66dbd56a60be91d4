#pragma once
// IXTarvo: the one interface between Quorvix and every communication server, with its
// records. The records are exact binary layouts (little-endian, natural alignment); the
// method order is the interface's layout. Handles are 32-bit ids that the server looks up in
// its own tables.
//
// Memory: blocks the server returns (errors of QueryRead and Write, values of Read, results
// of WriteReady) are task-allocator blocks the caller frees with CoTaskMemFree; inside
// returned XItemValue records a text (type 2) is the caller's to SysFreeString and an element
// block (array codes) the caller's to CoTaskMemFree (FreeXValue does both). Texts and blocks
// inside XWriteRequest stay the caller's: the server copies what it needs. In/out texts of
// Request and NormalizeItemText are replaced (old one freed, new one the caller's) only when
// ok is VARIANT_TRUE; ConfigConnection replaces the text only on OK (changed VARIANT_TRUE) and
// leaves it the caller's, unchanged, on Cancel.

#include <cstddef>
#include <cstdint>

#include "platform/com/Bstr.h"
#include "platform/com/Unknown.h"

namespace xtarvo {

using platform::BSTR;
using platform::HRESULT;
using platform::VARIANT_BOOL;

// {F6EDB8E0-F662-4104-844C-C8A91C11CF5B}
extern const platform::IID IID_IXTarvo;

// Type codes of an item's value.
enum XType : std::int32_t {
    XT_DOUBLE = 1,
    XT_TEXT = 2,
    XT_FLOAT = 3,
    XT_BOOL = 4,
    XT_INT8 = 5,
    XT_UINT8 = 6,
    XT_INT16 = 7,
    XT_UINT16 = 8,
    XT_INT32 = 9,
    XT_UINT32 = 10,
    XT_INT64 = 11,
    XT_ARRAY12 = 12,  // reserved array code; 8-byte elements
    XT_FLOAT_ARRAY = 14,
    XT_INT8_ARRAY = 15,
    XT_UINT8_ARRAY = 16,
    XT_INT16_ARRAY = 17,
    XT_UINT16_ARRAY = 18,
    XT_INT32_ARRAY = 19,
    XT_UINT32_ARRAY = 20,
    XT_ARRAY21 = 21,    // reserved array code; 8-byte elements
    XT_BIT_ARRAY = 22,  // one byte (0 or 1) per bit
};

// Access codes as the item address declares them.
enum XAccess : std::int32_t { XA_READ = 1, XA_READ_WRITE = 2, XA_WRITE = 3, XA_WRITE_PLUS = 4 };

// Worker states of GetState.
enum XState : std::int32_t {
    XS_ERROR = 0,
    XS_STANDBY = 1,
    XS_CONNECTING = 2,
    XS_COMMUNICATING = 3
};

// Protocol codes of GetProtocolCode, fixed per server class.
enum XProtocol : std::int32_t {
    XP_AS511 = 1,
    XP_S5_H1 = 2,
    XP_S7_MPI = 3,
    XP_S7_TCPIP = 4,
    XP_RYBUS = 6,
    XP_SOFT_PLC = 11,
    XP_WAGO = 12,
    XP_3964R = 14,
    XP_DATA_FILE = 15,
    XP_ISYGLT = 16,
    XP_EPIS = 17,
    XP_SAIA = 18,
    XP_MODBUS = 19,
    XP_VISTREL = 21,
    XP_S5_H1_TCPIP = 23,
    XP_S5_LAN = 25,
    XP_S7_LAN = 26,
    XP_S7_MPI_LITE = 27,
};

// Codes 12 and above count as array codes (per-call limit of Read and WriteReady).
constexpr bool IsArrayType(std::int32_t type) {
    return type >= 12;
}
// Bytes per element of an array code; 0 for any other code.
constexpr std::size_t ElementSize(std::int32_t type) {
    switch (type) {
        case XT_ARRAY12:
        case XT_ARRAY21:
            return 8;
        case XT_FLOAT_ARRAY:
        case XT_INT32_ARRAY:
        case XT_UINT32_ARRAY:
            return 4;
        case XT_INT16_ARRAY:
        case XT_UINT16_ARRAY:
            return 2;
        case XT_INT8_ARRAY:
        case XT_UINT8_ARRAY:
        case XT_BIT_ARRAY:
            return 1;
        default:
            return 0;
    }
}

struct XItemInfo {
    std::int32_t reserved;  // always 0
    std::int32_t access;
    std::int32_t type;
};

struct XItemRef {
    std::int32_t handle;  // 0: the address was rejected
    std::int32_t access;  // 0 when rejected
    std::int32_t type;    // 0 when rejected
    std::int32_t count;   // elements of an array item; -1 for a scalar and when rejected
};

struct XReadRequest {
    std::int32_t handle;
    std::int32_t delay;    // ms after the worker's current cycle tick
    std::uint16_t atOnce;  // 1: read at once; anything else: use the delay
    std::uint16_t reserved;
};

// The element block of an array value: count, a 0, then the pointer (8 bytes on 64-bit).
struct XArray {
    std::int32_t count;
    std::int32_t reserved;
    void* elements;  // task-allocator block; null when count is 0
};

// The 16-byte value area; which member holds depends on the type code beside it.
union XValue {
    double dbl;       // 1
    BSTR text;        // 2
    float flt;        // 3
    std::uint8_t b;   // 4 (0 or 1)
    std::int8_t i8;   // 5
    std::uint8_t u8;  // 6
    std::int16_t i16;
    std::uint16_t u16;
    std::int32_t i32;
    std::uint32_t u32;
    std::int64_t i64;  // 11
    XArray array;      // 12 and 14 to 22
    std::uint8_t raw[16];
};

struct XWriteRequest {
    std::int32_t handle;
    std::int32_t type;
    XValue value;
    double time;  // OLE automation date
};

struct XItemValue {
    std::int32_t handle;
    std::int32_t type;
    XValue value;
    double time;          // OLE automation date
    std::int32_t status;  // Read: 0 good or a negative driver error code; WriteReady: 0
    std::int32_t reserved;
};

static_assert(sizeof(XItemInfo) == 12 && offsetof(XItemInfo, access) == 4 &&
              offsetof(XItemInfo, type) == 8);
static_assert(sizeof(XItemRef) == 16 && offsetof(XItemRef, access) == 4 &&
              offsetof(XItemRef, type) == 8 && offsetof(XItemRef, count) == 12);
static_assert(sizeof(XReadRequest) == 12 && offsetof(XReadRequest, delay) == 4 &&
              offsetof(XReadRequest, atOnce) == 8 && offsetof(XReadRequest, reserved) == 10);
static_assert(sizeof(XArray) == 16 && offsetof(XArray, reserved) == 4 &&
              offsetof(XArray, elements) == 8);
static_assert(sizeof(XValue) == 16 && alignof(XValue) == 8);
static_assert(sizeof(XWriteRequest) == 32 && offsetof(XWriteRequest, type) == 4 &&
              offsetof(XWriteRequest, value) == 8 && offsetof(XWriteRequest, time) == 24);
static_assert(sizeof(XItemValue) == 40 && offsetof(XItemValue, type) == 4 &&
              offsetof(XItemValue, value) == 8 && offsetof(XItemValue, time) == 24 &&
              offsetof(XItemValue, status) == 32 && offsetof(XItemValue, reserved) == 36);

struct IXTarvo : platform::IUnknown {
    virtual HRESULT Open(BSTR connection, BSTR password, VARIANT_BOOL* ok) = 0;
    virtual HRESULT ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) = 0;
    virtual HRESULT Request(BSTR* text, XItemInfo* info, VARIANT_BOOL* ok) = 0;
    virtual HRESULT GetTypeName(BSTR* name) = 0;
    virtual HRESULT AddItem(BSTR address, XItemRef* ref) = 0;
    virtual HRESULT NormalizeItemText(BSTR* text, VARIANT_BOOL* ok) = 0;
    virtual HRESULT GetSpecialItems(BSTR* list) = 0;
    virtual HRESULT GetState(std::int32_t* state) = 0;
    virtual HRESULT Start(VARIANT_BOOL* ok) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT QueryRead(std::int32_t count, const XReadRequest* requests,
                              std::int32_t** errors) = 0;
    virtual HRESULT Read(std::int32_t* count, XItemValue** values) = 0;
    virtual HRESULT Write(std::int32_t count, const XWriteRequest* requests,
                          std::int32_t** errors) = 0;
    virtual HRESULT WriteReady(std::int32_t* count, XItemValue** results) = 0;
    virtual HRESULT Reserved(std::int32_t value) = 0;
    virtual HRESULT GetProtocolCode(std::int32_t* code) = 0;
};

// Frees the text or element block that a value of the type holds and clears the value.
void FreeXValue(std::int32_t type, XValue& value);
// Frees a block of records that Read or WriteReady returned, with what they hold.
void FreeXItemValues(XItemValue* values, std::int32_t count);

// Makes IXTarvo callable across processes (proxy and stub). Idempotent; it also runs by
// itself in every program that refers to IID_IXTarvo.
void RegisterXTarvoMarshaler();

}  // namespace xtarvo
