/*
 * Holds the pointer to the namespace in use and forwards CEntryNamespace's calls to the toolkit
 * entry it refers to.
 */
#include "server/Namespace.h"

#include <atomic>

#include "platform/opc/Entry.h"

namespace quorvix {

namespace {
std::atomic<INamespace*> g_namespace{nullptr};
}

INamespace* Namespace() {
    return g_namespace.load(std::memory_order_acquire);
}

void SetNamespace(INamespace* space) {
    // Release pairs with the acquire in Namespace(), so a reader sees what was written to the
    // object before this store.
    g_namespace.store(space, std::memory_order_release);
}

std::shared_ptr<platform::opc::Branch> CEntryNamespace::GetRoot() {
    return m_entry.GetRoot();
}

std::shared_ptr<platform::opc::Branch> CEntryNamespace::CreateBranch(const std::string& name) {
    return m_entry.CreateBranch(name);
}

}  // namespace quorvix
