#pragma once
// HandleSlots: the connection records behind a stand-in library's handles 0..N-1. Each slot
// has a lock of its own, held while a call works on its record; finding a free slot is
// serialised by one more lock, which the library may use for what it hands out with a slot.

#include <memory>
#include <mutex>
#include <utility>

namespace siemens {

template <class Record, int N>
class HandleSlots {
public:
    // fn(record) under the slot's lock; `bad` for a handle out of range or without a record.
    template <class Result, class Fn>
    Result With(int handle, Result bad, Fn fn) {
        if (handle < 0 || handle >= N)
            return bad;
        Slot& slot = m_slots[handle];
        std::lock_guard<std::mutex> guard(slot.lock);
        if (!slot.record)
            return bad;
        return fn(*slot.record);
    }

    // The first free handle, whose slot takes the record once `prepare(record)` has run under
    // the allocation lock; `full` when every handle is taken.
    template <class Prepare>
    int Add(std::unique_ptr<Record> record, int full, Prepare prepare) {
        std::lock_guard<std::mutex> allocation(m_allocation);
        for (int i = 0; i < N; ++i) {
            std::lock_guard<std::mutex> guard(m_slots[i].lock);
            if (!m_slots[i].record) {
                prepare(*record);
                m_slots[i].record = std::move(record);
                return i;
            }
        }
        return full;
    }
    int Add(std::unique_ptr<Record> record, int full) {
        return Add(std::move(record), full, [](Record&) {});
    }

    // Takes the handle's record out of its slot; null when it has none.
    std::unique_ptr<Record> Take(int handle) {
        if (handle < 0 || handle >= N)
            return nullptr;
        std::lock_guard<std::mutex> guard(m_slots[handle].lock);
        return std::move(m_slots[handle].record);
    }

    std::mutex& AllocationLock() { return m_allocation; }

private:
    struct Slot {
        std::mutex lock;
        std::unique_ptr<Record> record;
    };

    Slot m_slots[N];
    std::mutex m_allocation;
};

}  // namespace siemens
