// A stand-in for the monitor program: logs how it was started, registers for its port in the
// status block and logs every notification with the text of the slot it names. Ends on the
// closing message or after two minutes.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "libs/ryio/StatusBlock.h"
#include "platform/DataRoot.h"

int main(int argc, char** argv) {
    std::string log = (platform::DataRoot() / "portscope.log").string();
    std::ofstream(log, std::ios::app)
        << argv[0] << (argc > 1 ? " " + std::string(argv[1]) : "") << "\n";
    int port = argc > 1 ? std::stoi(argv[1]) : 0;
    if (port < 1 || port > 16)
        return 1;
    auto block = ryio::StatusBlock::Attach();
    if (!block)
        return 1;
    auto registration = static_cast<std::uint32_t>(::getpid());
    std::string path = ryio::MonitorSocketPath(registration);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return 1;
    timeval limit{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::size_t at = ryio::StatusBlock::Port(port);
    block->Set32(at + ryio::sh::kMonitor, registration);
    for (;;) {
        std::uint32_t message[3] = {};
        if (::recv(fd, message, sizeof message, 0) != sizeof message)
            break;
        std::uint32_t slot = message[1];
        if (slot >= ryio::sh::kSlotCount)
            continue;
        std::size_t slotAt = at + ryio::sh::kSlots + ryio::sh::kSlotSize * slot;
        auto kind = static_cast<std::int16_t>(block->Get16(slotAt));
        std::string text(reinterpret_cast<const char*>(block->At(slotAt + 3)),
                         block->Get8(slotAt + 2));
        std::ofstream(log, std::ios::app)
            << "msg " << message[0] << " " << slot << " " << kind << " " << text << "\n";
        if (kind == -1)
            break;
    }
    block->Set32(at + ryio::sh::kMonitor, 0);
    ::unlink(path.c_str());
    return 0;
}
