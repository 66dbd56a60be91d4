#pragma once
// The telephony devices inside the TAPI connection: a CTapiLine per line device with its
// CTapiAddress objects and the CTapiCall objects of the calls reported on it, and a CTapiPhone
// per phone device. They keep what the telephony library says about their device, turn its
// messages into calls of their virtual operations (the hooks do nothing here), and wrap the few
// functions a data-modem call needs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/telephony/Tapi.h"

namespace modbus {

class CTapiConnection;
class CTapiLine;

class CTapiObject {
public:
    virtual ~CTapiObject() = default;
    DWORD m_appValue = 0;
};

// A variable-size record read by the one rule: the held buffer or one of the starting size,
// again with dwNeededSize bytes when that is larger; nothing held after an error.
class CTapiBuffer {
public:
    template <typename Query>
    std::uint8_t* Read(DWORD startSize, Query query) {
        if (m_bytes.empty())
            m_bytes.assign(startSize, 0);
        for (;;) {
            DWORD* head = reinterpret_cast<DWORD*>(m_bytes.data());
            head[0] = static_cast<DWORD>(m_bytes.size());
            if (query(m_bytes.data()) != 0) {
                m_bytes.clear();
                return nullptr;
            }
            DWORD needed = head[1];
            if (needed <= m_bytes.size())
                return m_bytes.data();
            m_bytes.assign(needed, 0);
        }
    }
    std::uint8_t* Held() { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    void Free() { m_bytes.clear(); }

private:
    std::vector<std::uint8_t> m_bytes;
};

class CTapiAddress : public CTapiObject {
public:
    virtual void Attach(CTapiLine* line, DWORD addressId);
    virtual void NotifyState(DWORD state);
    virtual void NotifyAgentStatus(DWORD status, DWORD extra);

    DWORD AddressId() const { return m_addressId; }
    bool m_agentStatusStale = true, m_agentCapsStale = true;

protected:
    CTapiLine* m_line = nullptr;
    DWORD m_addressId = 0;
    std::string m_name;
    CTapiBuffer m_caps, m_status;
};

class CTapiCall : public CTapiObject {
public:
    ~CTapiCall() override;
    virtual void Attach(CTapiLine* line, HCALL hCall);
    virtual void NotifyInfo(DWORD infoState);
    virtual void NotifyState(DWORD state, DWORD detail, DWORD privilege);
    virtual void OnGatherDigits(DWORD) {}
    virtual void OnGenerate(DWORD) {}
    virtual void NotifyDigit(DWORD digit, DWORD mode);
    virtual void OnMediaMode(DWORD) {}
    virtual void OnTone(DWORD) {}
    virtual void OnIdle() {}
    virtual void OnOffering(DWORD) {}
    virtual void OnAccepted() {}
    virtual void OnDialtone(DWORD) {}
    virtual void OnDialing() {}
    virtual void OnRingback() {}
    virtual void OnBusy(DWORD) {}
    virtual void OnConnected(DWORD) {}
    virtual void OnProceeding() {}
    virtual void OnHold() {}
    virtual void OnHoldPendConf() {}
    virtual void OnHoldPendTransfer() {}
    virtual void OnSpecialInfo(DWORD) {}
    virtual void OnDisconnected(DWORD) {}
    virtual void OnConferenced() {}

    HCALL Handle() const { return m_hCall; }
    // The stored state; read from the library while none came yet (0x8000 when that fails).
    DWORD CurrentState();
    // The port of a connected data-modem call (the caller owns it), or -1.
    int DataModemHandle();
    LONG Drop();
    LONG Deallocate();
    unsigned char LastDigit() const { return m_lastDigit; }

protected:
    CTapiLine* m_line = nullptr;
    HCALL m_hCall = 0;
    std::atomic<DWORD> m_state{0};
    CTapiBuffer m_info, m_status;
    unsigned char m_lastDigit = 0;
};

class CTapiLine : public CTapiObject {
public:
    ~CTapiLine() override;

    virtual void NotifyAddressState(DWORD addressId, DWORD state);
    virtual void NotifyAgentStatus(DWORD addressId, DWORD status, DWORD extra);
    virtual void NotifyCallInfo(HCALL hCall, DWORD infoState);
    virtual void NotifyCallState(HCALL hCall, DWORD state, DWORD detail, DWORD privilege);
    virtual void NotifyClosed();
    virtual void NotifyDevSpecific(DWORD, DWORD, DWORD, DWORD) {}
    virtual void NotifyDevSpecificFeature(DWORD, DWORD, DWORD, DWORD) {}
    virtual void NotifyGatherDigits(HCALL hCall, DWORD reason);
    virtual void NotifyGenerate(HCALL hCall, DWORD reason);
    virtual void NotifyLineDevState(DWORD state, DWORD p2, DWORD p3);
    virtual void NotifyMonitorDigits(HCALL hCall, DWORD digit, DWORD mode);
    virtual void NotifyMonitorMedia(HCALL hCall, DWORD mode);
    virtual void NotifyMonitorTone(HCALL hCall, DWORD tone);
    virtual void NotifyNewCall(CTapiCall*) {}
    virtual void NotifyCreated() {}
    virtual void NotifyRemoved() {}
    virtual void NotifyForcedClose();

    void Attach(CTapiConnection* connection, DWORD deviceId);
    LINEDEVCAPS* QueryCaps(DWORD apiVersion = 0, DWORD extVersion = 0, bool refresh = false);
    DWORD AddressCount();
    CTapiAddress* AddressAt(DWORD addressId);
    std::string DisplayName();
    bool IsOpen() const { return m_hLine != 0; }
    LONG OpenLine(DWORD privileges, DWORD mediaModes, DWORD apiVersion = 0, DWORD extVersion = 0,
                  const LINECALLPARAMS* callParams = nullptr);
    LONG CloseLine();
    LONG PlaceCall(CTapiCall** callOut, const char* destination, DWORD countryCode,
                   const LINECALLPARAMS* callParams);
    CTapiCall* FindCall(HCALL hCall);
    CTapiCall* CallFromHandle(HCALL hCall);
    void RemoveIdleCall(CTapiCall* call);
    void Dispatch(DWORD hDevice, DWORD messageId, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);

    CTapiConnection* Connection() const { return m_connection; }
    HLINE Handle() const { return m_hLine; }
    DWORD DeviceId() const { return m_deviceId; }
    DWORD ApiVersion() const { return m_apiVersion; }
    DWORD m_flags = 0;  // bit 0: removed

protected:
    CTapiConnection* m_connection = nullptr;
    std::recursive_mutex m_addressLock;
    std::vector<std::unique_ptr<CTapiAddress>> m_addresses;
    std::recursive_mutex m_callLock;
    std::vector<std::unique_ptr<CTapiCall>> m_calls;
    std::atomic<HLINE> m_hLine{0};  // set by the caller, cleared also by the message thread
    DWORD m_deviceId = 0xFFFFFFFF;
    DWORD m_apiVersion = 0;
    CTapiBuffer m_caps, m_devStatus;
    // Call handles the library writes when it replies, kept until then (also after a time-out).
    std::vector<std::pair<LONG, std::unique_ptr<HCALL>>> m_pendingCalls;
};

class CTapiPhone : public CTapiObject {
public:
    ~CTapiPhone() override;
    virtual void NotifyClosed() { m_hPhone = 0; }
    virtual void OnDevSpecific(DWORD, DWORD, DWORD, DWORD) {}
    virtual void OnButton(DWORD, DWORD, DWORD) {}
    virtual void NotifyState(DWORD state, DWORD p2);
    virtual void NotifyCreated() {}
    virtual void NotifyRemoved() {}
    virtual void NotifyForcedClose() { NotifyClosed(); }

    void Attach(CTapiConnection* connection, DWORD deviceId);
    LONG ClosePhone();
    void Dispatch(DWORD hDevice, DWORD messageId, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);
    DWORD DeviceId() const { return m_deviceId; }
    DWORD m_flags = 0;

protected:
    CTapiConnection* m_connection = nullptr;
    HPHONE m_hPhone = 0;
    DWORD m_deviceId = 0xFFFFFFFF;
    DWORD m_apiVersion = 0;
    CTapiBuffer m_caps, m_status;
};

}  // namespace modbus
