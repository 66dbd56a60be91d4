#pragma once
// List of model objects that is itself a named object; passes its document and parent on to
// its elements. Does not own them.

#include "base/XCore.h"
#include "platform/classlib/ObList.h"

namespace xbase {

class CXObList : public platform::CObList, public CXCore {
    QUORVIX_DECLARE_CLASS(CXObList)
public:
    CXObList() = default;
    ~CXObList() override;

    void SetDocument(IXDocument* document) override;
    void SetParent(CXObject* parent) override;

    // 16-bit 0, the object-core part, then the count and every element.
    void Serialize(platform::CArchive& ar) override;
};

}  // namespace xbase
