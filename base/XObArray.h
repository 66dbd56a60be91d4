#pragma once
// Array of model objects that is itself a named object: setting its document or parent passes
// them on to every element, so an element's parent is the array's owner, never the array.
// It does not own its elements unless told to end them with RemoveAll(true).

#include "base/XCore.h"
#include "base/XObject.h"
#include "platform/classlib/ObArray.h"

namespace xbase {

class CXObArray : public platform::CObArray, public CXCore {
    QUORVIX_DECLARE_CLASS(CXObArray)
public:
    CXObArray() = default;
    ~CXObArray() override;

    // With `deleteElements`, ends every element first: an item (kind 10) is released through
    // its reference count (a communication server leaves items alone), every other
    // element is deleted. Then the array is emptied.
    virtual void RemoveAll(bool deleteElements = false);

    CXObject* GetAt(int i) const;
    CXObject* operator[](int i) const { return GetAt(i); }

    void SetDocument(IXDocument* document) override;
    void SetParent(CXObject* parent) override;
    // Passes the search to every element; answers true whatever they answer.
    bool Search(int mode, const std::string& pattern, bool matchCase, bool wholeWord) override;

    // 16-bit 0, the object-core part, then the count and every element.
    void Serialize(platform::CArchive& ar) override;
};

// Typed view of an array whose elements are all of class T.
template <class T>
class CXTypedObArray : public CXObArray {
public:
    T* GetAt(int i) const { return static_cast<T*>(CXObArray::GetAt(i)); }
    T* operator[](int i) const { return GetAt(i); }
    int Add(T* obj) { return CXObArray::Add(static_cast<CXObject*>(obj)); }
    void SetAt(int i, T* obj) { CXObArray::SetAt(i, static_cast<CXObject*>(obj)); }
    void InsertAt(int i, T* obj) { CXObArray::InsertAt(i, static_cast<CXObject*>(obj)); }
};

}  // namespace xbase
