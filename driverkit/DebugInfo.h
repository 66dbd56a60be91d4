#pragma once
// CDebugInfo: the record store of a worker's transfers (at most 200 records, the oldest go
// first). The worker thread adds; the observer moves the new records out with a short wait.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/LockAble.h"
#include "base/XObject.h"

namespace xbase {
class CXDateTime;
}

namespace driverkit {

class CItem;

class CDebugInfo : public xbase::CXObject, public xbase::CLockAble {
public:
    static constexpr int kDefaultMax = 200;

    CDebugInfo();
    ~CDebugInfo() override;

    // Appends a record (dropping the oldest when the store already held more than its
    // maximum); false when the lock cannot be taken.
    bool Add(int direction, const xbase::CXDateTime& time, const std::string& address, long count,
             const std::string& data, const std::string& error, long duration, long result = 0);
    // Moves every record of `other` to the end of this store; 0 when `other` is busy (10 ms).
    int AddNewItems(CDebugInfo& other);

    int GetMax() const { return m_max; }
    void SetMax(int max) { m_max = max; }
    // Under the caller's lock of this store.
    const std::vector<std::unique_ptr<CItem>>& Records() const { return m_records; }
    size_t GetCount();

private:
    int m_max = kDefaultMax;
    std::vector<std::unique_ptr<CItem>> m_records;
};

}  // namespace driverkit
