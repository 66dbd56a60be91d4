#include "platform/opc/AddressSpace.h"

#include <algorithm>

namespace platform::opc {

namespace {

// One lock for the structure of every tree: insertions are rare, lookups short.
std::mutex& TreeMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

Element::Element(std::string name) : name_(std::move(name)) {}
Element::~Element() = default;

std::string Element::Name() const {
    std::lock_guard lock(TreeMutex());
    return name_;
}

bool Element::SetName(std::string name) {
    std::lock_guard lock(TreeMutex());
    if (inserted_)
        return false;
    name_ = std::move(name);
    return true;
}

std::shared_ptr<Element> Element::Parent() const {
    std::lock_guard lock(TreeMutex());
    return parent_.lock();
}

std::string Element::ItemId() const {
    std::lock_guard lock(TreeMutex());
    std::string id;
    const Element* e = this;
    std::shared_ptr<Element> keep;
    while (true) {
        auto parent = e->parent_.lock();
        if (!parent)
            return dynamic_cast<const Root*>(e) && e != this ? id : std::string();
        if (e->name_.empty())
            return {};
        id = id.empty() ? e->name_ : e->name_ + "." + id;
        keep = parent;
        e = keep.get();
    }
}

bool Element::IsInTree() const {
    std::lock_guard lock(TreeMutex());
    const Element* e = this;
    std::shared_ptr<Element> keep;
    while (auto parent = e->parent_.lock())
        keep = parent, e = keep.get();
    return dynamic_cast<const Root*>(e) != nullptr;
}

std::vector<std::shared_ptr<Element>> Element::Children() const {
    std::lock_guard lock(TreeMutex());
    return children_;
}

bool Element::HasChildren() const {
    std::lock_guard lock(TreeMutex());
    return !children_.empty();
}

bool Element::AddBranch(const std::shared_ptr<Branch>& branch) {
    return InsertChild(branch);
}
bool Element::AddLeaf(const std::shared_ptr<Tag>& tag) {
    return InsertChild(tag);
}

bool Element::InsertChild(const std::shared_ptr<Element>& child) {
    if (!child || child.get() == this)
        return false;
    std::lock_guard lock(TreeMutex());
    if (child->inserted_ || child->name_.empty())
        return false;
    // No cycles: the child must not be an ancestor of this element.
    for (auto p = parent_.lock(); p; p = p->parent_.lock())
        if (p == child)
            return false;
    auto it = std::lower_bound(
        children_.begin(), children_.end(), child->name_,
        [](const std::shared_ptr<Element>& e, const std::string& n) { return e->name_ < n; });
    if (it != children_.end() && (*it)->name_ == child->name_)
        return false;
    children_.insert(it, child);
    child->parent_ = weak_from_this();
    child->inserted_ = true;
    return true;
}

bool Element::RemoveChild(const std::shared_ptr<Element>& child) {
    std::shared_ptr<Element> removed;  // released outside the lock
    std::lock_guard lock(TreeMutex());
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end())
        return false;
    removed = *it;
    removed->parent_.reset();
    removed->inserted_ = false;
    children_.erase(it);
    return true;
}

void Element::RemoveChildren(bool leaves, bool branches, bool recursive) {
    std::vector<std::shared_ptr<Element>> removed;  // released outside the lock
    std::lock_guard lock(TreeMutex());
    std::vector<Element*> todo{this};
    while (!todo.empty()) {
        Element* e = todo.back();
        todo.pop_back();
        std::vector<std::shared_ptr<Element>> keep;
        for (auto& c : e->children_) {
            const bool branch = c->IsBranch();
            if ((branch && branches) || (!branch && leaves)) {
                c->parent_.reset();
                c->inserted_ = false;
                // A removed branch takes its subtree with it.
                removed.push_back(c);
            } else {
                keep.push_back(c);
            }
        }
        e->children_ = std::move(keep);
        if (recursive)
            for (auto& c : e->children_)
                todo.push_back(c.get());
    }
}

std::shared_ptr<Element> Element::FindBelow(const std::string& id) const {
    for (size_t pos = id.find('.');; pos = id.find('.', pos + 1)) {
        const std::string prefix = pos == std::string::npos ? id : id.substr(0, pos);
        auto it = std::lower_bound(
            children_.begin(), children_.end(), prefix,
            [](const std::shared_ptr<Element>& e, const std::string& n) { return e->name_ < n; });
        if (it != children_.end() && (*it)->name_ == prefix) {
            if (pos == std::string::npos)
                return *it;
            if (auto found = (*it)->FindBelow(id.substr(pos + 1)))
                return found;
        }
        if (pos == std::string::npos)
            return nullptr;
    }
}

std::shared_ptr<Element> Root::Find(const std::string& itemId) const {
    if (itemId.empty())
        return nullptr;
    std::lock_guard lock(TreeMutex());
    return FindBelow(itemId);
}

Request::Request(RequestKind kind, std::shared_ptr<Tag> tag, VarType requestedType)
    : kind_(kind), tag_(std::move(tag)), requestedType_(requestedType) {}

Request::Request(std::shared_ptr<Tag> tag, Value written)
    : kind_(RequestKind::Write), tag_(std::move(tag)), written_(std::move(written)) {}

Tag::Tag(std::string name) : Element(std::move(name)) {}

bool Tag::AddLeaf(const std::shared_ptr<Tag>&) {
    return false;
}

VarType Tag::DataType() const {
    std::lock_guard lock(mutex_);
    return dataType_;
}
void Tag::SetDataType(VarType vt) {
    std::lock_guard lock(mutex_);
    dataType_ = vt;
}
unsigned Tag::AccessRights() const {
    std::lock_guard lock(mutex_);
    return access_;
}
void Tag::SetAccessRights(unsigned rights) {
    std::lock_guard lock(mutex_);
    access_ = rights;
}
ValueQT Tag::GetValueQT() const {
    std::lock_guard lock(mutex_);
    return value_;
}
void Tag::SetValueQT(const ValueQT& v) {
    std::lock_guard lock(mutex_);
    value_ = v;
}

void Tag::HandleRequest(Request& request) {
    if (request.Kind() == RequestKind::Read) {
        ValueQT v = GetValueQT();
        request.SetValue(v.value);
        request.SetQuality(v.quality);
        request.SetTimestamp(v.timestamp);
    } else {
        SetValueQT({request.WrittenValue(), OPC_QUALITY_GOOD, std::chrono::system_clock::now()});
    }
    request.Complete(S_OK);
}

}  // namespace platform::opc
