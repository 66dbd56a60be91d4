#pragma once
// Array values of the IXTarvo records: the element block a channel hands out (task allocator,
// freed by the receiver) and the elements it takes from a write request.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/com/Bstr.h"
#include "xtarvo/XTarvo.h"

namespace xtarvo {

// A task-allocator block of the elements; count 0 and null when empty or out of memory.
template <typename T>
XArray MakeArrayValue(const T* elements, size_t n) {
    XArray a{0, 0, nullptr};
    if (n == 0 || !elements)
        return a;
    void* block = platform::CoTaskMemAlloc(n * sizeof(T));
    if (!block)
        return a;
    std::memcpy(block, elements, n * sizeof(T));
    a.count = static_cast<std::int32_t>(n);
    a.elements = block;
    return a;
}

// At most `limit` elements of the request's array; empty when it holds none.
template <typename T>
void TakeArrayValue(const XArray& a, std::int32_t limit, std::vector<T>& out) {
    std::int32_t n = std::min(a.count, limit);
    if (n <= 0 || !a.elements) {
        out.clear();
        return;
    }
    const T* p = static_cast<const T*>(a.elements);
    out.assign(p, p + n);
}

}  // namespace xtarvo
