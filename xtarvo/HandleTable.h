#pragma once
// Handles that cross to the client: 32-bit ids looked up in the owner's table, never
// pointers. Ids come from one counter for the whole process, so a handle of another table
// (another link) or one removed earlier is not found: the caller answers it with its error
// code instead of following it. 0 is never a handle.

#include <atomic>
#include <cstdint>
#include <unordered_map>

namespace xtarvo {

template <class T>
class HandleTable {
public:
    // A fresh id for the entry (the table does not own what it points to).
    std::int32_t Add(T* entry) {
        std::int32_t id;
        do
            id = NextId();
        while (entries_.count(id));
        entries_[id] = entry;
        return id;
    }
    // Null for 0, a removed id or one of another table.
    T* Find(std::int32_t id) const {
        auto it = entries_.find(id);
        return it == entries_.end() ? nullptr : it->second;
    }
    bool Remove(std::int32_t id) { return entries_.erase(id) != 0; }
    void Clear() { entries_.clear(); }
    std::size_t Size() const { return entries_.size(); }

private:
    // Positive ids, wrapping past the top without ever giving 0.
    static std::int32_t NextId() {
        static std::atomic<std::uint32_t> next{1};
        std::uint32_t v = next.fetch_add(1) & 0x7FFFFFFFu;
        return v ? static_cast<std::int32_t>(v) : NextId();
    }

    std::unordered_map<std::int32_t, T*> entries_;
};

}  // namespace xtarvo
