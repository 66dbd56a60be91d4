/*
 * Archives a model object as a 16-bit zero and its object core; loading reads the number past and
 * does not use it.
 */
#include "base/XObject.h"

#include "platform/classlib/Archive.h"

namespace xbase {

QUORVIX_IMPLEMENT_SERIAL(CXObject, platform::CObject, 0)

CXObject::~CXObject() = default;

void CXObject::Serialize(platform::CArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<uint16_t>(0);
    } else {
        uint16_t schema = 0;
        ar >> schema;
    }
    CXCore::Serialize(ar);
}

void CXObject::CopyFrom(const CXObject&) {}

}  // namespace xbase
