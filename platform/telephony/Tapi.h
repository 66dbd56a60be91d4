/*
 * Gives callers the binary layout of the telephony records and the numeric values that pass
 * through them. A program initializes to get an application handle, opens a line with it and
 * places calls on that line; each step hands back the 32-bit id that the next one needs. Requests
 * such as placing a call return at once with a positive id, and their outcome arrives later as a
 * message carrying the same id. Records with trailing data open with three sizes: the caller
 * states the room it has, and the library reports how much it wanted, so a call can be repeated
 * with a larger buffer.
 */
#pragma once
// The telephony library's C interface: the types, records and codes of the sixteen functions
// that the programs call, with the Windows telephony API's names and numbers. Handles are 32-bit
// ids (a line's callback instance and the message parameters are pointer-sized, as on a 64-bit
// system). The pointer-free records keep their 32-bit sizes, asserted below.

#include <cstdint>

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using DWORD_PTR = std::uintptr_t;
using HLINEAPP = DWORD;
using HLINE = DWORD;
using HCALL = DWORD;
using HPHONEAPP = DWORD;
using HPHONE = DWORD;
using TAPIHANDLE = DWORD;  // an event or a descriptor handed out by the library

extern "C" {

struct LINEEXTENSIONID {
    DWORD dwExtensionID0, dwExtensionID1, dwExtensionID2, dwExtensionID3;
};
using PHONEEXTENSIONID = LINEEXTENSIONID;

// The caller sets dwTotalSize and dwOptions before initializing. With kInitializeExUseEvent the
// library fills hEvent, so that field is an output although the caller owns the record.
struct LINEINITIALIZEEXOPTIONS {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwOptions;
    TAPIHANDLE hEvent;
    DWORD dwCompletionKey;
};
using PHONEINITIALIZEEXOPTIONS = LINEINITIALIZEEXOPTIONS;

// The meaning of the parameters depends on dwMessageID. For kLineReply, dwParam1 is the request id
// and dwParam2 its result, 0 on success; for kLineCallState, dwParam1 is the new state. The two
// leading DWORDs fill 8 bytes, so the pointer-sized fields follow without padding.
struct LINEMESSAGE {
    DWORD hDevice;
    DWORD dwMessageID;
    DWORD_PTR dwCallbackInstance;
    DWORD_PTR dwParam1, dwParam2, dwParam3;
};
using PHONEMESSAGE = LINEMESSAGE;

// The fixed part of the line capabilities; variable data (the line name) follows it.
struct LINEDEVCAPS {
    // dwTotalSize must be set before the call. A name of 1100 characters needs 252 + 1101 = 1353
    // bytes; in a buffer of 1276 it is left out, and dwNeededSize tells the size for a second try.
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwProviderInfoSize, dwProviderInfoOffset;
    DWORD dwSwitchInfoSize, dwSwitchInfoOffset;
    DWORD dwPermanentLineID;
    // The offset counts from the start of the record, and the size includes the terminating NUL. A
    // size of 0 means that the name did not fit.
    DWORD dwLineNameSize, dwLineNameOffset;
    DWORD dwStringFormat;
    DWORD dwAddressModes;
    DWORD dwNumAddresses;
    DWORD dwBearerModes;
    DWORD dwMaxRate;
    DWORD dwMediaModes;
    // Sixteen named DWORDs and these 47 make 63, or 252 bytes. A field that gets its own name must
    // be taken off this count, or later data would move.
    DWORD dwMore[47];  // tones, digits, dial parameters, terminals, features: none here
};

struct LINECALLSTATUS {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwCallState;
    // Read this together with dwCallState: the same bit means different things for a busy and for
    // a disconnected call.
    DWORD dwCallStateMode;
    DWORD dwCallPrivilege;
    DWORD dwCallFeatures;
    DWORD dwDevSpecificSize, dwDevSpecificOffset;
    DWORD dwCallFeatures2;
    // Eight 16-bit words, 16 bytes in all, follow ten DWORDs and bring the record to 56 bytes.
    std::uint16_t tStateEntryTime[8];
};

// A header for data of any kind, which lies in the same buffer at dwStringOffset from the start of
// the record. It need not be text: a device handle is returned this way as raw bytes.
struct VARSTRING {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwStringFormat;
    DWORD dwStringSize, dwStringOffset;
};

// Input only: the functions take it by const pointer, so it has a total size but no needed or used
// size. Callers may pass null instead of a record.
struct LINECALLPARAMS {
    DWORD dwTotalSize;
    DWORD dwBearerMode;
    DWORD dwMinRate, dwMaxRate;
    DWORD dwMediaMode;
    DWORD dwCallParamFlags;
    DWORD dwAddressMode;
    DWORD dwAddressID;
    DWORD dwMore[36];  // dial parameters and the variable parts: unused by a data-modem call
};

}  // extern "C"

static_assert(sizeof(LINEEXTENSIONID) == 16);
static_assert(sizeof(LINEINITIALIZEEXOPTIONS) == 24);
// This holds only with 8-byte pointers: 2 * 4 + 4 * 8 = 40. With 4-byte pointers the record would
// have 24 bytes and the build would stop here.
static_assert(sizeof(LINEMESSAGE) == 40);
static_assert(sizeof(LINEDEVCAPS) == 252);
static_assert(sizeof(LINECALLSTATUS) == 56);
static_assert(sizeof(VARSTRING) == 24);
static_assert(sizeof(LINECALLPARAMS) == 176);

namespace tapi {

// Results.
constexpr LONG kLineErrAllocated = static_cast<LONG>(0x80000001);
// The literals exceed the signed 32-bit range and are therefore unsigned; the cast turns them into
// negative numbers, which is what lets a sign test tell errors from request ids.
constexpr LONG kLineErrBadDeviceId = static_cast<LONG>(0x80000002);
constexpr LONG kLineErrCallUnavail = static_cast<LONG>(0x80000005);
constexpr LONG kLineErrIncompatibleApiVersion = static_cast<LONG>(0x8000000C);
constexpr LONG kLineErrInvalAddress = static_cast<LONG>(0x80000010);
constexpr LONG kLineErrInvalAppHandle = static_cast<LONG>(0x80000014);
constexpr LONG kLineErrInvalCallHandle = static_cast<LONG>(0x80000018);
constexpr LONG kLineErrInvalCallSelect = static_cast<LONG>(0x8000001B);
constexpr LONG kLineErrInvalCallState = static_cast<LONG>(0x8000001C);
constexpr LONG kLineErrInvalDeviceClass = static_cast<LONG>(0x80000023);
constexpr LONG kLineErrInvalLineHandle = static_cast<LONG>(0x8000002B);
constexpr LONG kLineErrInvalMediaMode = static_cast<LONG>(0x8000002F);
constexpr LONG kLineErrInvalParam = static_cast<LONG>(0x80000032);
constexpr LONG kLineErrInvalPointer = static_cast<LONG>(0x80000035);
constexpr LONG kLineErrNoMem = static_cast<LONG>(0x80000044);
constexpr LONG kLineErrOperationFailed = static_cast<LONG>(0x80000048);
constexpr LONG kLineErrOperationUnavail = static_cast<LONG>(0x80000049);
constexpr LONG kLineErrResourceUnavail = static_cast<LONG>(0x8000004B);
constexpr LONG kLineErrStructureTooSmall = static_cast<LONG>(0x8000004D);
constexpr LONG kLineErrReinit = static_cast<LONG>(0x80000052);
constexpr LONG kLineErrNoMultipleInstance = static_cast<LONG>(0x80000056);
// Phone errors start with 0x9 and line errors with 0x8, so the same failure has a different code
// in each family and must be compared with its own constant.
constexpr LONG kPhoneErrInvalAppHandle = static_cast<LONG>(0x90000007);
constexpr LONG kPhoneErrBadDeviceId = static_cast<LONG>(0x90000002);
constexpr LONG kPhoneErrInvalParam = static_cast<LONG>(0x90000012);
constexpr LONG kPhoneErrIncompatibleApiVersion = static_cast<LONG>(0x90000003);
constexpr LONG kPhoneErrNoMem = static_cast<LONG>(0x9000001A);
constexpr LONG kPhoneErrOperationFailed = static_cast<LONG>(0x9000001C);
constexpr LONG kPhoneErrOperationUnavail = static_cast<LONG>(0x9000001D);
constexpr LONG kPhoneErrReinit = static_cast<LONG>(0x90000023);
constexpr LONG kTapiErrRequestFailed = -16;

// Messages.
constexpr DWORD kLineAddressState = 0;
constexpr DWORD kLineCallInfo = 1;
constexpr DWORD kLineCallState = 2;
constexpr DWORD kLineClose = 3;
constexpr DWORD kLineDevSpecific = 4;
constexpr DWORD kLineDevSpecificFeature = 5;
constexpr DWORD kLineGatherDigits = 6;
constexpr DWORD kLineGenerate = 7;
constexpr DWORD kLineLineDevState = 8;
constexpr DWORD kLineMonitorDigits = 9;
constexpr DWORD kLineMonitorMedia = 10;
constexpr DWORD kLineMonitorTone = 11;
constexpr DWORD kLineReply = 12;
// Line and phone messages share one numbering, so an id is unambiguous even though both use the
// same record. The values have gaps at 13, 21 and 24 and must not be renumbered.
constexpr DWORD kPhoneButton = 14;
constexpr DWORD kPhoneClose = 15;
constexpr DWORD kPhoneDevSpecific = 16;
constexpr DWORD kPhoneReply = 17;
constexpr DWORD kPhoneState = 18;
constexpr DWORD kLineCreate = 19;
constexpr DWORD kPhoneCreate = 20;
constexpr DWORD kLineAgentStatus = 22;
constexpr DWORD kLineAppNewCall = 23;
constexpr DWORD kLineRemove = 25;
constexpr DWORD kPhoneRemove = 26;

// Call states.
constexpr DWORD kCallIdle = 0x1;
// Each state is a single bit, so several can be joined in a mask, but a call reports one at a
// time.
constexpr DWORD kCallOffering = 0x2;
constexpr DWORD kCallAccepted = 0x4;
constexpr DWORD kCallDialtone = 0x8;
constexpr DWORD kCallDialing = 0x10;
constexpr DWORD kCallRingback = 0x20;
constexpr DWORD kCallBusy = 0x40;
constexpr DWORD kCallSpecialInfo = 0x80;
constexpr DWORD kCallConnected = 0x100;
constexpr DWORD kCallProceeding = 0x200;
constexpr DWORD kCallOnHold = 0x400;
constexpr DWORD kCallConferenced = 0x800;
constexpr DWORD kCallOnHoldPendConf = 0x1000;
constexpr DWORD kCallOnHoldPendTransfer = 0x2000;
constexpr DWORD kCallDisconnected = 0x4000;
constexpr DWORD kCallUnknown = 0x8000;

// Disconnect modes (the detail of a DISCONNECTED state) and busy modes.
constexpr DWORD kDisconnectNormal = 0x1;
constexpr DWORD kDisconnectUnknown = 0x2;
constexpr DWORD kDisconnectBusy = 0x20;
constexpr DWORD kDisconnectNoAnswer = 0x40;
constexpr DWORD kDisconnectUnavail = 0x800;
constexpr DWORD kDisconnectNoDialtone = 0x1000;
// Belongs to the busy state and is numbered apart from the disconnect modes above.
constexpr DWORD kBusyUnknown = 0x4;

// Flags and options.
constexpr DWORD kMediaModeDataModem = 0x10;
constexpr DWORD kBearerModeVoice = 0x1;
constexpr DWORD kAddressModeAddressId = 0x1;
constexpr DWORD kCallPrivilegeNone = 0x1;
constexpr DWORD kCallPrivilegeOwner = 0x4;
constexpr DWORD kCallSelectLine = 0x1;
constexpr DWORD kCallSelectAddress = 0x2;
constexpr DWORD kCallSelectCall = 0x4;
constexpr DWORD kStringFormatAscii = 1;
constexpr DWORD kStringFormatBinary = 4;
constexpr DWORD kInitializeExUseEvent = 2;
constexpr DWORD kLineDevStateCapsChange = 0x00100000;
constexpr DWORD kAddressStateCapsChange = 0x100;
constexpr DWORD kAgentStatusCapsChange = 0x40;
constexpr DWORD kPhoneStateCapsChange = 0x00400000;

// Versions.
constexpr DWORD kApiVersion13 = 0x00010003;
// The high word is the major and the low word the minor version, so plain integer comparison
// orders them: 0x00010003 (1.3) is below 0x00020001 (2.1).
constexpr DWORD kApiVersion20 = 0x00020000;
constexpr DWORD kApiVersion21 = 0x00020001;
constexpr DWORD kApiVersion22 = 0x00020002;

// Starting sizes of the variable-size records: the fixed part and 1024 bytes.
constexpr DWORD kLineDevCapsSize = 1276;
// For example 56 + 1024 = 1080. A change to a fixed part above must be carried over here by hand,
// as nothing ties the two together.
constexpr DWORD kLineCallStatusSize = 1080;
constexpr DWORD kLineCallInfoSize = 1348;
constexpr DWORD kLineAddressCapsSize = 1252;
constexpr DWORD kLineAddressStatusSize = 1088;
constexpr DWORD kPhoneCapsSize = 1204;
constexpr DWORD kPhoneStatusSize = 1128;
constexpr DWORD kVarStringSize = 1048;

// Results with the top bit set are errors; positive ones are request ids.
constexpr bool IsRequestId(LONG result) {
    // Zero is immediate success without a later reply, so it is not a request id either.
    return result > 0;
}

}  // namespace tapi
