#pragma once
// The bus object model: a root that owns the library binding, stations below it, and below
// each station its data points and its status items. Nodes are created when an address text
// first names them and live while somebody holds a reference; a child holds its parent.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/rybus/ItemText.h"
#include "drivers/rybus/RYIoLibrary.h"
#include "platform/com/Bstr.h"
#include "platform/com/Unknown.h"
#include "xtarvo/XTarvo.h"

namespace rybus {

using platform::IID;
using platform::IUnknown;
using platform::ULONG;

// {D1C86780-5F37-11D4-9F97-0080C8482F1E}
constexpr IID IID_IRYBusItem{
    0xD1C86780, 0x5F37, 0x11D4, {0x9F, 0x97, 0x00, 0x80, 0xC8, 0x48, 0x2F, 0x1E}};
// {3A32E3E2-BDB7-46FB-9C15-377EA408D643}
constexpr IID IID_IRYBusNode{
    0x3A32E3E2, 0xBDB7, 0x46FB, {0x9C, 0x15, 0x37, 0x7E, 0xA4, 0x08, 0xD6, 0x43}};
// {55610EA0-570F-45BA-BEFD-B6BAEAE410E8}
constexpr IID IID_IRYBusRootNode{
    0x55610EA0, 0x570F, 0x45BA, {0xBE, 0xFD, 0xB6, 0xBA, 0xEA, 0xE4, 0x10, 0xE8}};

struct IRYBusItem : IUnknown {
    virtual HRESULT GetType(std::int32_t* type) = 0;
    virtual HRESULT GetAccess(std::int32_t* access) = 0;
    virtual HRESULT GetSource(std::int32_t* source) = 0;
    virtual HRESULT GetName(platform::BSTR* name) = 0;
    virtual HRESULT GetInfo(xtarvo::XItemInfo* info) = 0;
    virtual HRESULT GetValue(std::int32_t* type, xtarvo::XValue* value, double* time,
                             HRESULT* status) = 0;
    virtual HRESULT SetValue(std::int32_t type, const xtarvo::XValue* value, double time,
                             HRESULT* status) = 0;
    virtual HRESULT IsSameName(IRYBusItem* other, std::int32_t reserved) = 0;
    virtual HRESULT Read() = 0;
    virtual HRESULT Write() = 0;
};

struct IRYBusNode : IUnknown {
    virtual HRESULT GetName(platform::BSTR* name) = 0;
    virtual HRESULT Reserved() = 0;
    virtual HRESULT Find(const char* path, const IID& iid, void** object) = 0;
};

struct IRYBusRootNode : IRYBusNode {
    virtual HRESULT Open(const char* deviceString) = 0;
    virtual HRESULT Close() = 0;
    // S_OK while its bus is open, else why it is not.
    virtual HRESULT GetBusResult() = 0;
    // Open with the port and bus a device string names, as its class read them.
    virtual HRESULT OpenPort(int port, int busType) = 0;
};

// Station and block flags, read as their Status item.
enum : std::uint32_t {
    kFlagNew = 0x1,
    kFlagInvalid = 0x2,
    kFlagReading = 0x4,
    kFlagWriting = 0x8,
    kFlagFailed = 0x80000000u,
};

// Creates an empty root with one reference.
IRYBusRootNode* CreateBusRoot();

// How long before its last read the value that read brought was asked of the station (ms): 0
// for a read the station answered at once (a block), -1 for an item whose reads tell no age.
std::int32_t ValueAgeOf(IRYBusItem* item);

// Whether a value of `age`, shown until the next read about `interval` later, would by then be
// older than kPointBound: a client then never holds it good past its read rate plus the bound.
bool PointTooOld(std::chrono::steady_clock::duration age,
                 std::chrono::steady_clock::duration interval);

}  // namespace rybus
