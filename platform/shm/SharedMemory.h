#pragma once
// Named shared memory between processes. The creator holds the name: it goes when the creator
// closes, while whoever opened the memory keeps the block mapped until it closes too.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/shm/SharedFile.h"
#include "platform/shm/SharedName.h"

namespace platform {

class SharedMemory {
public:
    // Exclusively: fails (183) when the name exists. The bytes start zeroed.
    static std::unique_ptr<SharedMemory> Create(const SharedName& name, std::size_t size,
                                                const SharedAccess& access = {},
                                                std::uint32_t* error = nullptr);
    // Never creates; refused (5) unless this user owns it and nobody else may write it.
    static std::unique_ptr<SharedMemory> Open(const SharedName& name,
                                              std::uint32_t* error = nullptr);
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    void* Data() const { return mapping_.data; }
    std::size_t Size() const { return mapping_.size; }

private:
    SharedMemory(shm_detail::Mapping mapping, std::string ownedName);

    shm_detail::Mapping mapping_;
    std::string ownedName_;  // set for the creator
};

}  // namespace platform
