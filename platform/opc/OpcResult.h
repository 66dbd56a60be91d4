#pragma once
// Result codes of the OPC server toolkit. The OPC DA codes keep their Windows values; the
// XML-DA faults that COM DA has no code for get codes of the toolkit's own (0xC0048xxx).

#include <cstdint>
#include <string>

namespace platform::opc {

// The standard codes are repeated here until the toolkit takes them from platform/com.
using HRESULT = std::int32_t;
constexpr HRESULT MakeResult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = MakeResult(0x80004005);
constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeResult(0x80070057);
constexpr HRESULT E_ACCESSDENIED = MakeResult(0x80070005);

// OPC DA codes.
constexpr HRESULT OPC_E_INVALIDHANDLE = MakeResult(0xC0040001);
constexpr HRESULT OPC_E_BADTYPE = MakeResult(0xC0040004);
constexpr HRESULT OPC_E_BADRIGHTS = MakeResult(0xC0040006);
constexpr HRESULT OPC_E_UNKNOWNITEMID = MakeResult(0xC0040007);
constexpr HRESULT OPC_E_INVALIDITEMID = MakeResult(0xC0040008);
constexpr HRESULT OPC_E_INVALIDFILTER = MakeResult(0xC0040009);
constexpr HRESULT OPC_E_UNKNOWNPATH = MakeResult(0xC004000A);
constexpr HRESULT OPC_E_RANGE = MakeResult(0xC004000B);
constexpr HRESULT OPC_S_UNSUPPORTEDRATE = MakeResult(0x0004000D);
constexpr HRESULT OPC_S_CLAMP = MakeResult(0x0004000E);
constexpr HRESULT OPC_E_INVALID_PID = MakeResult(0xC0040203);
constexpr HRESULT OPC_E_INVALIDCONTINUATIONPOINT = MakeResult(0xC0040403);
constexpr HRESULT OPC_S_DATAQUEUEOVERFLOW = MakeResult(0x00040404);
constexpr HRESULT OPC_E_NOTSUPPORTED = MakeResult(0xC0040406);

// The toolkit's own codes for XML-DA results.
constexpr HRESULT OPC_E_READONLY = MakeResult(0xC0048001);
constexpr HRESULT OPC_E_WRITEONLY = MakeResult(0xC0048002);
constexpr HRESULT OPC_E_BUSY = MakeResult(0xC0048003);
constexpr HRESULT OPC_E_SERVERSTATE = MakeResult(0xC0048004);
constexpr HRESULT OPC_E_NOSUBSCRIPTION = MakeResult(0xC0048005);
constexpr HRESULT OPC_E_TIMEDOUT = MakeResult(0xC0048006);
constexpr HRESULT OPC_E_INVALIDHOLDTIME = MakeResult(0xC0048007);

// The XML-DA name of a code ("E_UNKNOWNITEMNAME", ...); "E_FAIL" for codes it does not know.
const char* XmlDaResultName(HRESULT hr);
// A short English text for a code.
const char* ResultText(HRESULT hr);

}  // namespace platform::opc
