#pragma once
// The rules of a write block that every family's worker follows.
//
// A write block carries the words (or bytes) of its writes and no others: only writes that touch
// join it, and a word in a gap, or one only a write held back covers, is never sent with what
// was read just before (it would set back what the PLC changed meanwhile).
//
// Writes that meet in one word land oldest first, across blocks as well: a write that stays out
// of a block (one waiting behind its channel's pending write, a bit that goes alone) goes out in
// a later one, so a newer write that meets it waits for that block too, or it would land first
// and the word would end with the older value.

#include <algorithm>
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
        // Plain copies: the lambda below may not capture a structured binding on every compiler.
        const Channel* const stays = held[i].first;
        const uint64_t order = held[i].second;
        std::erase_if(going, [&](Channel* c) {
            if (c == stays || c->GetWriteOrder() <= order || !meet(*c, *stays))
                return false;
            held.emplace_back(c, c->GetWriteOrder());
            return true;
        });
    }
}

// Grows a write block from the job's span `block` (its first and last unit, words or bytes) by
// the candidates' spans that touch it (overlap it or lie right beside it) while `fits(first,
// last)` holds for the grown block, until none more does: a span past a gap never joins.
// `joined(i)` is called for each candidate i that joins. Answers the block.
template <class Fits, class Joined>
std::pair<int32_t, int32_t> GrowTouchingRun(std::pair<int32_t, int32_t> block,
                                            const std::vector<std::pair<int32_t, int32_t>>& spans,
                                            Fits fits, Joined joined) {
    std::vector<bool> in(spans.size(), false);
    for (bool grown = true; grown;) {
        grown = false;
        for (size_t i = 0; i < spans.size(); ++i) {
            const auto [first, last] = spans[i];
            if (in[i] || first > block.second + 1 || last < block.first - 1)
                continue;
            const int32_t from = std::min(block.first, first), to = std::max(block.second, last);
            if (!fits(from, to))
                continue;
            block = {from, to};
            in[i] = grown = true;
            joined(i);
        }
    }
    return block;
}

// Narrows `going` to the writes one transfer carries: the run of words they cover without a gap,
// from the lowest one. A word in a gap, or one that only a write held back covers, would go out
// with what was read just before and lose what the PLC changed meanwhile: the writes past it
// wait for a later block. `words(c)`: the first and last word of the channel. Answers the run's
// first and last word; `going` must not be empty.
template <class Channel, class Words>
std::pair<int32_t, int32_t> NarrowToRun(std::vector<Channel*>& going, Words words) {
    std::vector<std::pair<int32_t, int32_t>> spans;
    for (const Channel* c : going)
        spans.push_back(words(*c));
    std::sort(spans.begin(), spans.end());
    std::pair<int32_t, int32_t> run = spans.front();
    for (const auto& [first, last] : spans) {
        if (first > run.second + 1)
            break;
        run.second = std::max(run.second, last);
    }
    std::erase_if(going, [&](const Channel* c) { return words(*c).first > run.second; });
    return run;
}

}  // namespace driverkit
