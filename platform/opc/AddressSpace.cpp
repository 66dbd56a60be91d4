/*
 * Keeps a tree of named elements, found by dotted item ids, and the values of its tags. A parent
 * owns its children in a list sorted by name, while a child points back weakly, so the two do not
 * keep each other alive. One mutex guards the names, links and lists of every tree. It is not
 * recursive: helpers such as FindBelow, InsertSorted and Detach run with it already held and must
 * not call a method that locks. Tag values have separate locks, so reading a value does not wait
 * for a change to the tree.
 */
#include "platform/opc/AddressSpace.h"

#include <algorithm>
#include <cstdint>

namespace platform::opc {

namespace {

// One lock for the structure of every tree: insertions are rare, lookups short.
std::mutex& TreeMutex() {
    static std::mutex m;
    return m;
}

// The locks of the tags' value objects: a tag's is picked by its address.
std::mutex& ValueMutex(const void* tag) {
    static std::mutex locks[64];
    // The shift drops low address bits that differ little between objects: 0x1040 becomes 65 and
    // picks lock 1. Two tags may share a lock, so a thread must not hold two of them at once.
    return locks[(reinterpret_cast<std::uintptr_t>(tag) >> 6) % 64];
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
    // The parent's list is sorted by name, so renaming an inserted element would break the binary
    // searches.
    if (inserted_)
        return false;
    name_ = std::move(name);
    return true;
}

std::shared_ptr<Element> Element::Parent() const {
    std::lock_guard lock(TreeMutex());
    return parent_.lock();
}

// Climbs to the top and puts each name in front: "Level" below "Tank1" gives "Level", then
// "Tank1.Level". The root's name is left out. The id is empty for the root itself and for an
// element whose topmost ancestor is not a Root.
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
        // The link upward is weak, so the walk holds the parent itself while it reads from it.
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
    // A root counts as in the tree, although its ItemId is empty.
    return dynamic_cast<const Root*>(e) != nullptr;
}

std::vector<std::shared_ptr<Element>> Element::Children() const {
    std::lock_guard lock(TreeMutex());
    // A copy, so the caller can walk it without the lock while the tree changes.
    return children_ ? *children_ : ChildList();
}

bool Element::HasChildren() const {
    std::lock_guard lock(TreeMutex());
    return children_ && !children_->empty();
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
    // An element has one parent at most; to move it, remove it first. Read under the lock, since
    // SetName may run at the same time.
    if (child->inserted_ || child->name_.empty())
        return false;
    // No cycles: the child must not be an ancestor of this element.
    for (auto p = parent_.lock(); p; p = p->parent_.lock())
        if (p == child)
            return false;
    if (!children_)
        children_ = std::make_unique<ChildList>();
    // Finds the first name not less than the new one, which is both the place to insert and the
    // only place a duplicate can be: for B among A and C it is C.
    auto it = std::lower_bound(
        children_->begin(), children_->end(), child->name_,
        [](const std::shared_ptr<Element>& e, const std::string& n) { return e->name_ < n; });
    if (it != children_->end() && (*it)->name_ == child->name_)
        return false;
    InsertSorted(*children_, it, child);
    // Linked only after the insertion, so a failed allocation leaves the child free to be added
    // again. weak_from_this needs this element to be owned by a shared_ptr, or the child gets no
    // parent.
    child->parent_ = weak_from_this();
    child->inserted_ = true;
    return true;
}

bool Element::RemoveChild(const std::shared_ptr<Element>& child) {
    // Locals are destroyed in reverse order, so declaring this before the guard lets the mutex go
    // before what may be the last reference to a subtree.
    std::shared_ptr<Element> removed;  // released outside the lock
    std::lock_guard lock(TreeMutex());
    if (!children_)
        return false;
    // Compares pointers, not names, so a different element of the same name is not removed.
    auto it = std::find(children_->begin(), children_->end(), child);
    if (it == children_->end())
        return false;
    removed = *it;
    removed->parent_.reset();
    removed->inserted_ = false;
    children_->erase(it);
    return true;
}

// Takes everything below `branch` apart, keeping the elements in `removed` (released outside
// the lock). With the tree's lock held.
void Element::Detach(Element& branch, std::vector<std::shared_ptr<Element>>& removed) {
    // A work list instead of recursion, so a deep tree does not use up the stack. Its raw pointers
    // stay valid because `removed` holds the elements.
    std::vector<Element*> todo{&branch};
    while (!todo.empty()) {
        Element* e = todo.back();
        todo.pop_back();
        if (!e->children_)
            continue;
        for (auto& c : *e->children_) {
            c->parent_.reset();
            c->inserted_ = false;
            // Must come before the move, which leaves c null.
            todo.push_back(c.get());
            removed.push_back(std::move(c));
        }
        e->children_.reset();
    }
}

// The flags choose what goes at each level visited, and `recursive` also visits what stays. With
// only leaves and recursive set, every branch below remains but loses its leaves.
void Element::RemoveChildren(bool leaves, bool branches, bool recursive) {
    std::vector<std::shared_ptr<Element>> removed;  // released outside the lock
    std::lock_guard lock(TreeMutex());
    std::vector<Element*> todo{this};
    while (!todo.empty()) {
        Element* e = todo.back();
        todo.pop_back();
        if (!e->children_)
            continue;
        // Survivors are gathered in their old order, so the list stays sorted, and one pass
        // replaces an erase with its shifts for each removed child.
        ChildList keep;
        for (auto& c : *e->children_) {
            const bool branch = c->IsBranch();
            if ((branch && branches) || (!branch && leaves)) {
                c->parent_.reset();
                c->inserted_ = false;
                // A removed branch takes its subtree with it; removed recursively, the subtree
                // comes apart at once, so its items need not each be taken out of a branch of
                // thousands later (as many shifts of that branch's list).
                if (recursive && branch)
                    Detach(*c, removed);
                removed.push_back(c);
            } else {
                keep.push_back(c);
            }
        }
        if (keep.empty()) {
            e->children_.reset();
            continue;
        }
        *e->children_ = std::move(keep);
        if (recursive)
            for (auto& c : *e->children_)
                todo.push_back(c.get());
    }
}

void Element::InsertSorted(ChildList& list, ChildList::iterator at,
                           const std::shared_ptr<Element>& child) {
    // A full list grows by a quarter plus four, so 100 entries get room for 129. Growing
    // invalidates iterators, so the position is carried over as an offset.
    if (list.size() == list.capacity()) {
        const auto offset = at - list.begin();
        list.reserve(list.size() + list.size() / 4 + 4);
        at = list.begin() + offset;
    }
    list.insert(at, child);
}

// For "a.b.c" this level tries "a", then "a.b", then the whole id. A match on a prefix searches
// the rest below that child, and if nothing is there the loop goes on with the next longer prefix.
std::shared_ptr<Element> Element::FindBelow(std::string_view id) const {
    if (!children_)
        return nullptr;
    const ChildList& children = *children_;
    // Names may hold dots: each dot in turn may end this level's name. Views, no copies.
    for (size_t pos = id.find('.');; pos = id.find('.', pos + 1)) {
        const std::string_view prefix = id.substr(0, pos);
        auto it = std::lower_bound(children.begin(), children.end(), prefix,
                                   [](const std::shared_ptr<Element>& e, std::string_view n) {
                                       // Has to order names just as InsertChild does, or the
                                       // search misses entries.
                                       return std::string_view(e->name_) < n;
                                   });
        if (it != children.end() && (*it)->name_ == prefix) {
            if (pos == std::string_view::npos)
                return *it;
            if (auto found = (*it)->FindBelow(id.substr(pos + 1)))
                return found;
        }
        // The whole id was the last candidate; going on would wrap pos + 1 to 0 and start over.
        if (pos == std::string_view::npos)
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
    return dataType_.load();
}
void Tag::SetDataType(VarType vt) {
    dataType_.store(vt);
}
unsigned Tag::AccessRights() const {
    return access_.load();
}
void Tag::SetAccessRights(unsigned rights) {
    access_.store(rights);
}
ValueQT Tag::GetValueQT() const {
    std::lock_guard lock(ValueMutex(this));
    // Set only for a value that does not fit the packed form or carries an error text. Otherwise
    // the value is rebuilt from its type and 64 bits, with no error text.
    if (whole_)
        return *whole_;
    return {Value::UnpackScalar(valueType_, valueBits_), quality_, timestamp_, {}};
}
void Tag::SetValueQT(const ValueQT& v) {
    std::uint64_t bits = 0;
    const bool inPlace = v.errorText.empty() && v.value.PackScalar(bits);
    // Copied before the lock is taken, so no other tag sharing it waits for the allocation.
    std::unique_ptr<ValueQT> whole = inPlace ? nullptr : std::make_unique<ValueQT>(v);
    std::lock_guard lock(ValueMutex(this));
    // All fields change under one lock, so a reader cannot get a new value with an old quality or
    // time.
    valueType_ = inPlace ? v.value.Type() : VT_EMPTY;
    valueBits_ = bits;
    quality_ = v.quality;
    timestamp_ = v.timestamp;
    whole_.swap(whole);  // the old one goes after the lock
}

// Serves the request from the stored value and completes it within the call. Any kind but Read is
// taken as a write, stored with good quality and the current time.
void Tag::HandleRequest(Request& request) {
    if (request.Kind() == RequestKind::Read) {
        ValueQT v = GetValueQT();
        request.SetValue(v.value);
        request.SetQuality(v.quality);
        request.SetTimestamp(v.timestamp);
    } else {
        SetValueQT({request.WrittenValue(), OPC_QUALITY_GOOD, std::chrono::system_clock::now()});
    }
    // Comes last, after a read has been given its value, quality and timestamp or a write has been
    // stored.
    request.Complete(S_OK);
}

}  // namespace platform::opc
