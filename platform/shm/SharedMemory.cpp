/*
 * Wraps one mapping in an object that unmaps it when destroyed. Create and Open differ in the name
 * they store: the creator keeps the system name and unlinks it at the end, an opener keeps none.
 */
#include "platform/shm/SharedMemory.h"

namespace platform {

using namespace shm_detail;

SharedMemory::SharedMemory(Mapping mapping, std::string ownedName)
    : mapping_(mapping), ownedName_(std::move(ownedName)) {}

SharedMemory::~SharedMemory() {
    Unmap(mapping_);
    if (!ownedName_.empty())
        Remove(ownedName_);
}

std::unique_ptr<SharedMemory> SharedMemory::Create(const SharedName& name, std::size_t size,
                                                   const SharedAccess& access,
                                                   std::uint32_t* error) {
    std::uint32_t code = 0;
    std::string system = name.SystemName(SharedKind::Memory);
    auto mapping = shm_detail::Create(system, size, access, code);
    if (!mapping) {
        SetError(error, code);
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<SharedMemory>(new SharedMemory(*mapping, system));
}

std::unique_ptr<SharedMemory> SharedMemory::Open(const SharedName& name, std::uint32_t* error) {
    std::uint32_t code = 0;
    auto mapping = shm_detail::Open(name.SystemName(SharedKind::Memory), 0, code);
    if (!mapping) {
        SetError(error, code);
        return nullptr;
    }
    // With a name here, an opener that closes would take it from the creator.
    return std::unique_ptr<SharedMemory>(new SharedMemory(*mapping, {}));
}

}  // namespace platform
