/*
 * Keeps the signatures of the library's functions in one macro list, so that code needed once per
 * function can be generated from it instead of being written out by hand. A user defines a macro
 * with four parameters, passes it to the list and gets one expansion per entry. This header does
 * so once itself, to declare the functions with C linkage. The list stays defined afterwards, so
 * that a file including this header can expand it again with a macro of its own.
 */
#pragma once
// The sixteen functions of the telephony library that the programs call, as one list:
// X(family, name, parameters, arguments). Family Line answers 0x80000049 and Phone 0x9000001D
// where the function is unavailable.

#include "platform/telephony/Tapi.h"

// Parameters and arguments are each wrapped in parentheses, because the commas inside would
// otherwise split them into separate macro arguments. The second group repeats the names of the
// first in the same order, so that an expansion can forward a call; the declarations below ignore
// it, so a mismatch does not show up here. Each line except the last must end in a backslash, and
// a // comment inside the list would swallow the entries after it.
#define TAPI_FUNCTIONS(X)                                                                          \
    X(Line, lineInitializeExA,                                                                     \
      (HLINEAPP * lphLineApp, void* hInstance, void* lpfnCallback, const char* lpszAppName,        \
       DWORD* lpdwNumDevs, DWORD* lpdwAPIVersion, LINEINITIALIZEEXOPTIONS* lpOptions),             \
      (lphLineApp, hInstance, lpfnCallback, lpszAppName, lpdwNumDevs, lpdwAPIVersion, lpOptions))  \
    X(Line, lineNegotiateAPIVersion,                                                               \
      (HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPILowVersion, DWORD dwAPIHighVersion,         \
       DWORD * lpdwAPIVersion, LINEEXTENSIONID * lpExtensionID),                                   \
      (hLineApp, dwDeviceID, dwAPILowVersion, dwAPIHighVersion, lpdwAPIVersion, lpExtensionID))    \
    X(Line, lineGetDevCapsA,                                                                       \
      (HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPIVersion, DWORD dwExtVersion,                \
       LINEDEVCAPS * lpLineDevCaps),                                                               \
      (hLineApp, dwDeviceID, dwAPIVersion, dwExtVersion, lpLineDevCaps))                           \
    X(Line, lineOpenA,                                                                             \
      (HLINEAPP hLineApp, DWORD dwDeviceID, HLINE * lphLine, DWORD dwAPIVersion,                   \
       DWORD dwExtVersion, DWORD_PTR dwCallbackInstance, DWORD dwPrivileges, DWORD dwMediaModes,   \
       const LINECALLPARAMS* lpCallParams),                                                        \
      (hLineApp, dwDeviceID, lphLine, dwAPIVersion, dwExtVersion, dwCallbackInstance,              \
       dwPrivileges, dwMediaModes, lpCallParams))                                                  \
    X(Line, lineMakeCallA,                                                                         \
      (HLINE hLine, HCALL * lphCall, const char* lpszDestAddress, DWORD dwCountryCode,             \
       const LINECALLPARAMS* lpCallParams),                                                        \
      (hLine, lphCall, lpszDestAddress, dwCountryCode, lpCallParams))                              \
    X(Line, lineGetCallStatus, (HCALL hCall, LINECALLSTATUS * lpCallStatus),                       \
      (hCall, lpCallStatus))                                                                       \
    X(Line, lineGetIDA,                                                                            \
      (HLINE hLine, DWORD dwAddressID, HCALL hCall, DWORD dwSelect, VARSTRING * lpDeviceID,        \
       const char* lpszDeviceClass),                                                               \
      (hLine, dwAddressID, hCall, dwSelect, lpDeviceID, lpszDeviceClass))                          \
    X(Line, lineDrop, (HCALL hCall, const char* lpsUserUserInfo, DWORD dwSize),                    \
      (hCall, lpsUserUserInfo, dwSize))                                                            \
    X(Line, lineDeallocateCall, (HCALL hCall), (hCall))                                            \
    X(Line, lineClose, (HLINE hLine), (hLine))                                                     \
    X(Line, lineGetMessage, (HLINEAPP hLineApp, LINEMESSAGE * lpMessage, DWORD dwTimeout),         \
      (hLineApp, lpMessage, dwTimeout))                                                            \
    X(Line, lineShutdown, (HLINEAPP hLineApp), (hLineApp))                                         \
    X(Phone, phoneInitializeExA,                                                                   \
      (HPHONEAPP * lphPhoneApp, void* hInstance, void* lpfnCallback, const char* lpszAppName,      \
       DWORD* lpdwNumDevs, DWORD* lpdwAPIVersion, PHONEINITIALIZEEXOPTIONS* lpOptions),            \
      (lphPhoneApp, hInstance, lpfnCallback, lpszAppName, lpdwNumDevs, lpdwAPIVersion, lpOptions)) \
    X(Phone, phoneNegotiateAPIVersion,                                                             \
      (HPHONEAPP hPhoneApp, DWORD dwDeviceID, DWORD dwAPILowVersion, DWORD dwAPIHighVersion,       \
       DWORD * lpdwAPIVersion, PHONEEXTENSIONID * lpExtensionID),                                  \
      (hPhoneApp, dwDeviceID, dwAPILowVersion, dwAPIHighVersion, lpdwAPIVersion, lpExtensionID))   \
    X(Phone, phoneGetMessage, (HPHONEAPP hPhoneApp, PHONEMESSAGE * lpMessage, DWORD dwTimeout),    \
      (hPhoneApp, lpMessage, dwTimeout))                                                           \
    X(Phone, phoneShutdown, (HPHONEAPP hPhoneApp), (hPhoneApp))

// The return type is fixed here and not in the list, so a function with another result type cannot
// be added as an entry. The entry for lineClose becomes LONG lineClose(HLINE hLine); while family
// and args are dropped.
#define TAPI_DECLARE(family, name, params, args) LONG name params;
extern "C" {
// C linkage keeps the plain names as symbols, so two entries cannot share a name and differ only
// in their parameters. The helper macro is removed right after this, which leaves its name free
// for including files.
TAPI_FUNCTIONS(TAPI_DECLARE)
}
#undef TAPI_DECLARE
