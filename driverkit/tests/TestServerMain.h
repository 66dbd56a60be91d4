#pragma once
// What the test communication servers share around their classes: the class factory, the
// process id file in the data root, the loop that serves until the server is idle, and the
// access suffix of their addresses.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "driverkit/XTarvo.h"
#include "platform/DataRoot.h"
#include "platform/com/Unknown.h"
#include "platform/loop/MessageLoop.h"
#include "platform/process/Process.h"

namespace driverkit::test {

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

}  // namespace driverkit::test
