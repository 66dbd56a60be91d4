#pragma once
// Map from text to model object that is itself a named object; passes its document and parent
// on to every value. Does not own the values.

#include "base/XCore.h"
#include "platform/classlib/MapStringToOb.h"

namespace xbase {

class CXMapStringToOb : public platform::CMapStringToOb, public CXCore {
    QUORVIX_DECLARE_CLASS(CXMapStringToOb)
public:
    CXMapStringToOb() = default;
    ~CXMapStringToOb() override;

    void SetDocument(IXDocument* document) override;
    void SetParent(CXObject* parent) override;

    // 16-bit 0, the object-core part, then the count and every key with its value.
    void Serialize(platform::CArchive& ar) override;
};

}  // namespace xbase
