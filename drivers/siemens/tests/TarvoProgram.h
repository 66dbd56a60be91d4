#pragma once
// The real TarvoSiemens as its tests start and call it: the program, started by the test so
// that the test knows when it ends, and its classes created by class id.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/activation/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/tests/WaitFor.h"
#include "xtarvo/XTarvo.h"

extern char** environ;

namespace siemens::test {

using platform::test::WaitFor;

using namespace platform;
using namespace driverkit;
using namespace std::chrono_literals;

class Program {
public:
    // `env`: the environment of the program (default: the test's own).
    explicit Program(std::vector<std::string> args, char** env = environ) {
        std::vector<char*> argv;
        std::string exe = TARVO_SIEMENS;
        argv.push_back(exe.data());
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), env) != 0)
            pid_ = -1;
    }
    ~Program() {
        if (pid_ > 0 && !Ended()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Ended() {
        if (ended_)
            return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return ended_;
    }
    // Waits for the end; the exit code, or -2 when it did not end in time.
    int Wait(std::chrono::milliseconds limit = 15s) {
        return WaitFor([&] { return Ended(); }, limit) ? code_ : -2;
    }
    int pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int code_ = -1;
};

// The command that ends the program through any of its objects.
constexpr const char* kShutdown = "<?xml version=\"1.0\"?><command><ShutdownDriver/></command>";

inline ComPtr<IXTarvo> Create(const CLSID& clsid) {
    ComPtr<IXTarvo> object;
    CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IXTarvo, object.PutVoid());
    return object;
}

// Waits until the started program serves the class.
inline ComPtr<IXTarvo> Connect(const CLSID& clsid) {
    ComPtr<IXTarvo> object;
    WaitFor([&] {
        object = Create(clsid);
        return static_cast<bool>(object);
    });
    return object;
}

// Request with a text; the answer text, ok in *ok.
inline std::string Request(IXTarvo* object, const std::string& text, VARIANT_BOOL* ok = nullptr,
                           HRESULT* hr = nullptr) {
    Bstr b(text);
    XItemInfo info{};
    VARIANT_BOOL flag = VARIANT_FALSE;
    HRESULT r = object->Request(b.InOut(), &info, &flag);
    if (ok)
        *ok = flag;
    if (hr)
        *hr = r;
    return b.Utf8();
}

}  // namespace siemens::test
