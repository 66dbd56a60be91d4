#pragma once
// Windows error numbers as data: Win32 codes, Winsock codes and HRESULTs stay the numbers that
// texts, logs and decisions of the suite depend on. errno maps to them here and nowhere else.

#include <cstdint>
#include <string>

namespace platform {

// The Win32 (or Winsock) code for an errno value; ERROR_GEN_FAILURE (31) for one without a match.
uint32_t Win32FromErrno(int err);

// The current thread's errno as a Win32 code (the stand-in of GetLastError).
uint32_t LastError();

// HRESULT_FROM_WIN32: 0 stays 0, a code that already is an HRESULT stays as it is.
uint32_t HresultFromWin32(uint32_t code);

// One known code: its symbolic name and our message text (empty when the system has none).
struct ErrorEntry {
    uint32_t code;
    const char* name;
    const char* text;
};

// The HRESULT table, matched against the whole code.
const ErrorEntry* FindHresultEntry(uint32_t code);

// The Win32 table (ERROR_, RPC_S_, RPC_X_, EPT_S_, OR_ and Winsock codes), matched against a
// 16-bit Win32 code.
const ErrorEntry* FindWin32Entry(uint32_t code);

// The stand-in of the system message table: the message text of a Win32 code or an HRESULT,
// ending in CR LF like the system's; empty when there is none.
std::string SystemMessage(uint32_t code);

}  // namespace platform
