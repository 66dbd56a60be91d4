#include "testkit/XTarvoCalls.h"

#include <set>

#include "platform/com/Bstr.h"
#include "testkit/WaitFor.h"

namespace testkit {

using namespace xtarvo;

bool OpenAndStart(IXTarvo* link, const std::string& connection, const char* password) {
    platform::Bstr c(connection);
    platform::Bstr p(password ? password : "");
    VARIANT_BOOL ok = platform::VARIANT_FALSE;
    if (link->Open(c.get(), password ? p.get() : nullptr, &ok) != platform::S_OK ||
        ok != platform::VARIANT_TRUE)
        return false;
    return link->Start(&ok) == platform::S_OK && ok == platform::VARIANT_TRUE;
}

XItemRef AddItem(IXTarvo* link, const std::string& address) {
    platform::Bstr a(address);
    XItemRef ref{};
    link->AddItem(a.get(), &ref);
    return ref;
}

bool ReadValue(IXTarvo* link, std::int32_t handle, XItemValue& out,
               std::chrono::milliseconds limit) {
    XReadRequest r{handle, 0, 1, 0};
    std::int32_t* errors = nullptr;
    link->QueryRead(1, &r, &errors);
    const bool asked = errors && errors[0] == 0;
    platform::CoTaskMemFree(errors);
    if (!asked)
        return false;
    bool got = false;
    WaitFor(
        [&] {
            std::int32_t count = 0;
            XItemValue* values = nullptr;
            link->Read(&count, &values);
            for (std::int32_t i = 0; i < count; ++i) {
                if (values[i].handle == handle) {
                    out = values[i];
                    values[i].type = 0;  // the caller owns what the value holds
                    got = true;
                }
            }
            FreeXItemValues(values, count);
            return got;
        },
        limit);
    return got;
}

bool WriteValue(IXTarvo* link, std::int32_t handle, std::int32_t type, XValue value,
                XItemValue& result, std::chrono::milliseconds limit) {
    XWriteRequest w{};
    w.handle = handle;
    w.type = type;
    w.value = value;
    w.time = 45000.0;
    std::int32_t* errors = nullptr;
    link->Write(1, &w, &errors);
    const bool asked = errors && errors[0] == 0;
    platform::CoTaskMemFree(errors);
    if (!asked)
        return false;
    bool done = false;
    WaitFor(
        [&] {
            std::int32_t count = 0;
            XItemValue* results = nullptr;
            link->WriteReady(&count, &results);
            for (std::int32_t i = 0; i < count; ++i) {
                if (results[i].handle == handle) {
                    if (done)
                        FreeXValue(result.type, result.value);
                    result = results[i];
                    results[i].type = 0;  // the caller owns what the value holds
                    done = true;
                }
            }
            FreeXItemValues(results, count);
            return done;
        },
        limit);
    return done;
}

bool WriteValue(IXTarvo* link, std::int32_t handle, std::int32_t type, XValue value,
                std::int32_t* status, std::chrono::milliseconds limit) {
    XItemValue result{};
    if (!WriteValue(link, handle, type, value, result, limit))
        return false;
    if (status)
        *status = result.status;
    FreeXValue(result.type, result.value);
    return true;
}

int ClientRound(IXTarvo* link, const std::vector<std::int32_t>& handles, std::int32_t type,
                XValue (*valueOf)(std::int32_t handle), std::atomic<int>& foreign) {
    std::vector<XReadRequest> reads;
    std::vector<XWriteRequest> writes;
    for (std::int32_t h : handles) {
        reads.push_back(XReadRequest{h, 0, 1, 0});
        XWriteRequest w{};
        w.handle = h;
        w.type = type;
        w.value = valueOf(h);
        writes.push_back(w);
    }
    std::int32_t* errors = nullptr;
    link->QueryRead(static_cast<std::int32_t>(reads.size()), reads.data(), &errors);
    platform::CoTaskMemFree(errors);
    errors = nullptr;
    link->Write(static_cast<std::int32_t>(writes.size()), writes.data(), &errors);
    platform::CoTaskMemFree(errors);
    int got = 0;
    const std::set<std::int32_t> mine(handles.begin(), handles.end());
    for (bool read : {true, false}) {
        std::int32_t count = 0;
        XItemValue* values = nullptr;
        if (read)
            link->Read(&count, &values);
        else
            link->WriteReady(&count, &values);
        for (std::int32_t i = 0; i < count; ++i)
            if (!mine.count(values[i].handle))
                ++foreign;
        got += count;
        FreeXItemValues(values, count);
    }
    std::int32_t state = 0;
    link->GetState(&state);
    return got;
}

}  // namespace testkit
