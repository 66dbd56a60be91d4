/*
 * Turns the link's ask-then-poll calls into blocking ones for tests. A read or write first hands
 * in a request and checks the error given for it, then fetches finished answers over and over
 * until one carries the wanted handle or the limit passes. Answers for other handles met on the
 * way are freed and lost, so two waits of one kind on the same link must not overlap.
 */
#include "testkit/XTarvoCalls.h"

#include "platform/com/Bstr.h"
#include "testkit/WaitFor.h"

namespace testkit {

using namespace xtarvo;

bool OpenAndStart(IXTarvo* link, const std::string& connection, const char* password) {
    platform::Bstr c(connection);
    platform::Bstr p(password ? password : "");
    VARIANT_BOOL ok = platform::VARIANT_FALSE;
    // No password is passed as a null pointer rather than as an empty string.
    if (link->Open(c.get(), password ? p.get() : nullptr, &ok) != platform::S_OK ||
        ok != platform::VARIANT_TRUE)
        return false;
    return link->Start(&ok) == platform::S_OK && ok == platform::VARIANT_TRUE;
}

XItemRef AddItem(IXTarvo* link, const std::string& address) {
    platform::Bstr a(address);
    // Zeroed first, so the handle stays 0 if the call fails without filling it; the call's own
    // result is not looked at.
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
    // Released before the early return, so that a refused request frees its error array too.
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
                    // This is a shallow copy, so the type is cleared next to keep FreeXItemValues
                    // from releasing what `out` now refers to.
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
                std::int32_t* status, std::chrono::milliseconds limit) {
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
                    // An answer with a bad status still counts as done: true means answered, and
                    // the outcome is in *status.
                    done = true;
                    if (status)
                        *status = results[i].status;
                }
            }
            FreeXItemValues(results, count);
            return done;
        },
        limit);
    return done;
}

}  // namespace testkit
