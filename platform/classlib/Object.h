#pragma once
// Root object class with runtime class records, as the object base library expects of its
// class library: a class can be asked for its runtime class, tested for derivation, created
// by name (when creatable) and archived.

#include <cstdint>
#include <string_view>

namespace platform {

class CArchive;
class CObject;

struct CRuntimeClass {
    const char* name;           // class name as archived
    uint16_t schema;            // archive schema; kNoSchema when not serialisable
    CObject* (*create)();       // null when not dynamically creatable
    const CRuntimeClass* base;  // null for CObject

    static constexpr uint16_t kNoSchema = 0xFFFF;

    CObject* CreateObject() const { return create ? create() : nullptr; }
    bool IsDerivedFrom(const CRuntimeClass* other) const;
    // A registered creatable class by its name, or null.
    static const CRuntimeClass* FromName(std::string_view name);
};

// Registers a creatable class for loading from archives; one static instance per class.
struct CRuntimeClassRegistration {
    explicit CRuntimeClassRegistration(const CRuntimeClass* cls);
};

class CObject {
public:
    virtual ~CObject() = default;
    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual void Serialize(CArchive& ar);

    bool IsKindOf(const CRuntimeClass* cls) const;

    static const CRuntimeClass runtimeClass;

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

}  // namespace platform

#define QUORVIX_CLASS(C) (&C::runtimeClass)

// In the class body.
#define QUORVIX_DECLARE_CLASS(C)                         \
public:                                                  \
    static const ::platform::CRuntimeClass runtimeClass; \
    const ::platform::CRuntimeClass* GetRuntimeClass() const override;

// In the .cpp: a class with runtime type information only.
#define QUORVIX_IMPLEMENT_CLASS(C, Base)                                                      \
    const ::platform::CRuntimeClass C::runtimeClass{#C, ::platform::CRuntimeClass::kNoSchema, \
                                                    nullptr, QUORVIX_CLASS(Base)};            \
    const ::platform::CRuntimeClass* C::GetRuntimeClass() const {                             \
        return &runtimeClass;                                                                 \
    }

// In the .cpp: a dynamically creatable, serialisable class (needs a default constructor).
#define QUORVIX_IMPLEMENT_SERIAL(C, Base, Schema)                                                 \
    static ::platform::CObject* Create##C() {                                                     \
        return new C;                                                                             \
    }                                                                                             \
    const ::platform::CRuntimeClass C::runtimeClass{#C, Schema, &Create##C, QUORVIX_CLASS(Base)}; \
    const ::platform::CRuntimeClass* C::GetRuntimeClass() const {                                 \
        return &runtimeClass;                                                                     \
    }                                                                                             \
    static const ::platform::CRuntimeClassRegistration register##C(&C::runtimeClass);
