/*
 * Helpers shared by the Modbus tests. They turn a simulated slave's details into connection
 * settings, start a CModbus link from a connection text, and read or write single items through
 * that link. The scalar and text writers fill an XWriteRequest and pass it to Write for the
 * status, while AskWriteText calls the link itself. A 1 in place of a status or error means that
 * no result was obtained.
 */
#include <chrono>
#include <fstream>
#include <thread>

#include "ModbusFixture.h"
#include "platform/com/Bstr.h"
#include "platform/log/ProgramLog.h"

namespace modbus::test {

namespace {

// The write's status, or 1 when it was refused or no answer came.
int32_t Write(IXTarvo* link, const XWriteRequest& w) {
    int32_t status = 1;
    return WriteValue(link, w.handle, w.type, w.value, &status) ? status : 1;
}

}  // namespace

// Stop runs first because Release may drop the last reference, after which the link must not be
// called.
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
        // Among the serial framings ASCII gives 1 and the other 0; a TCP connection leaves the
        // field at its default.
        s.protocol = framing == sim::ModbusSlaveProcess::Framing::Ascii ? 1 : 0;
    }
    return s;
}

Device StartDevice(const std::string& connection) {
    // Device owns the link before the open is tried, so the early return does not leak it. Callers
    // must test the result for null.
    Device link(new CModbus);
    if (!OpenAndStart(link.get(), connection, kDeviceName))
        return nullptr;
    return link;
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
    // Stays 0 for a type the switch does not list, such as text. A failed read returns 0 as well,
    // so only the status tells it from a real zero.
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
    // A nonzero value becomes 1 for a bool, and a 16-bit write keeps the low half: 0x12345 goes
    // out as 0x2345. Any other type takes the full 32 bits.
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
    // The string belongs to this function, so it is freed only once the write has ended or timed
    // out.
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
    // The item's error is copied out before the array is freed. This is the answer to the request
    // itself, not the status of a finished write.
    const int32_t error = errors ? errors[0] : 1;
    platform::CoTaskMemFree(errors);
    platform::SysFreeString(w.value.text);
    return error;
}

bool WaitForText(IXTarvo* link, int32_t handle, const std::string& want, std::string* last) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Keeps the last value read: a failed read leaves it as it was, and a value that is not text
    // empties it. The caller gets it through `last` also when the wait fails.
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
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

// Counts each line holding the text once, however often it occurs there, over the whole log. A
// test that wants new lines compares counts from before and after; a log that cannot be opened
// counts 0.
int LogLines(const std::string& text) {
    std::ifstream in(platform::LogFilePath());
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

}  // namespace modbus::test
