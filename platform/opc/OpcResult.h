#pragma once
// Result codes of the OPC server toolkit. The OPC DA codes keep their Windows values; the
// XML-DA faults that COM DA has no code for get codes of the toolkit's own (0xC0048xxx).

#include <cstdint>

#include "platform/com/HResult.h"

namespace platform::opc {

// The standard codes, also under the toolkit's namespace for its users.
using platform::E_ACCESSDENIED;
using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::E_OUTOFMEMORY;
using platform::Failed;
using platform::HRESULT;
using platform::S_FALSE;
using platform::S_OK;
using platform::Succeeded;

// OPC DA codes.
constexpr HRESULT OPC_E_INVALIDHANDLE = MakeHResult(0xC0040001);
constexpr HRESULT OPC_E_BADTYPE = MakeHResult(0xC0040004);
constexpr HRESULT OPC_E_BADRIGHTS = MakeHResult(0xC0040006);
constexpr HRESULT OPC_E_UNKNOWNITEMID = MakeHResult(0xC0040007);
constexpr HRESULT OPC_E_INVALIDITEMID = MakeHResult(0xC0040008);
constexpr HRESULT OPC_E_INVALIDFILTER = MakeHResult(0xC0040009);
constexpr HRESULT OPC_E_UNKNOWNPATH = MakeHResult(0xC004000A);
constexpr HRESULT OPC_E_RANGE = MakeHResult(0xC004000B);
constexpr HRESULT OPC_S_UNSUPPORTEDRATE = MakeHResult(0x0004000D);
constexpr HRESULT OPC_S_CLAMP = MakeHResult(0x0004000E);
constexpr HRESULT OPC_E_INVALID_PID = MakeHResult(0xC0040203);
constexpr HRESULT OPC_E_INVALIDCONTINUATIONPOINT = MakeHResult(0xC0040403);
constexpr HRESULT OPC_S_DATAQUEUEOVERFLOW = MakeHResult(0x00040404);
constexpr HRESULT OPC_E_NOTSUPPORTED = MakeHResult(0xC0040406);

// The toolkit's own codes for XML-DA results.
constexpr HRESULT OPC_E_READONLY = MakeHResult(0xC0048001);
constexpr HRESULT OPC_E_WRITEONLY = MakeHResult(0xC0048002);
constexpr HRESULT OPC_E_BUSY = MakeHResult(0xC0048003);
constexpr HRESULT OPC_E_SERVERSTATE = MakeHResult(0xC0048004);
constexpr HRESULT OPC_E_NOSUBSCRIPTION = MakeHResult(0xC0048005);
constexpr HRESULT OPC_E_TIMEDOUT = MakeHResult(0xC0048006);
constexpr HRESULT OPC_E_INVALIDHOLDTIME = MakeHResult(0xC0048007);

// The XML-DA name of a code ("E_UNKNOWNITEMNAME", ...); "E_FAIL" for codes it does not know.
const char* XmlDaResultName(HRESULT hr);
// A short English text for a code.
const char* ResultText(HRESULT hr);

}  // namespace platform::opc
