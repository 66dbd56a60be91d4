#include "sim/modem/FakeModemLine.h"

#include <chrono>

#include "platform/time/Tick.h"

namespace sim {

FakeModemLine::FakeModemLine(std::shared_ptr<platform::FakeLine> line, FakeModem& modem)
    : line_(std::move(line)), modem_(modem) {
    line_->SetInputLines({true, true, false, false});
    thread_ = std::thread([this] { Run(); });
}

FakeModemLine::~FakeModemLine() {
    stop_ = true;
    thread_.join();
}

void FakeModemLine::DropCarrier() {
    modem_.HangUp();
}

std::string FakeModemLine::Data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

void FakeModemLine::Run() {
    bool dcd = false;
    while (!stop_) {
        auto written = line_->TakeWritten();
        if (!written.empty()) {
            std::string data;
            std::string reply = modem_.Feed(
                std::string_view(reinterpret_cast<const char*>(written.data()), written.size()),
                platform::TickCount(), &data);
            if (!reply.empty())
                line_->Inject(reply);
            std::lock_guard lock(mutex_);
            data_ += data;
        }
        if (modem_.Connected() && !line_->Line(platform::ModemLine::Dtr)) {
            modem_.HangUp();
            ++dtrHangUps_;
        }
        if (modem_.Connected() != dcd) {
            dcd = !dcd;
            line_->SetInputLines({true, true, dcd, false});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace sim
