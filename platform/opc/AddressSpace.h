#pragma once
// The toolkit's address space: a root with branches and tags (leaves). An element's item id is
// the dotted path of names below the root ("Plc1.Group1.Temp"). Names may themselves hold dots
// (a tag named after an address, "DB10.DBW4"), so lookups try every split of the id.
// Elements may be added and removed while clients are served; the structure has one lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/opc/OpcResult.h"
#include "platform/opc/Quality.h"
#include "platform/opc/Value.h"

namespace platform::opc {

class Branch;
class Tag;

class Element : public std::enable_shared_from_this<Element> {
public:
    explicit Element(std::string name = {});
    virtual ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    std::string Name() const;
    // Renaming works only while the element is not inserted.
    bool SetName(std::string name);
    virtual bool IsBranch() const = 0;

    std::shared_ptr<Element> Parent() const;
    // The dotted path below the root; empty for the root and for elements not in a tree.
    std::string ItemId() const;
    bool IsInTree() const;

    std::vector<std::shared_ptr<Element>> Children() const;
    bool HasChildren() const;

    // Insertion of a branch or a leaf below this element. A leaf's insertion is a hook: the
    // program's root and tags may answer it their own way.
    virtual bool AddBranch(const std::shared_ptr<Branch>& branch);
    virtual bool AddLeaf(const std::shared_ptr<Tag>& tag);
    bool RemoveChild(const std::shared_ptr<Element>& child);
    // Removes the leaves and/or branches below this element (recursively: also below the
    // branches that stay).
    void RemoveChildren(bool leaves, bool branches, bool recursive);

protected:
    // The toolkit's own insertion: refuses empty and duplicate names and elements that
    // already have a parent.
    bool InsertChild(const std::shared_ptr<Element>& child);

private:
    friend class Root;
    std::shared_ptr<Element> FindBelow(std::string_view id) const;  // lock held

    using ChildList = std::vector<std::shared_ptr<Element>>;
    static void Detach(Element& branch, std::vector<std::shared_ptr<Element>>& removed);
    // Grows by a quarter rather than doubling: a branch may hold tens of thousands of tags.
    static void InsertSorted(ChildList& list, ChildList::iterator at,
                             const std::shared_ptr<Element>& child);

    std::string name_;
    std::weak_ptr<Element> parent_;
    // Sorted by name; made with the first child, so a leaf carries no list.
    std::unique_ptr<ChildList> children_;
    bool inserted_ = false;
};

class Branch : public Element {
public:
    using Element::Element;
    bool IsBranch() const override { return true; }
};

class Root : public Branch {
public:
    Root() : Branch(std::string()) {}
    // The element with this item id, or none.
    std::shared_ptr<Element> Find(const std::string& itemId) const;
};

// One value with its quality and time stamp.
struct ValueQT {
    Value value;
    Quality quality = OPC_QUALITY_WAITING_FOR_INITIAL_DATA;
    TimePoint timestamp{};
    // A failed read's own text for the client (empty: the code's standard text).
    std::string errorText{};
};

enum class RequestKind { Read, Write };

// A client's read or write of one tag, handed to the tag's handler, which completes it.
class Request {
public:
    Request(RequestKind kind, std::shared_ptr<Tag> tag, VarType requestedType);
    Request(std::shared_ptr<Tag> tag, Value written);

    RequestKind Kind() const { return kind_; }
    const std::shared_ptr<Tag>& GetTag() const { return tag_; }
    // Read: the type the client asked for (VT_EMPTY: the tag's own type).
    VarType RequestedType() const { return requestedType_; }
    // Write: the value, already in the tag's data type when the tag has one.
    const Value& WrittenValue() const { return written_; }

    // Read results.
    void SetValue(Value value) { result_.value = std::move(value); }
    void SetQuality(Quality quality) { result_.quality = quality; }
    void SetTimestamp(TimePoint t) { result_.timestamp = t; }
    // The text a client sees with a failed result (empty: the code's standard text).
    void SetErrorText(std::string text) { result_.errorText = std::move(text); }
    const ValueQT& Result() const { return result_; }
    // Hands the read result over (an array is not copied); the request keeps an empty one.
    ValueQT TakeResult() { return std::move(result_); }

    void Complete(HRESULT result = S_OK) {
        completed_ = true;
        hr_ = result;
    }
    bool IsCompleted() const { return completed_; }
    HRESULT ResultCode() const { return hr_; }

private:
    RequestKind kind_;
    std::shared_ptr<Tag> tag_;
    VarType requestedType_ = VT_EMPTY;
    Value written_;
    ValueQT result_;
    bool completed_ = false;
    HRESULT hr_ = E_FAIL;
};

constexpr unsigned OPC_ACCESS_READABLE = 1;
constexpr unsigned OPC_ACCESS_WRITEABLE = 2;

class Tag : public Element {
public:
    explicit Tag(std::string name = {});
    bool IsBranch() const override { return false; }
    // Tags hold no leaves unless the program says otherwise.
    bool AddLeaf(const std::shared_ptr<Tag>& tag) override;

    VarType DataType() const;
    void SetDataType(VarType vt);
    unsigned AccessRights() const;
    void SetAccessRights(unsigned rights);

    // The tag's value object, which the default handler serves.
    ValueQT GetValueQT() const;
    void SetValueQT(const ValueQT& v);

    // The input/output handler, called on the toolkit's threads for client reads and writes.
    // It completes the request. The default serves the value object: reads return it, writes
    // replace its value with good quality.
    virtual void HandleRequest(Request& request);
    // How often the server reads the tag's source, in ms (the property "scanRate"); 0: as
    // often as it reads anything, its minimum update rate.
    virtual std::uint32_t ScanRate() const { return 0; }

private:
    // A server holds a tag per item, so the value object is kept small: an empty value or a
    // scalar other than text without an error text is held in place; anything else whole on
    // the heap. Values are guarded by a few locks that all tags share.
    std::atomic<VarType> dataType_{VT_EMPTY};
    VarType valueType_ = VT_EMPTY;  // of the value held in place
    Quality quality_ = OPC_QUALITY_WAITING_FOR_INITIAL_DATA;
    std::atomic<unsigned> access_{OPC_ACCESS_READABLE | OPC_ACCESS_WRITEABLE};
    std::uint64_t valueBits_ = 0;
    TimePoint timestamp_{};
    std::unique_ptr<ValueQT> whole_;  // the value object when it is not held in place
};

}  // namespace platform::opc
