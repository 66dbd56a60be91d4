#pragma once
// HRESULT and the codes the suite uses. Codes are data: texts and decisions depend on the
// exact numbers, so they keep the values they have on Windows.

#include <cstdint>

namespace platform {

using HRESULT = std::int32_t;

constexpr HRESULT MakeHResult(std::uint32_t bits) {
    return static_cast<HRESULT>(bits);
}
constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}
constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}
// A Win32 error number as an HRESULT (facility 7); 0 stays S_OK.
constexpr HRESULT HResultFromWin32(std::uint32_t err) {
    return err == 0 ? 0 : MakeHResult((err & 0xFFFFu) | 0x80070000u);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
constexpr HRESULT E_ABORT = MakeHResult(0x80004004);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005);
constexpr HRESULT E_HANDLE = MakeHResult(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3);
constexpr HRESULT CO_E_OBJISREG = MakeHResult(0x800401FC);
constexpr HRESULT CO_E_OBJNOTREG = MakeHResult(0x800401FB);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeHResult(0x80080005);
// The server is ending and creates no more objects.
constexpr HRESULT CO_E_SERVER_STOPPING = MakeHResult(0x80004008);
constexpr HRESULT RPC_E_SERVERFAULT = MakeHResult(0x80010105);
constexpr HRESULT RPC_E_DISCONNECTED = MakeHResult(0x80010108);
constexpr HRESULT RPC_E_INVALID_DATA = MakeHResult(0x8001000F);
// The server's process is gone (RPC_S_SERVER_UNAVAILABLE, Win32 1722).
constexpr HRESULT RPC_S_SERVER_UNAVAILABLE_HR = MakeHResult(0x800706BA);
// The call failed on the way (RPC_S_CALL_FAILED, Win32 1726).
constexpr HRESULT RPC_S_CALL_FAILED_HR = MakeHResult(0x800706BE);
// The request is not supported (ERROR_NOT_SUPPORTED, Win32 50).
constexpr HRESULT E_NOT_SUPPORTED = MakeHResult(0x80070032);

}  // namespace platform
