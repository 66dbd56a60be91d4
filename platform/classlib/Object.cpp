/*
 * Answers derivation questions by walking the base pointers of the class records, and finds
 * creatable classes by name in a registry under a mutex. Registration objects fill that registry
 * and FromName reads it. Records are compared by address, so a class must have exactly one.
 */
#include "platform/classlib/Object.h"

#include <map>
#include <mutex>
#include <string>

namespace platform {

namespace {

struct Registry {
    std::mutex lock;
    std::map<std::string, const CRuntimeClass*, std::less<>> classes;
};

Registry& TheRegistry() {
    // Built on first use, because registrations run during static initialisation, whose order
    // across source files is not fixed.
    static Registry registry;
    return registry;
}

}  // namespace

const CRuntimeClass CObject::runtimeClass{"CObject", CRuntimeClass::kNoSchema, nullptr, nullptr};

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* other) const {
    for (const CRuntimeClass* c = this; c; c = c->base)
        if (c == other)
            return true;
    return false;
}

const CRuntimeClass* CRuntimeClass::FromName(std::string_view name) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    auto it = r.classes.find(name);
    return it == r.classes.end() ? nullptr : it->second;
}

CRuntimeClassRegistration::CRuntimeClassRegistration(const CRuntimeClass* cls) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    // emplace keeps the first class registered under a name; a later duplicate is ignored.
    r.classes.emplace(cls->name, cls);
}

const CRuntimeClass* CObject::GetRuntimeClass() const {
    return &runtimeClass;
}

void CObject::Serialize(CArchive&) {}

bool CObject::IsKindOf(const CRuntimeClass* cls) const {
    return GetRuntimeClass()->IsDerivedFrom(cls);
}

}  // namespace platform
