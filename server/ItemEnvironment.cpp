/*
 * Keeps one process-wide pointer to the environment that items ask, and supplies the answers that
 * hold until one is installed. A derived environment inherits these answers for each method it
 * does not override.
 */
#include "server/ItemEnvironment.h"

#include <atomic>

namespace quorvix {

namespace {

IItemEnvironment& Defaults() {
    static IItemEnvironment defaults;
    return defaults;
}

std::atomic<IItemEnvironment*> g_environment{nullptr};

}  // namespace

bool IItemEnvironment::CheckAddress(CVar&, const std::string&, std::string&, std::int32_t&,
                                    std::int32_t&) {
    return false;
}

bool IItemEnvironment::ValidateAddress(CVar&, const std::string&, const std::string&) {
    return false;
}

bool IItemEnvironment::RegisterWithDevice(CVar&, const std::string&) {
    return false;
}

std::string IItemEnvironment::DeviceRefusal(CVar&, const std::string&) {
    return std::string();
}

bool IItemEnvironment::PublishTag(CVar&, const std::shared_ptr<platform::opc::Tag>&) {
    return false;
}

xbase::CXDateTime IItemEnvironment::CycleTime(const CVar&) {
    return xbase::CXDateTime::GetNow();
}

std::uint32_t IItemEnvironment::DefaultReadRate() {
    return 1000;
}

bool IItemEnvironment::DefaultReadOnly() {
    return false;
}

IItemEnvironment& ItemEnvironment() {
    // Loaded once into a local, so the null test and the use see the same pointer even if another
    // thread stores a new one in between.
    IItemEnvironment* e = g_environment.load(std::memory_order_acquire);
    return e ? *e : Defaults();
}

// Null brings the defaults back; the pointer is only borrowed, never deleted here.
void SetItemEnvironment(IItemEnvironment* environment) {
    g_environment.store(environment, std::memory_order_release);
}

}  // namespace quorvix
