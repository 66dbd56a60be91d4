/*
 * Maps a result code to an XML-DA name and to an English sentence through one constant table. Both
 * public functions look the code up with the same linear search and fall back to the generic
 * failure strings when it has no row, so neither returns null. The strings are literals: callers
 * don't free them, and they stay valid for the whole run. Nothing here changes at run time, so
 * calls from several threads need no lock.
 */
#include "platform/opc/OpcResult.h"

namespace platform::opc {

namespace {

struct ResultInfo {
    HRESULT code;
    const char* name;
    const char* text;
};

// Several codes share a name, so the mapping cannot be turned round: E_FAIL, E_INVALIDARG and
// OPC_E_INVALIDHANDLE all come out as E_FAIL and differ just in their text. A code without a row
// is reported as a failure, so a new code in the header needs a row here too.
const ResultInfo kResults[] = {
    {S_OK, "S_OK", "The operation succeeded."},
    {E_FAIL, "E_FAIL", "The operation failed."},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "Not enough memory to complete the requested operation."},
    {E_INVALIDARG, "E_FAIL", "The request is not valid."},
    {E_ACCESSDENIED, "E_ACCESS_DENIED", "Access is denied."},
    {OPC_E_INVALIDHANDLE, "E_FAIL", "The value of the handle is invalid."},
    {OPC_E_BADTYPE, "E_BADTYPE",
     "The server cannot convert the data between the specified format and the requested data "
     "type."},
    {OPC_E_BADRIGHTS, "E_ACCESS_DENIED", "The item's access rights do not allow the operation."},
    {OPC_E_UNKNOWNITEMID, "E_UNKNOWNITEMNAME",
     "The item name is no longer available in the server address space."},
    {OPC_E_INVALIDITEMID, "E_INVALIDITEMNAME",
     "The item name does not conform to the server's syntax."},
    {OPC_E_INVALIDFILTER, "E_INVALIDFILTER", "The filter string is not valid."},
    {OPC_E_UNKNOWNPATH, "E_UNKNOWNITEMPATH",
     "The item path is no longer available in the server address space."},
    {OPC_E_RANGE, "E_RANGE", "The value is out of range."},
    {OPC_S_UNSUPPORTEDRATE, "S_UNSUPPORTEDRATE",
     "The server does not support the requested rate but will use the closest available rate."},
    {OPC_S_CLAMP, "S_CLAMP", "The value written was accepted but the output was clamped."},
    {OPC_E_INVALID_PID, "E_INVALIDPID", "The property id is not valid for the item."},
    {OPC_E_INVALIDCONTINUATIONPOINT, "E_INVALIDCONTINUATIONPOINT",
     "The continuation point is not valid."},
    {OPC_S_DATAQUEUEOVERFLOW, "S_DATAQUEUEOVERFLOW",
     "Not every detected change has been returned since the server's buffer reached its limit."},
    {OPC_E_NOTSUPPORTED, "E_NOTSUPPORTED",
     "The server does not support writing the quality or time stamp."},
    {OPC_E_READONLY, "E_READONLY", "The item is read only and cannot be written."},
    {OPC_E_WRITEONLY, "E_WRITEONLY", "The item is write only and cannot be read."},
    {OPC_E_BUSY, "E_BUSY", "The subscription is being polled by another call."},
    {OPC_E_SERVERSTATE, "E_SERVERSTATE",
     "The operation could not complete due to an abnormal server state."},
    {OPC_E_NOSUBSCRIPTION, "E_NOSUBSCRIPTION", "The server subscription handle is not valid."},
    {OPC_E_TIMEDOUT, "E_TIMEDOUT", "The operation timed out."},
    {OPC_E_INVALIDHOLDTIME, "E_INVALIDHOLDTIME", "The hold time is not valid."},
};

// Compares the whole code, severity bits included; null when there is no row, which both callers
// must check.
const ResultInfo* Find(HRESULT hr) {
    for (const auto& r : kResults)
        if (r.code == hr)
            return &r;
    return nullptr;
}

}  // namespace

const char* XmlDaResultName(HRESULT hr) {
    const ResultInfo* r = Find(hr);
    return r ? r->name : "E_FAIL";
}

const char* ResultText(HRESULT hr) {
    const ResultInfo* r = Find(hr);
    return r ? r->text : "The operation failed.";
}

}  // namespace platform::opc
