/*
 * Wraps the telephony library's lines, addresses, calls and phones in objects that turn its
 * messages into method calls. CTapiLine::Dispatch receives a line's messages and passes those
 * about a call to the CTapiCall with that handle, where NotifyState picks the handler for the new
 * state. A line owns its calls in m_calls, guarded by m_callLock, because both PlaceCall and the
 * message thread can add to them. A line must be attached and opened before it can place a call,
 * and closing it releases the calls it still holds.
 */
#include "drivers/modbus/TapiLine.h"

#include <algorithm>
#include <cstring>

#include "drivers/modbus/TapiConnection.h"
#include "drivers/modbus/TapiEntries.h"

namespace modbus {

using namespace tapi;

// Addresses: nothing in the modem mode asks for their records, so only the flags change.
void CTapiAddress::Attach(CTapiLine* line, DWORD addressId) {
    m_line = line;
    m_addressId = addressId;
}

void CTapiAddress::NotifyState(DWORD) {}

void CTapiAddress::NotifyAgentStatus(DWORD status, DWORD) {
    // A capabilities change marks both records stale; another nonzero status marks the status
    // alone, and 0 marks nothing.
    if (status & kAgentStatusCapsChange)
        m_agentCapsStale = true;
    if (status)
        m_agentStatusStale = true;
}

CTapiCall::~CTapiCall() {
    // Deallocating gives up the handle without hanging up, so a call that is not known to be idle
    // is dropped first.
    if (m_hCall && m_state != kCallIdle)
        Drop();
    Deallocate();
}

void CTapiCall::Attach(CTapiLine* line, HCALL hCall) {
    m_line = line;
    m_hCall = hCall;
}

void CTapiCall::NotifyInfo(DWORD) {}

void CTapiCall::NotifyState(DWORD state, DWORD detail, DWORD) {
    // The state is stored before the handler runs, so a handler that asks CurrentState gets the
    // new one.
    m_state = state;
    switch (state) {
        case kCallIdle:
            return OnIdle();
        case kCallOffering:
            return OnOffering(detail);
        case kCallAccepted:
            return OnAccepted();
        case kCallDialtone:
            return OnDialtone(detail);
        case kCallDialing:
            return OnDialing();
        case kCallRingback:
            return OnRingback();
        case kCallBusy:
            return OnBusy(detail);
        case kCallConnected:
            return OnConnected(detail);
        case kCallProceeding:
            return OnProceeding();
        case kCallOnHold:
            return OnHold();
        case kCallOnHoldPendConf:
            return OnHoldPendConf();
        case kCallOnHoldPendTransfer:
            return OnHoldPendTransfer();
        case kCallSpecialInfo:
            return OnSpecialInfo(detail);
        case kCallDisconnected:
            return OnDisconnected(detail);
        case kCallConferenced:
            return OnConferenced();
        default:
            return;
    }
}

void CTapiCall::NotifyDigit(DWORD digit, DWORD) {
    // The low byte holds the character: 0x0135 is kept as 0x35, the digit 5.
    m_lastDigit = static_cast<unsigned char>(digit & 0xFF);
}

DWORD CTapiCall::CurrentState() {
    // Zero means that no state is known yet. The library is then asked and the answer is kept,
    // until the next state message replaces it; a failed query is kept as kCallUnknown.
    if (m_state == 0) {
        auto* status = reinterpret_cast<LINECALLSTATUS*>(
            m_status.Read(kLineCallStatusSize, [this](std::uint8_t* b) {
                return lineGetCallStatus(m_hCall, reinterpret_cast<LINECALLSTATUS*>(b));
            }));
        m_state = status ? status->dwCallState : kCallUnknown;
    }
    return m_state;
}

int CTapiCall::DataModemHandle() {
    std::vector<std::uint8_t> buffer(kVarStringSize, 0);
    auto* id = reinterpret_cast<VARSTRING*>(buffer.data());
    id->dwTotalSize = kVarStringSize;
    if (lineGetIDA(0, 0, m_hCall, kCallSelectCall, id, "comm/datamodem") != 0)
        return -1;
    // Four bytes must lie inside the buffer at the offset, and the string must be at least that
    // long; otherwise the copy below would read past what the library filled.
    if (id->dwStringOffset > kVarStringSize - sizeof(DWORD) || id->dwStringSize < sizeof(DWORD))
        return -1;
    DWORD handle = 0;
    // The offset need not be aligned for a DWORD, hence a copy instead of a cast.
    std::memcpy(&handle, buffer.data() + id->dwStringOffset, sizeof handle);
    return static_cast<int>(handle);
}

// The drop is asynchronous: its request is tracked but not waited for, and the caller may pass the
// returned id to AwaitRequest.
LONG CTapiCall::Drop() {
    LONG r = lineDrop(m_hCall, nullptr, 0);
    if (m_line && m_line->Connection())
        m_line->Connection()->TrackRequest(r);
    return r;
}

LONG CTapiCall::Deallocate() {
    if (!m_hCall)
        return 0;
    LONG r = lineDeallocateCall(m_hCall);
    // The handle is kept on failure, so that the destructor or the caller can try again.
    if (r != 0)
        return r;
    // The handle is cleared first because RemoveIdleCall may delete this object, whose destructor
    // would otherwise drop and deallocate the call a second time.
    m_hCall = 0;
    // This object may be gone when the call returns, so no member may be used after it.
    if (m_line)
        m_line->RemoveIdleCall(this);
    return 0;
}

CTapiLine::~CTapiLine() {
    CloseLine();
    std::lock_guard addresses(m_addressLock);
    m_addresses.clear();
    std::lock_guard calls(m_callLock);
    m_calls.clear();
}

void CTapiLine::Attach(CTapiConnection* connection, DWORD deviceId) {
    m_connection = connection;
    LINEEXTENSIONID ext{};
    DWORD version = 0;
    // If no version in this range can be agreed, the line stays in the connection's list but gets
    // no device id and no addresses.
    if (lineNegotiateAPIVersion(connection->LineAppHandle(), deviceId, kApiVersion13, kApiVersion21,
                                &version, &ext) != 0)
        return;
    m_apiVersion = version;
    m_deviceId = deviceId;
    if (!QueryCaps())
        return;
    DWORD count = AddressCount();
    // Address ids run from 0, so each address sits at its own id and AddressAt can index the list
    // directly.
    std::lock_guard lock(m_addressLock);
    for (DWORD id = 0; id < count; ++id) {
        std::unique_ptr<CTapiAddress> address(connection->NewAddress());
        address->Attach(this, id);
        m_addresses.push_back(std::move(address));
    }
}

// The record is read once and then reused; the versions passed matter just when a read takes
// place, and 0 stands for the negotiated one. The pointer leads into m_caps, so it should not be
// kept across a refresh.
LINEDEVCAPS* CTapiLine::QueryCaps(DWORD apiVersion, DWORD extVersion, bool refresh) {
    if (!refresh && m_caps.Held())
        return reinterpret_cast<LINEDEVCAPS*>(m_caps.Held());
    if (m_deviceId == 0xFFFFFFFF || !m_connection)
        return nullptr;
    DWORD version = apiVersion ? apiVersion : m_apiVersion;
    auto* caps = m_caps.Read(kLineDevCapsSize, [&](std::uint8_t* b) {
        return lineGetDevCapsA(m_connection->LineAppHandle(), m_deviceId, version, extVersion,
                               reinterpret_cast<LINEDEVCAPS*>(b));
    });
    return reinterpret_cast<LINEDEVCAPS*>(caps);
}

DWORD CTapiLine::AddressCount() {
    LINEDEVCAPS* caps = QueryCaps();
    return caps ? caps->dwNumAddresses : 0;
}

CTapiAddress* CTapiLine::AddressAt(DWORD addressId) {
    std::lock_guard lock(m_addressLock);
    return addressId < m_addresses.size() ? m_addresses[addressId].get() : nullptr;
}

std::string CTapiLine::DisplayName() {
    LINEDEVCAPS* caps = QueryCaps();
    if (!caps)
        return "Line unavailable";
    if (caps->dwLineNameSize == 0 || caps->dwLineNameOffset == 0)
        return "Line unnamed";
    // The name is the library's: bounded by the record it filled.
    DWORD total = caps->dwTotalSize;
    // The offset is checked first, so the subtraction cannot wrap. With a total of 400 and an
    // offset of 380, a size of 30 exceeds the 20 bytes left and the name is refused.
    if (caps->dwLineNameOffset >= total || caps->dwLineNameSize > total - caps->dwLineNameOffset)
        return "Line unnamed";
    const char* name = reinterpret_cast<const char*>(caps) + caps->dwLineNameOffset;
    // The stated size may include the terminating zero, which strnlen leaves out; without one it
    // stops at the size.
    return std::string(name, strnlen(name, caps->dwLineNameSize));
}

LONG CTapiLine::OpenLine(DWORD privileges, DWORD mediaModes, DWORD apiVersion, DWORD extVersion,
                         const LINECALLPARAMS* callParams) {
    // A line already open counts as success, and the arguments of this call are then ignored.
    if (IsOpen())
        return 0;
    HLINE h = 0;
    // The object's own address goes along as callback instance; the message thread finds the line
    // by it.
    LONG r = lineOpenA(m_connection->LineAppHandle(), m_deviceId, &h,
                       apiVersion ? apiVersion : m_apiVersion, extVersion,
                       reinterpret_cast<DWORD_PTR>(this), privileges, mediaModes, callParams);
    m_hLine = r == 0 ? h : 0;
    return r;
}

LONG CTapiLine::CloseLine() {
    if (!IsOpen())
        return 0;
    LONG r = lineClose(m_hLine);
    // The calls and the handle are let go just when the library has closed the line; after a
    // failure the line still counts as open.
    if (r == 0)
        NotifyClosed();
    return r;
}

LONG CTapiLine::PlaceCall(CTapiCall** callOut, const char* destination, DWORD countryCode,
                          const LINECALLPARAMS* callParams) {
    // Slots of earlier calls whose reply has come (or was dropped with its request) go.
    std::erase_if(m_pendingCalls, [this](const auto& p) {
        CTapiRequest* r = m_connection->FindRequest(static_cast<DWORD>(p.first));
        return !r || !r->IsPending();
    });
    // The library writes the call handle when the call is answered, possibly after this method has
    // given up waiting, so it goes to the heap and not to the stack.
    auto slot = std::make_unique<HCALL>(0);
    HCALL* handle = slot.get();
    LONG r = lineMakeCallA(m_hLine, handle, destination, countryCode, callParams);
    // The request must be tracked before the wait, as AwaitRequest refuses an id it does not know.
    m_connection->TrackRequest(r);
    if (r > 0)
        m_pendingCalls.emplace_back(r, std::move(slot));
    // Waits up to 60 seconds for the reply, or until the thread's stop event. The reply is
    // delivered by a message thread, so calling this from the line's message thread would block
    // the very reply it waits for.
    LONG result = m_connection->AwaitRequest(r, 60000);
    if (result == 0 && callOut)
        *callOut = CallFromHandle(*handle);
    return result;
}

CTapiCall* CTapiLine::FindCall(HCALL hCall) {
    std::lock_guard lock(m_callLock);
    for (auto& c : m_calls)
        if (c->Handle() == hCall)
            return c.get();
    return nullptr;
}

// Returns the object for a handle and makes one if there is none; a zero handle gives null.
CTapiCall* CTapiLine::CallFromHandle(HCALL hCall) {
    if (hCall == 0)
        return nullptr;
    CTapiCall* made = nullptr;
    {
        // The lock spans both search and insertion, so two threads meeting the same new handle
        // cannot make two objects. FindCall takes the lock again, which requires a recursive
        // mutex.
        std::lock_guard lock(m_callLock);
        if (CTapiCall* found = FindCall(hCall))
            return found;
        std::unique_ptr<CTapiCall> call(m_connection->NewCall());
        call->Attach(this, hCall);
        made = call.get();
        m_calls.push_back(std::move(call));
    }
    // The handler runs after this method's lock is released, so it does not hold up other threads
    // that look for calls.
    NotifyNewCall(made);
    return made;
}

void CTapiLine::RemoveIdleCall(CTapiCall* call) {
    // A call that is not idle stays in the list even though its handle has been given back.
    if (call->CurrentState() != kCallIdle)
        return;
    std::lock_guard lock(m_callLock);
    auto it = std::find_if(m_calls.begin(), m_calls.end(),
                           [call](const auto& c) { return c.get() == call; });
    if (it == m_calls.end())
        return;
    // The destructor finds the handle deallocated already.
    it->release();
    m_calls.erase(it);
    delete call;
}

void CTapiLine::NotifyAddressState(DWORD addressId, DWORD state) {
    if (CTapiAddress* a = AddressAt(addressId))
        a->NotifyState(state);
}

void CTapiLine::NotifyAgentStatus(DWORD addressId, DWORD status, DWORD extra) {
    if (CTapiAddress* a = AddressAt(addressId))
        a->NotifyAgentStatus(status, extra);
}

void CTapiLine::NotifyCallInfo(HCALL hCall, DWORD infoState) {
    if (CTapiCall* c = FindCall(hCall))
        c->NotifyInfo(infoState);
}

void CTapiLine::NotifyCallState(HCALL hCall, DWORD state, DWORD detail, DWORD privilege) {
    // Unlike the other call messages, this one makes an object for an unknown handle, which is how
    // an incoming call first appears.
    if (CTapiCall* c = CallFromHandle(hCall))
        c->NotifyState(state, detail, privilege);
}

void CTapiLine::NotifyClosed() {
    m_hLine = 0;
    std::lock_guard lock(m_callLock);
    while (!m_calls.empty()) {
        // The call leaves the list before it is deallocated. RemoveIdleCall then does not find it
        // and does not delete it, and the local pointer remains its one owner.
        std::unique_ptr<CTapiCall> call = std::move(m_calls.front());
        m_calls.erase(m_calls.begin());
        call->Deallocate();
    }
}

void CTapiLine::NotifyGatherDigits(HCALL hCall, DWORD reason) {
    if (CTapiCall* c = FindCall(hCall))
        c->OnGatherDigits(reason);
}

void CTapiLine::NotifyGenerate(HCALL hCall, DWORD reason) {
    if (CTapiCall* c = FindCall(hCall))
        c->OnGenerate(reason);
}

void CTapiLine::NotifyLineDevState(DWORD state, DWORD, DWORD) {
    // Capabilities that have not been read yet need no refresh; the first QueryCaps will fetch the
    // current ones.
    if ((state & kLineDevStateCapsChange) && m_caps.Held())
        QueryCaps(0, 0, true);
}

void CTapiLine::NotifyMonitorDigits(HCALL hCall, DWORD digit, DWORD mode) {
    if (CTapiCall* c = FindCall(hCall))
        c->NotifyDigit(digit, mode);
}

void CTapiLine::NotifyMonitorMedia(HCALL hCall, DWORD mode) {
    if (CTapiCall* c = FindCall(hCall))
        c->OnMediaMode(mode);
}

void CTapiLine::NotifyMonitorTone(HCALL hCall, DWORD tone) {
    if (CTapiCall* c = FindCall(hCall))
        c->OnTone(tone);
}

void CTapiLine::NotifyForcedClose() {
    // The library has closed the line already, so there is no lineClose here, just the clean-up.
    NotifyClosed();
}

// In call messages hDevice is the call's handle, not the line's, and is used to find the call. The
// parameters are narrowed to DWORD, the width the handlers take.
void CTapiLine::Dispatch(DWORD hDevice, DWORD messageId, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
    auto d = [](DWORD_PTR v) { return static_cast<DWORD>(v); };
    switch (messageId) {
        case kLineAddressState:
            // Address messages are taken just for the handle that is open now, not for one from an
            // earlier opening.
            if (hDevice == m_hLine)
                NotifyAddressState(d(p1), d(p2));
            break;
        case kLineCallInfo:
            NotifyCallInfo(hDevice, d(p1));
            break;
        case kLineCallState:
            NotifyCallState(hDevice, d(p1), d(p2), d(p3));
            break;
        case kLineDevSpecific:
            NotifyDevSpecific(hDevice, d(p1), d(p2), d(p3));
            break;
        case kLineDevSpecificFeature:
            NotifyDevSpecificFeature(hDevice, d(p1), d(p2), d(p3));
            break;
        case kLineGatherDigits:
            NotifyGatherDigits(hDevice, d(p1));
            break;
        case kLineGenerate:
            NotifyGenerate(hDevice, d(p1));
            break;
        case kLineLineDevState:
            NotifyLineDevState(d(p1), d(p2), d(p3));
            break;
        case kLineMonitorDigits:
            NotifyMonitorDigits(hDevice, d(p1), d(p2));
            break;
        case kLineMonitorMedia:
            NotifyMonitorMedia(hDevice, d(p1));
            break;
        case kLineMonitorTone:
            NotifyMonitorTone(hDevice, d(p1));
            break;
        case kLineAgentStatus:
            NotifyAgentStatus(d(p1), d(p2), d(p3));
            break;
        case kLineAppNewCall:
            // Called for its effect: the new call gets its object and NotifyNewCall runs, and the
            // returned pointer is not needed.
            CallFromHandle(d(p2));
            break;
        default:
            break;
    }
}

CTapiPhone::~CTapiPhone() {
    ClosePhone();
}

void CTapiPhone::Attach(CTapiConnection* connection, DWORD deviceId) {
    m_connection = connection;
    PHONEEXTENSIONID ext{};
    DWORD version = 0;
    // On failure the phone keeps its connection but is given no version or device id.
    if (phoneNegotiateAPIVersion(connection->PhoneAppHandle(), deviceId, kApiVersion13,
                                 kApiVersion21, &version, &ext) != 0)
        return;
    m_apiVersion = version;
    m_deviceId = deviceId;
}

// Phones are never opened here, and the library has no phoneClose.
LONG CTapiPhone::ClosePhone() {
    if (!m_hPhone)
        return 0;
    NotifyClosed();
    return 0;
}

void CTapiPhone::NotifyState(DWORD, DWORD) {}

// Creation, removal, replies and forced closing are handled in RunPhoneMessages before this point;
// messages of other kinds are ignored here.
void CTapiPhone::Dispatch(DWORD hDevice, DWORD messageId, DWORD_PTR p1, DWORD_PTR p2,
                          DWORD_PTR p3) {
    auto d = [](DWORD_PTR v) { return static_cast<DWORD>(v); };
    switch (messageId) {
        case kPhoneButton:
            OnButton(d(p1), d(p2), d(p3));
            break;
        case kPhoneDevSpecific:
            OnDevSpecific(hDevice, d(p1), d(p2), d(p3));
            break;
        case kPhoneState:
            NotifyState(d(p1), d(p2));
            break;
        default:
            break;
    }
}

}  // namespace modbus
