#pragma once
// A communication server as its tests start and call it: the program, started by the test so
// that the test knows when it ends, and its classes created by class id.

#include <chrono>
#include <string>
#include <vector>

#include "platform/com/Unknown.h"
#include "platform/process/ChildProcess.h"
#include "xtarvo/XTarvo.h"

extern char** environ;

namespace testkit {

class TarvoProcess {
public:
    // Starts `exe` with `args`; `env`: the environment of the program (default: the test's own).
    TarvoProcess(const std::string& exe, std::vector<std::string> args, char** env = environ);
    // A program still running is killed.
    ~TarvoProcess() = default;

    bool Ended() { return !child_.Running(); }
    // Waits for the end; the exit code (-1 when a signal ended it), or -2 when it did not end
    // within `limit`.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(15));
    int pid() const { return child_.Started() ? child_.Pid() : -1; }

private:
    platform::ChildProcess child_;
};

// The test's environment for a program, without a display, or with Qt's offscreen one.
class DisplayEnvironment {
public:
    explicit DisplayEnvironment(bool offscreen);
    char** get() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// The command that ends the program through any of its objects.
constexpr const char* kShutdown = "<?xml version=\"1.0\"?><command><ShutdownDriver/></command>";

// An object by class id; activation starts the registered program when none serves the class.
platform::ComPtr<xtarvo::IXTarvo> Create(const platform::CLSID& clsid);
// Waits until a running program (the one the test started) serves the class, then creates an
// object there. It never starts a program itself: a creation by class id before the started
// program serves would start a second one, which is left waiting for a client that never
// comes.
platform::ComPtr<xtarvo::IXTarvo> Connect(const platform::CLSID& clsid);
// Request with a text; the answer text, ok in *ok.
std::string Request(xtarvo::IXTarvo* object, const std::string& text,
                    platform::VARIANT_BOOL* ok = nullptr, platform::HRESULT* hr = nullptr);

}  // namespace testkit
