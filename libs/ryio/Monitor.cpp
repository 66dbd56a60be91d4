/*
 * Passes trace messages to a separate monitor process through a block of shared memory.
 * StatusBlock::Attach opens that block or creates it. MonitorMsg checks the port's switch and
 * category mask, writes the text into the port's next slot, starts the monitor if the block names
 * no process, and then sends a datagram with the slot number to the registered monitor. The text
 * itself travels in shared memory, so a datagram that gets lost does not hold up the bus.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "libs/ryio/Library.h"
#include "libs/ryio/StatusBlock.h"
#include "platform/DataRoot.h"
#include "platform/process/ChildProcess.h"
#include "platform/registry/KnownSettings.h"
#include "platform/shm/SharedMemory.h"

namespace ryio {

using platform::Hive;
using platform::Registry;

std::string StatusBlockPrefix() {
    // A value that cannot be used is named by the library's start, which then runs no bus.
    return platform::HiveSettings(Hive::LocalMachine)
        .Text(platform::settings::kRyNamePrefix)
        .value_or("");
}

// Returns null on failure; the reason goes to error when the caller passed one.
std::unique_ptr<StatusBlock> StatusBlock::Attach(std::string* error) {
    auto name = platform::SharedName::FromWindows(kShDataName, StatusBlockPrefix());
    if (!name) {
        if (error)
            *error = "bad name";
        return nullptr;
    }
    std::unique_ptr<StatusBlock> block(new StatusBlock);
    std::uint32_t code = 0;
    block->memory_ = platform::SharedMemory::Open(*name, &code);
    if (!block->memory_ && code == 2) {
        // Only this user may read or write it (0600).
        block->memory_ = platform::SharedMemory::Create(*name, kShDataSize, {}, &code);
        // Marks the process that made the block. If another process creates it between the failed
        // open and the create, the second Open joins that block and created_ stays as it was.
        block->created_ = block->memory_ != nullptr;
        if (!block->memory_ && code == 183)
            block->memory_ = platform::SharedMemory::Open(*name, &code);
    }
    // A smaller block is refused, because the port offsets would reach past its end.
    if (!block->memory_ || block->memory_->Size() < kShDataSize) {
        if (error)
            *error = "shared status block: error " + std::to_string(code);
        return nullptr;
    }
    block->data_ = static_cast<std::uint8_t*>(block->memory_->Data());
    return block;
}

StatusBlock::~StatusBlock() = default;

std::string MonitorSocketPath(std::uint32_t registration) {
    return (platform::DataFolder("monitor") / ("Portscope-" + std::to_string(registration)))
        .string();
}

namespace {

// Tells the registered monitor which slot holds news: (0x8000 + port, slot) as a datagram.
void Notify(std::uint32_t registration, int port, std::uint16_t slot) {
    std::string path = MonitorSocketPath(registration);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path that leaves no room for the terminating zero is dropped without a message.
    if (path.size() >= sizeof addr.sun_path)
        return;
    std::copy(path.begin(), path.end(), addr.sun_path);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // For port 3 the first word is 0x8003. The send does not wait and its result is ignored, so a
    // full or missing socket costs one notice.
    std::uint32_t message[3] = {0x8000u + static_cast<std::uint32_t>(port), slot, 0};
    ::sendto(fd, message, sizeof message, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr),
             sizeof addr);
    ::close(fd);
}

// Starts the monitor from the host program's folder, without a shell. The monitor outlives the
// call: a thread of its own waits for its end.
int StartMonitor(const std::string& exeFolder, int port) {
    auto child = std::make_unique<platform::ChildProcess>();
    platform::ChildOptions options;
    options.program = exeFolder + "/Portscope";
    options.name = "Portscope";
    options.arguments = {std::to_string(port)};
    if (!child->Start(options))
        return -1;
    // Read before the thread starts, because the thread owns the child object from then on and
    // deletes it after the wait.
    const int pid = child->Pid();
    std::thread([c = child.release()] {
        c->Wait();
        delete c;
    }).detach();
    return pid;
}

}  // namespace

bool MonitorWants(int port, int categories) {
    Library& lib = Lib();
    StatusBlock* block = lib.block.get();
    if (!lib.settings.monitorInstalled || !block || port < 1 || port > kMaxPort)
        return false;
    std::uint16_t mask = block->Get16(StatusBlock::Port(port) + sh::kCategories);
    // All requested bits must be set: categories 12 with a mask of 4 gives false.
    return (mask & categories) == categories;
}

void MonitorMsg(int port, const std::string& text, int kind, int categories) {
    Library& lib = Lib();
    // The tap sees the message before the filters below, even with no monitor installed.
    if (lib.tap)
        lib.tap(port, text, kind, categories);
    StatusBlock* block = lib.block.get();
    if (!lib.settings.monitorInstalled || !block || port < 1 || port > kMaxPort)
        return;
    std::size_t at = StatusBlock::Port(port);
    if (block->Get8(at + sh::kEnabled) == 0)
        return;
    std::uint16_t mask = block->Get16(at + sh::kCategories);
    // Kinds -1 and 5 and messages without a category pass whatever the mask says.
    bool passes =
        kind == -1 || kind == 5 || categories == 0 ||
        (mask & static_cast<std::uint16_t>(categories)) == static_cast<std::uint16_t>(categories);
    if (!passes)
        return;
    // Kind -1 switches the port off: it still goes out itself, but later messages stop at the
    // enabled test.
    block->Set8(at + sh::kEnabled, kind != -1 ? 1 : 0);
    std::uint32_t registration = block->Get32(at + sh::kMonitor);
    if (kind == -1 && registration == 0)
        return;
    std::uint16_t slot = block->Get16(at + sh::kSlotIndex);
    // The index is stored as slot + 1 without wrapping, so after the last slot it equals
    // kSlotCount and starts again at 0 here.
    if (slot >= sh::kSlotCount)
        slot = 0;
    std::size_t slotAt = at + sh::kSlots + sh::kSlotSize * slot;
    // A slot holds the kind in two bytes, the length in one, then up to 255 characters.
    block->Set16(slotAt, static_cast<std::uint16_t>(static_cast<std::int16_t>(kind)));
    std::size_t n = std::min<std::size_t>(text.size(), 255);
    block->Set8(slotAt + 2, static_cast<std::uint8_t>(n));
    std::memcpy(block->At(slotAt + 3), text.data(), n);
    if (block->Get32(at + sh::kProcessInfo) == 0) {
        block->Set32(at + sh::kMonitorStarter, static_cast<std::uint32_t>(::getpid()));
        int pid = StartMonitor(lib.settings.exeFolder, port);
        // Leaves the slot index unchanged, so the next message overwrites this slot and tries the
        // start again.
        if (pid <= 0)
            return;
        block->Set32(at + sh::kProcessInfo, static_cast<std::uint32_t>(pid));
        block->Set32(at + sh::kProcessInfo + 4, 0);
        block->Set32(at + sh::kProcessInfo + 8, static_cast<std::uint32_t>(pid));
        block->Set32(at + sh::kProcessInfo + 12, 0);
    }
    if (registration != 0)
        Notify(registration, port, slot);
    block->Set16(at + sh::kSlotIndex, static_cast<std::uint16_t>(slot + 1));
}

}  // namespace ryio
