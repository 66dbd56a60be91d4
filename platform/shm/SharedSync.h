#pragma once
// Events and semaphores that several processes share by name. Each is a small block of shared
// memory whose state is one 32-bit word, waited on with a futex: a process that dies while it
// waits or holds nothing leaves no lock behind. Create and Open follow SharedMemory (the
// creator holds the name; Open never creates and checks owner and mode).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/shm/SharedFile.h"
#include "platform/shm/SharedName.h"

namespace platform {

namespace shm_detail {
struct SyncBlock;
}

class SharedSync {
public:
    static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

    ~SharedSync();
    SharedSync(const SharedSync&) = delete;
    SharedSync& operator=(const SharedSync&) = delete;

protected:
    SharedSync(shm_detail::Mapping mapping, std::string ownedName);
    shm_detail::SyncBlock& Block() const;
    // Tries `take` until it succeeds or timeout ms have passed (0 tries once).
    template <class Take>
    bool WaitFor(Take take, std::uint32_t timeout);
    void WakeAll();

    static std::optional<shm_detail::Mapping> CreateBlock(const std::string& system,
                                                          SharedKind kind, std::uint32_t param,
                                                          std::uint32_t word,
                                                          const SharedAccess& access,
                                                          std::uint32_t& error);
    static std::optional<shm_detail::Mapping> OpenBlock(const std::string& system, SharedKind kind,
                                                        std::uint32_t& error);

private:
    shm_detail::Mapping mapping_;
    std::string ownedName_;
};

class SharedEvent : public SharedSync {
public:
    static std::unique_ptr<SharedEvent> Create(const SharedName& name, bool manualReset,
                                               bool initiallySet = false,
                                               const SharedAccess& access = {},
                                               std::uint32_t* error = nullptr);
    static std::unique_ptr<SharedEvent> Open(const SharedName& name,
                                             std::uint32_t* error = nullptr);

    void Set();
    void Reset();
    // True when set within timeout ms; a successful wait clears an auto-reset event.
    bool Wait(std::uint32_t timeout = kInfinite);

private:
    using SharedSync::SharedSync;
};

class SharedSemaphore : public SharedSync {
public:
    static std::unique_ptr<SharedSemaphore> Create(const SharedName& name, std::uint32_t initial,
                                                   std::uint32_t maximum,
                                                   const SharedAccess& access = {},
                                                   std::uint32_t* error = nullptr);
    static std::unique_ptr<SharedSemaphore> Open(const SharedName& name,
                                                 std::uint32_t* error = nullptr);

    // True when a unit was taken within timeout ms.
    bool Wait(std::uint32_t timeout = kInfinite);
    // Gives back `count` units; false (nothing given) when that would pass the maximum.
    bool Release(std::uint32_t count = 1);

private:
    using SharedSync::SharedSync;
};

}  // namespace platform
