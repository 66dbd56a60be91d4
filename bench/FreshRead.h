#pragma once
// A client's fresh read of items through IXTarvo, as the benchmarks time it: the requests in one
// call, then Read until every item has answered.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "xtarvo/XTarvo.h"

namespace bench {

// Asks for a fresh read of every item, then reads until each has answered (a minute at most).
// `each(k, value)` sees the first answer of item k and says whether it is what was expected.
// False when a call fails, an answer has an error status or is refused, or not all came.
template <class Each>
bool ReadFresh(xtarvo::IXTarvo* device, std::span<const xtarvo::XItemRef> items, Each&& each) {
    std::vector<xtarvo::XReadRequest> reads;
    for (const auto& item : items)
        reads.push_back(xtarvo::XReadRequest{item.handle, 0, 1, 0});
    std::int32_t* errors = nullptr;
    if (device->QueryRead(static_cast<std::int32_t>(reads.size()), reads.data(), &errors) !=
        platform::S_OK)
        return false;
    platform::CoTaskMemFree(errors);
    std::vector<bool> seen(items.size(), false);
    std::size_t arrived = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (arrived < items.size() && std::chrono::steady_clock::now() < deadline) {
        std::int32_t count = 0;
        xtarvo::XItemValue* values = nullptr;
        if (device->Read(&count, &values) != platform::S_OK)
            return false;
        bool bad = false;
        for (std::int32_t i = 0; i < count; ++i) {
            for (std::size_t k = 0; k < items.size(); ++k) {
                if (values[i].handle != items[k].handle || seen[k])
                    continue;
                seen[k] = true;
                ++arrived;
                bad = bad || values[i].status != 0 || !each(k, values[i]);
            }
        }
        xtarvo::FreeXItemValues(values, count);
        if (bad)
            return false;
    }
    return arrived == items.size();
}

// The same for a read whose answers need no look.
inline bool ReadFresh(xtarvo::IXTarvo* device, std::span<const xtarvo::XItemRef> items) {
    return ReadFresh(device, items, [](std::size_t, const xtarvo::XItemValue&) { return true; });
}

}  // namespace bench
