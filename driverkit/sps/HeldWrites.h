#pragma once
// Writes that meet in one word land oldest first, across blocks as well: a write that stays out
// of a block (one waiting behind its channel's pending write, a bit that goes alone) goes out in
// a later one, so a newer write that meets it waits for that block too, or it would land first
// and the word would end with the older value.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace driverkit {

// Takes out of `going` (the channels whose pending writes a block is to carry) every write asked
// for after one it meets that stays out of the block, and in turn every newer write that meets
// one so taken out. `out`: channels whose pending writes stay out of the block; the writes that
// wait behind the pending ones of `going` stay out as well. `meet(a, b)`: whether the channels
// share a word.
template <class Channel, class Meet>
void HoldBackNewerWrites(std::vector<Channel*>& going, const std::vector<Channel*>& out,
                         Meet meet) {
    std::vector<std::pair<const Channel*, uint64_t>> held;
    for (const Channel* c : out)
        held.emplace_back(c, c->GetWriteOrder());
    for (const Channel* c : going)
        if (const uint64_t waiting = c->GetWaitingWriteOrder(); waiting != 0)
            held.emplace_back(c, waiting);
    for (size_t i = 0; i < held.size(); ++i) {
        const auto [stays, order] = held[i];
        std::erase_if(going, [&](Channel* c) {
            if (c == stays || c->GetWriteOrder() <= order || !meet(*c, *stays))
                return false;
            held.emplace_back(c, c->GetWriteOrder());
            return true;
        });
    }
}

}  // namespace driverkit
