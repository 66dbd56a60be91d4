/*
 * Keeps a list of shared items and two maps that find an item's position by name or by pointer.
 * The maps are a snapshot: RebuildIndex fills them, and after a change to the array they are out
 * of date until it runs again. Reading an archive gathers the items first and adds them once all
 * have been read, then rebuilds the maps.
 */
#include "server/Vars.h"

#include <unordered_set>

#include "base/StringHelpers.h"
#include "platform/classlib/Archive.h"

namespace quorvix {

QUORVIX_IMPLEMENT_SERIAL(CVars, xbase::CXObArray, 0)

CVars::CVars() {
    m_typeName = "Vars";
}

CVars::~CVars() {
    RemoveAllItems();
}

void CVars::RemoveAllItems() {
    // Items are shared with the toolkit: each drops the list's reference (once, even when
    // the list holds it twice) instead of being deleted under a client's feet.
    std::unordered_set<CVar*> ended;
    for (int i = 0; i < GetSize(); ++i) {
        CVar* item = GetAt(i);
        if (item && ended.insert(item).second)
            item->ReleaseShared();
    }
    // Emptied together, so that no pointer to a released item stays behind.
    platform::CObArray::RemoveAll();
    m_nameIndex.clear();
    m_pointerIndex.clear();
}

int CVars::RebuildIndex() {
    m_nameIndex.clear();
    m_pointerIndex.clear();
    const int count = GetSize();
    // Positions count from 1, which leaves 0 for "not found". A null entry is skipped but uses up
    // its position, and of equal names the last wins: A, B, A gives A position 3.
    for (int i = 1; i <= count; ++i) {
        const CVar* item = GetAt(i - 1);
        if (!item)
            continue;
        if (!item->GetName().empty())
            m_nameIndex[item->GetName()] = i;
        m_pointerIndex[item] = i;
    }
    return count;
}

int CVars::PositionOf(const CVar* item) const {
    auto it = m_pointerIndex.find(item);
    return it == m_pointerIndex.end() ? 0 : it->second;
}

int CVars::PositionOfName(const std::string& name) const {
    auto it = m_nameIndex.find(name);
    return it == m_nameIndex.end() ? 0 : it->second;
}

bool CVars::Search(int mode, const std::string& pattern, bool matchCase, bool wholeWord) {
    if (pattern.empty())
        return false;
    for (int i = 0; i < GetSize(); ++i) {
        CVar* item = GetAt(i);
        if (!item)
            continue;
        if (mode == 0 || mode == 2)
            xbase::FindWord(item->GetAddress(), pattern, matchCase, wholeWord);
        if (mode == 0 || mode == 1)
            xbase::FindWord(item->GetName(), pattern, matchCase, wholeWord);
    }
    return true;
}

void CVars::Serialize(platform::CArchive& ar) {
    if (ar.IsStoring()) {
        xbase::CXObArray::Serialize(ar);
        return;
    }
    std::uint16_t schema = 0;
    ar >> schema;
    xbase::CXCore::Serialize(ar);
    const std::uint32_t n = ar.ReadCount();
    // Checks the count before looping: at two bytes or more per item, 10 remaining bytes allow at
    // most 5.
    if (ar.Failed() || n > ar.Remaining() / 2) {
        ar.SetFailed();
        return;
    }
    // Collected apart from the list, so a failure halfway adds no items.
    std::vector<CVar*> made;
    for (std::uint32_t i = 0; i < n && !ar.Failed(); ++i) {
        // Owned reads: an item cannot come twice, and only items are taken.
        platform::CObject* obj = ar.ReadObject(&CVar::runtimeClass, true);
        if (ar.Failed())
            break;
        made.push_back(static_cast<CVar*>(obj));
    }
    if (ar.Failed()) {
        // No list holds these items yet, so their references are dropped here.
        for (CVar* item : made)
            if (item)
                item->ReleaseShared();
        return;
    }
    for (CVar* item : made)
        Add(item);
    RebuildIndex();
}

int CompareIndexes(const void* a, const void* b) {
    const std::int32_t x = *static_cast<const std::int32_t*>(a);
    const std::int32_t y = *static_cast<const std::int32_t*>(b);
    // The sign of the difference, without the overflow of subtracting far-apart values.
    return (x > y) - (x < y);
}

}  // namespace quorvix
