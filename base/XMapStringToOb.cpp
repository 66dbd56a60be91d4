/*
 * Lets a map of named objects act as a model object itself. Setting its document or parent stores
 * the pointer in the map and then hands it to the values, which thus get the map's own parent and
 * not the map. Loading must read the parts in the order in which storing wrote them.
 */
#include "base/XMapStringToOb.h"

#include "base/XObject.h"
#include "platform/classlib/Archive.h"

namespace xbase {

QUORVIX_IMPLEMENT_SERIAL(CXMapStringToOb, platform::CMapStringToOb, 0)

CXMapStringToOb::~CXMapStringToOb() = default;

void CXMapStringToOb::SetDocument(IXDocument* document) {
    CXCore::SetDocument(document);
    // Null values and values without an object-core part are skipped by the cast.
    for (auto& [key, value] : items_)
        if (auto* obj = dynamic_cast<CXCore*>(value))
            obj->SetDocument(document);
}

void CXMapStringToOb::SetParent(CXObject* parent) {
    CXCore::SetParent(parent);
    for (auto& [key, value] : items_)
        if (auto* obj = dynamic_cast<CXCore*>(value))
            obj->SetParent(parent);
}

void CXMapStringToOb::Serialize(platform::CArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<uint16_t>(0);
        CXCore::Serialize(ar);
        platform::CMapStringToOb::Serialize(ar);
        return;
    }
    uint16_t schema = 0;
    ar >> schema;
    CXCore::Serialize(ar);
    platform::CMapStringToOb::Serialize(ar);
}

}  // namespace xbase
