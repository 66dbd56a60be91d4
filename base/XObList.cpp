/*
 * Hands a document or parent set on the list down to its elements, and archives the object core
 * ahead of the element list, in the same order both ways.
 */
#include "base/XObList.h"

#include "base/XObject.h"
#include "platform/classlib/Archive.h"

namespace xbase {

QUORVIX_IMPLEMENT_SERIAL(CXObList, platform::CObList, 0)

CXObList::~CXObList() = default;

void CXObList::SetDocument(IXDocument* document) {
    CXCore::SetDocument(document);
    // The cast skips elements without a CXCore part, and null entries too.
    for (platform::CObject* element : items_)
        if (auto* obj = dynamic_cast<CXCore*>(element))
            obj->SetDocument(document);
}

void CXObList::SetParent(CXObject* parent) {
    CXCore::SetParent(parent);
    for (platform::CObject* element : items_)
        if (auto* obj = dynamic_cast<CXCore*>(element))
            obj->SetParent(parent);
}

void CXObList::Serialize(platform::CArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<uint16_t>(0);
        CXCore::Serialize(ar);
        platform::CObList::Serialize(ar);
        return;
    }
    // Has to be read to reach the core part behind it; its value is not used.
    uint16_t schema = 0;
    ar >> schema;
    CXCore::Serialize(ar);
    platform::CObList::Serialize(ar);
}

}  // namespace xbase
