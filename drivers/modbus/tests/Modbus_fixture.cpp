#include <chrono>
#include <thread>

#include "ModbusFixture.h"
#include "platform/com/Bstr.h"

namespace modbus::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLimit = std::chrono::seconds(30);

int32_t Write(IXTarvo* link, XWriteRequest& w) {
    int32_t* errors = nullptr;
    link->Write(1, &w, &errors);
    const bool asked = errors && errors[0] == 0;
    platform::CoTaskMemFree(errors);
    if (!asked)
        return 1;
    const auto deadline = Clock::now() + kLimit;
    while (Clock::now() < deadline) {
        int32_t count = 0;
        XItemValue* results = nullptr;
        link->WriteReady(&count, &results);
        int32_t status = 1;
        bool done = false;
        for (int32_t i = 0; i < count; ++i) {
            if (results[i].handle == w.handle) {
                done = true;
                status = results[i].status;
            }
        }
        FreeXItemValues(results, count);
        if (done)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 1;
}

}  // namespace

void ReleaseLink::operator()(CModbus* link) const {
    if (link) {
        link->Stop();
        link->Release();
    }
}

ModbusSettings SlaveSettings(const sim::ModbusSlaveProcess& slave,
                             sim::ModbusSlaveProcess::Framing framing, int unit) {
    ModbusSettings s;
    s.slave = unit;
    s.pauseMs = 1;
    s.timeoutS = 5;
    if (framing == sim::ModbusSlaveProcess::Framing::Tcp) {
        s.mode = kModeTcp;
        s.ip = slave.Address();
        s.tcpPort = static_cast<unsigned>(slave.Port());
    } else {
        s.mode = kModeCom;
        s.port = slave.DevicePath();
        s.protocol = framing == sim::ModbusSlaveProcess::Framing::Ascii ? 1 : 0;
    }
    return s;
}

Device StartDevice(const std::string& connection) {
    Device link(new CModbus);
    platform::Bstr text(connection);
    platform::Bstr name("Pump");
    VARIANT_BOOL ok = VARIANT_FALSE;
    link->Open(text.get(), name.get(), &ok);
    if (ok != VARIANT_TRUE)
        return nullptr;
    link->Start(&ok);
    return ok == VARIANT_TRUE ? std::move(link) : nullptr;
}

bool OpenAndStart(IXTarvo* object, const std::string& connection) {
    platform::Bstr text(connection), name("Pump");
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (object->Open(text.get(), name.get(), &ok) != S_OK || ok != VARIANT_TRUE)
        return false;
    return object->Start(&ok) == S_OK && ok == VARIANT_TRUE;
}

XItemRef AddItem(IXTarvo* link, const std::string& address) {
    platform::Bstr a(address);
    XItemRef ref{};
    link->AddItem(a.get(), &ref);
    return ref;
}

bool ReadValue(IXTarvo* link, int32_t handle, XItemValue& out) {
    XReadRequest r{handle, 0, 1, 0};
    int32_t* errors = nullptr;
    link->QueryRead(1, &r, &errors);
    const bool asked = errors && errors[0] == 0;
    platform::CoTaskMemFree(errors);
    if (!asked)
        return false;
    const auto deadline = Clock::now() + kLimit;
    while (Clock::now() < deadline) {
        int32_t count = 0;
        XItemValue* values = nullptr;
        link->Read(&count, &values);
        for (int32_t i = 0; i < count; ++i) {
            if (values[i].handle == handle) {
                out = values[i];
                values[i].type = 0;  // the caller owns what the value holds
                FreeXItemValues(values, count);
                return true;
            }
        }
        FreeXItemValues(values, count);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

uint32_t ReadScalar(IXTarvo* link, int32_t handle, int32_t* status) {
    XItemValue v{};
    if (!ReadValue(link, handle, v)) {
        if (status)
            *status = 1;
        return 0;
    }
    if (status)
        *status = v.status;
    uint32_t out = 0;
    switch (v.type) {
        case XT_BOOL:
        case XT_UINT8:
            out = v.value.u8;
            break;
        case XT_UINT16:
            out = v.value.u16;
            break;
        case XT_UINT32:
            out = v.value.u32;
            break;
        default:
            break;
    }
    FreeXValue(v.type, v.value);
    return out;
}

int32_t WriteScalar(IXTarvo* link, int32_t handle, int32_t type, uint32_t value) {
    XWriteRequest w{};
    w.handle = handle;
    w.type = type;
    if (type == XT_BOOL)
        w.value.b = value != 0 ? 1 : 0;
    else if (type == XT_UINT16)
        w.value.u16 = static_cast<uint16_t>(value);
    else
        w.value.u32 = value;
    w.time = 45000.0;
    return Write(link, w);
}

int32_t WriteText(IXTarvo* link, int32_t handle, const std::string& text) {
    XWriteRequest w{};
    w.handle = handle;
    w.type = XT_TEXT;
    w.value.text = platform::BstrFromUtf8(text);
    w.time = 45000.0;
    const int32_t status = Write(link, w);
    platform::SysFreeString(w.value.text);
    return status;
}

int32_t AskWriteText(IXTarvo* link, int32_t handle, const std::string& text) {
    XWriteRequest w{};
    w.handle = handle;
    w.type = XT_TEXT;
    w.value.text = platform::BstrFromUtf8(text);
    w.time = 45000.0;
    int32_t* errors = nullptr;
    link->Write(1, &w, &errors);
    const int32_t error = errors ? errors[0] : 1;
    platform::CoTaskMemFree(errors);
    platform::SysFreeString(w.value.text);
    return error;
}

bool WaitForText(IXTarvo* link, int32_t handle, const std::string& want, std::string* last) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::string text;
    while (Clock::now() < deadline) {
        XItemValue v{};
        if (ReadValue(link, handle, v)) {
            text = v.type == XT_TEXT ? platform::Utf8FromBstr(v.value.text) : std::string();
            FreeXValue(v.type, v.value);
            if (text == want)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (last)
        *last = text;
    return text == want;
}

}  // namespace modbus::test
