#pragma once
// The communication server side of a read benchmark: the program started as activation starts
// it ("-Embedding") and one device object of a class it serves, opened and started. At the end
// the device shuts the program down and the program is waited for.

#include <memory>
#include <string>
#include <vector>

#include "platform/com/Unknown.h"
#include "testkit/TarvoProcess.h"
#include "testkit/XTarvoCalls.h"
#include "xtarvo/XTarvo.h"

namespace bench {

class TarvoDevice {
public:
    TarvoDevice() = default;
    ~TarvoDevice() { Stop(); }
    TarvoDevice(const TarvoDevice&) = delete;
    TarvoDevice& operator=(const TarvoDevice&) = delete;

    // Starts the program `exe` and opens and starts a device of class `clsid` on `connection`
    // (with `password`); false with the reason in `error`.
    bool Start(const std::string& exe, const platform::CLSID& clsid, const std::string& connection,
               const char* password, std::string& error) {
        program_ =
            std::make_unique<testkit::TarvoProcess>(exe, std::vector<std::string>{"-Embedding"});
        device_ = testkit::Connect(clsid);
        if (!device_) {
            error = exe + " did not serve the class";
            return false;
        }
        if (!testkit::OpenAndStart(device_.get(), connection, password)) {
            error = "the device object did not start";
            return false;
        }
        return true;
    }

    // Shuts the program down and waits for it (nothing when not started).
    void Stop() {
        if (device_) {
            testkit::Request(device_.get(), testkit::kShutdown);
            device_.Reset();
        }
        if (program_)
            program_->Wait();
        program_.reset();
    }

    // The program's process id (-1 before Start).
    int ProgramPid() const { return program_ ? program_->pid() : -1; }
    xtarvo::IXTarvo* get() const { return device_.get(); }
    xtarvo::IXTarvo* operator->() const { return device_.get(); }

private:
    std::unique_ptr<testkit::TarvoProcess> program_;
    platform::ComPtr<xtarvo::IXTarvo> device_;
};

}  // namespace bench
