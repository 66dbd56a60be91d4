#pragma once
// The plain named, typed, serialisable node of the system: a class-library object with an
// object-core part. Deleting or archiving through either base reaches the whole object.

#include "base/XCore.h"
#include "platform/classlib/Object.h"

namespace xbase {

class CXObject : public platform::CObject, public CXCore {
    QUORVIX_DECLARE_CLASS(CXObject)
public:
    CXObject() = default;
    ~CXObject() override;

    // 16-bit 0, then the object-core part: 00 00, 00 00, flags, name.
    void Serialize(platform::CArchive& ar) override;
    // Takes over another object's data; the observer's transfer record uses it.
    virtual void CopyFrom(const CXObject& other);
};

}  // namespace xbase
