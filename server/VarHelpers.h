#pragma once
// What the parts of CVar (Var.cpp, VarRules.cpp, VarHandler.cpp, VarStore.cpp) share inside.

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

namespace quorvix::var_detail {

// Truncation toward zero into 64 bits; NaN is 0 and the ends saturate.
inline std::int64_t Truncate(double d) {
    if (std::isnan(d))
        return 0;
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

// A field guarded by `mutex`, copied out or replaced under it.
template <typename T>
inline T LockedCopy(std::mutex& mutex, const T& field) {
    std::lock_guard lock(mutex);
    return field;
}

template <typename T>
inline void LockedStore(std::mutex& mutex, T& field, const T& value) {
    std::lock_guard lock(mutex);
    field = value;
}

// The number of a client's write just taken (CVar::NextWriteNumber).
std::uint64_t TakeWriteNumber();

}  // namespace quorvix::var_detail
