/*
 * Keeps the transfer records of a worker under a lock and hands them over to another store. Add
 * builds a record and appends it, and AddNewItems empties one store into another by moving the
 * pointers, so no record is copied.
 */
#include "driverkit/DebugInfo.h"

#include "driverkit/Item.h"

namespace driverkit {

// Constructor and destructor are defined here because destroying the records needs the complete
// CItem, which the header only declares.
CDebugInfo::CDebugInfo() = default;

CDebugInfo::~CDebugInfo() {
    Lock(kInfinite, "CDebugInfo::~CDebugInfo");
    m_records.clear();
    Unlock();
}

bool CDebugInfo::Add(int direction, const xbase::CXDateTime& time, const std::string& address,
                     long count, const std::string& data, const std::string& error, long duration,
                     long result) {
    auto item = std::make_unique<CItem>(direction, time, address, count, data, error, duration);
    item->m_result = result;
    if (!Lock(kInfinite, "CDebugInfo::Add"))
        return false;
    // A negative maximum counts as 0; cast directly, it would become a huge size.
    bool full = m_records.size() > static_cast<size_t>(m_max < 0 ? 0 : m_max);
    m_records.push_back(std::move(item));
    if (full)
        m_records.erase(m_records.begin());
    Unlock();
    return true;
}

int CDebugInfo::AddNewItems(CDebugInfo& other) {
    if (&other == this || !other.Lock(10, "CDebugInfo::AddNewItems"))
        return 0;
    int moved = static_cast<int>(other.m_records.size());
    if (Lock(kInfinite, "CDebugInfo::AddNewItems")) {
        for (auto& r : other.m_records)
            m_records.push_back(std::move(r));
        // The moved pointers are null now, so the emptied slots must go before the lock is
        // released.
        other.m_records.clear();
        Unlock();
    } else {
        moved = 0;
    }
    other.Unlock();
    return moved;
}

size_t CDebugInfo::GetCount() {
    Lock(kInfinite, "CDebugInfo::GetCount");
    size_t n = m_records.size();
    Unlock();
    return n;
}

}  // namespace driverkit
