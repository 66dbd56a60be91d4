#pragma once
// The base of the test communication servers (test code, never a product): the class factory,
// the count of living objects, the process id file in the data root, the loop that serves
// until the server is idle, the addresses "type:name[:count],access" and the blocks that
// IXTarvo hands back.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/DataRoot.h"
#include "platform/com/Unknown.h"
#include "platform/loop/MessageLoop.h"
#include "platform/process/Process.h"
#include "xtarvo/XTarvo.h"

namespace xtarvo::test {

// The access suffix of the test servers' addresses ("type:name[:count],access"): "r", "rw",
// "w" or "w+", exactly as written; 0 for anything else.
inline const char* const kTestAccessTexts[] = {"", "r", "rw", "w", "w+"};  // by XAccess
static_assert(XA_READ == 1 && XA_READ_WRITE == 2 && XA_WRITE == 3 && XA_WRITE_PLUS == 4);

inline std::int32_t ParseTestAccess(const std::string& text) {
    for (std::int32_t a = XA_READ; a <= XA_WRITE_PLUS; ++a)
        if (text == kTestAccessTexts[a])
            return a;
    return 0;
}
inline const char* TestAccessText(std::int32_t access) {
    return access >= XA_READ && access <= XA_WRITE_PLUS ? kTestAccessTexts[access] : "";
}

// An address of the test servers: the type code, the element count of an array type, the
// access and the item's name.
struct TestAddress {
    std::int32_t type = 0, count = -1, access = 0;
    std::string name;

    // "type:name[:count],access" as the servers answer it.
    std::string Canonical() const {
        std::string s = std::to_string(type) + ":" + name;
        if (count >= 0)
            s += ":" + std::to_string(count);
        return s + "," + TestAccessText(access);
    }
};

// A known type code (13 is none), with an element count exactly when it is an array code.
inline bool ValidTestType(std::int32_t type, std::int32_t count) {
    if (type < 1 || type > 22 || type == 13)
        return false;
    return (ElementSize(type) != 0) == (count >= 1);
}

// The IXTarvo object of a test server, counted while it lives so that the server can end once
// it has been idle.
class TestLinkBase : public platform::UnknownImpl<IXTarvo, IID_IXTarvo> {
public:
    TestLinkBase() {
        ++Living();
        ++EverMade();
    }
    ~TestLinkBase() override { --Living(); }

    static std::atomic<int>& Living() {
        static std::atomic<int> n{0};
        return n;
    }
    static std::atomic<int>& EverMade() {
        static std::atomic<int> n{0};
        return n;
    }
};

// The errors block of QueryRead and Write for `count` requests (none for a count below 1).
inline std::int32_t* NewErrorsBlock(std::int32_t count) {
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    return static_cast<std::int32_t*>(platform::CoTaskMemAlloc(n * sizeof(std::int32_t)));
}

// The records of Read or WriteReady as one task-allocator block; nothing is written when there
// are none, so the caller's values stay.
inline HRESULT HandRecords(const std::vector<XItemValue>& records, std::int32_t* count,
                           XItemValue** values) {
    if (records.empty())
        return platform::S_OK;
    const std::size_t bytes = records.size() * sizeof(XItemValue);
    auto* block = static_cast<XItemValue*>(platform::CoTaskMemAlloc(bytes));
    if (!block) {
        for (XItemValue v : records)
            FreeXValue(v.type, v.value);
        return platform::E_OUTOFMEMORY;
    }
    std::memcpy(static_cast<void*>(block), records.data(), bytes);
    *count = static_cast<std::int32_t>(records.size());
    *values = block;
    return platform::S_OK;
}

// Makes the objects of a class with `make` (one reference, which the factory hands over).
template <class T>
class ClassFactory final
    : public platform::UnknownImpl<platform::IClassFactory, platform::IID_IClassFactory> {
public:
    explicit ClassFactory(T* (*make)()) : make_(make) {}

    platform::HRESULT CreateInstance(platform::IUnknown* outer, const platform::IID& iid,
                                     void** object) override {
        return platform::CreateInstanceOf(outer, iid, object, make_);
    }
    platform::HRESULT LockServer(bool) override { return platform::S_OK; }

private:
    T* (*make_)();
};

// Writes this process's id to `name` in the data root, where tests look for the server.
inline void WritePidFile(const std::string& name) {
    std::ofstream pid(platform::DataRoot() / name, std::ios::trunc);
    pid << platform::CurrentProcessId() << "\n";
}

// Runs `loop` until no object has lived for 2 s, or until 20 s after the start when no object
// was ever made. `objects` counts the living objects; `made` (when given) tells whether one
// was ever made, so that an object that lived only between two looks counts too.
inline void ServeUntilIdle(platform::MessageLoop& loop, const std::function<long()>& objects,
                           const std::function<bool()>& made = {}) {
    std::atomic<bool> stop{false};
    std::thread monitor([&] {
        using Clock = std::chrono::steady_clock;
        auto start = Clock::now(), idleSince = Clock::now();
        bool seen = false;
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            auto now = Clock::now();
            if (objects() > 0) {
                idleSince = now;
                seen = true;
            }
            bool everMade = seen || (made && made());
            bool idle = everMade ? now - idleSince > std::chrono::seconds(2)
                                 : now - start > std::chrono::seconds(20);
            if (idle) {
                loop.Quit();
                return;
            }
        }
    });
    loop.Run();
    stop = true;
    monitor.join();
}

// ServeUntilIdle over the living test objects.
inline void ServeTestLinksUntilIdle(platform::MessageLoop& loop) {
    ServeUntilIdle(
        loop, [] { return static_cast<long>(TestLinkBase::Living().load()); },
        [] { return TestLinkBase::EverMade() > 0; });
}

}  // namespace xtarvo::test
