/*
 * Lets an array of objects act as a model object that passes document, parent and searches on to
 * its elements. The elements are stored as plain class-library objects, so each access to their
 * object-core part goes through a checked cast that skips null and foreign ones. The array ends
 * its elements only when RemoveAll is told to.
 */
#include "base/XObArray.h"

#include <unordered_set>

#include "base/BuildKind.h"
#include "base/XObject.h"
#include "platform/classlib/Archive.h"

namespace xbase {

QUORVIX_IMPLEMENT_SERIAL(CXObArray, platform::CObArray, 0)

namespace {

// Elements are model objects or containers; both carry an object-core part.
CXCore* CorePart(platform::CObject* obj) {
    return dynamic_cast<CXCore*>(obj);
}

}  // namespace

CXObArray::~CXObArray() = default;

CXObject* CXObArray::GetAt(int i) const {
    // An element that is not a CXObject reads as null, just like an empty slot.
    return dynamic_cast<CXObject*>(platform::CObArray::GetAt(i));
}

void CXObArray::RemoveAll(bool deleteElements) {
    if (deleteElements) {
        // An element held twice is ended once.
        std::unordered_set<platform::CObject*> ended;
        for (platform::CObject* element : items_) {
            if (!element || !ended.insert(element).second)
                continue;
            CXCore* obj = CorePart(element);
            // Items are ended through ReleaseShared, because their life may be counted elsewhere,
            // and a server build leaves them alone altogether. Other elements are deleted
            // directly.
            if (obj && obj->GetKind() == kKindItem) {
                if (!IsServerBuild())
                    obj->ReleaseShared();
            } else {
                delete element;
            }
        }
    }
    // The slots are emptied in either case; without deletion the elements live on.
    platform::CObArray::RemoveAll();
}

void CXObArray::SetDocument(IXDocument* document) {
    CXCore::SetDocument(document);
    for (platform::CObject* element : items_)
        if (CXCore* obj = CorePart(element))
            obj->SetDocument(document);
}

void CXObArray::SetParent(CXObject* parent) {
    CXCore::SetParent(parent);
    for (platform::CObject* element : items_)
        if (CXCore* obj = CorePart(element))
            obj->SetParent(parent);
}

bool CXObArray::Search(int mode, const std::string& pattern, bool matchCase, bool wholeWord) {
    for (platform::CObject* element : items_)
        if (CXCore* obj = CorePart(element))
            obj->Search(mode, pattern, matchCase, wholeWord);
    // The elements' own results are not collected, so true does not mean that something was found.
    return true;
}

void CXObArray::Serialize(platform::CArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<uint16_t>(0);
        CXCore::Serialize(ar);
        platform::CObArray::Serialize(ar);
        return;
    }
    uint16_t schema = 0;
    ar >> schema;
    CXCore::Serialize(ar);
    platform::CObArray::Serialize(ar);
}

}  // namespace xbase
