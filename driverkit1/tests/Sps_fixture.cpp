#include <chrono>
#include <thread>

#include "SpsFixture.h"
#include "platform/com/Bstr.h"
#include "platform/resources/Resources.h"

namespace driverkit1::test {

std::atomic<int> FakeRegisterWorker::s_alive{0};

QUORVIX_IMPLEMENT_SERIAL(FakeRegisterWorker, CSpsWorker, 1)

FakeRegisterWorker::FakeRegisterWorker() {
    ++s_alive;
}

FakeRegisterWorker::~FakeRegisterWorker() {
    --s_alive;
}

bool FakeRegisterWorker::Open(const std::string& connection, bool parseOnly) {
    if (connection == "refused")
        return false;
    if (!parseOnly)
        SetConnected(true);
    return true;
}

void FakeRegisterWorker::DoYourWork() {
    CSpsWorker::DoYourWork();
    Lock(kInfinite, "FakeRegisterWorker::DoYourWork");
    const xbase::CXDateTime now = GetCycleTime();
    for (driverkit::CXChannel* c : Channels()) {
        auto* sps = static_cast<CSpsChannel*>(c);
        const int32_t start = sps->GetStartAddress();
        if (sps->IsWritePending()) {
            if (start >= 0)
                sps->GetWriteWords(&m_registers[static_cast<size_t>(start)],
                                   m_registers.size() - static_cast<size_t>(start), now,
                                   GetWordOrder());
            sps->CompleteWrite();
        }
        if (sps->IsReadPending()) {
            if (start >= 0)
                sps->SetValueFromWords(&m_registers[static_cast<size_t>(start)],
                                       m_registers.size() - static_cast<size_t>(start), now,
                                       GetWordOrder());
            else
                sps->SetReadText("", now);
            sps->SetInitialReadDone(true);
            sps->CompleteRead();
        }
    }
    Unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void FakeRegisterWorker::SetRegister(int32_t address, uint16_t value) {
    Lock(kInfinite, "FakeRegisterWorker::SetRegister");
    m_registers[static_cast<size_t>(address)] = value;
    Unlock();
}

uint16_t FakeRegisterWorker::GetRegister(int32_t address) {
    Lock(kInfinite, "FakeRegisterWorker::GetRegister");
    uint16_t v = m_registers[static_cast<size_t>(address)];
    Unlock();
    return v;
}

int FakeRegisterWorker::ChannelCount() {
    Lock(kInfinite, "FakeRegisterWorker::ChannelCount");
    int n = Channels().GetSize();
    Unlock();
    return n;
}

driverkit::CXCollector& FakeCollector() {
    static driverkit::CXCollector collector(QUORVIX_CLASS(FakeRegisterWorker));
    return collector;
}

HRESULT TestSpsLink::Open(BSTR connection, BSTR, VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    const std::string c = platform::Utf8FromBstr(connection);
    SetConnection(c);
    SetWorkerKey(c);
    SetUnit(1);
    *ok = VARIANT_TRUE;
    return S_OK;
}
HRESULT TestSpsLink::ConfigConnection(BSTR*, VARIANT_BOOL* changed) {
    if (!changed)
        return E_POINTER;
    *changed = VARIANT_FALSE;
    return S_OK;
}
HRESULT TestSpsLink::GetTypeName(BSTR* name) {
    if (!name)
        return E_POINTER;
    *name = platform::BstrFromUtf8(GetTypeNameText());
    return S_OK;
}
HRESULT TestSpsLink::Start(VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    *ok = CSpsLink::Open(&FakeCollector(), GetConnection(), GetWorkerKey()) ? VARIANT_TRUE
                                                                            : VARIANT_FALSE;
    return S_OK;
}

TestSpsLink* StartedLink(const std::string& connection) {
    TestSpsLink* link = TestSpsLink::Create();
    platform::Bstr c(connection);
    VARIANT_BOOL ok = VARIANT_FALSE;
    link->Open(c.get(), nullptr, &ok);
    link->Start(&ok);
    return link;
}

XItemRef Add(CSpsLink* link, const std::string& address) {
    platform::Bstr a(address);
    XItemRef ref{};
    link->AddItem(a.get(), &ref);
    return ref;
}
HRESULT TestSpsLink::GetProtocolCode(std::int32_t* code) {
    *code = xtarvo::XP_MODBUS;
    return S_OK;
}

ModbusTexts::ModbusTexts() {
    static const platform::StringEntry kTexts[] = {
        {2000, "DeviceMode (0=Offline, 1=Modem, 2=COM)"},
        {2001, "GetModemStatus"},
        {2002, "PhoneNumber"},
        {2003, "SetModemMode (0=Disconnect, 1=Connect)"},
    };
    platform::ProgramResources().AddStrings(kTexts, std::size(kTexts));
}

}  // namespace driverkit1::test
