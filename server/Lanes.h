#pragma once
// Lanes: work that runs at once on a few threads, each lane whole on one thread, in its own
// order. The devices' communication servers answer each on its own connection, so lanes of
// one device each overlap their round trips, while every device sees its calls in the order
// a single walk would make them.

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvix {

// Runs lane(i) for i = 0 .. count-1, the calling thread among the threads; returns when every
// lane has run (then throws the first exception a lane threw, if any). One lane runs on the
// calling thread alone.
void RunLanes(std::size_t count, const std::function<void(std::size_t lane)>& lane);

// Sorts entries into lanes by equal key, each lane in the entries' order, the lanes in the
// order of their keys' first appearance. `keys` (when given) receives the key of each lane.
template <class T, class Key>
std::vector<std::vector<T>> LanesByKey(const std::vector<T>& entries, Key key,
                                       std::vector<std::string>* keys = nullptr) {
    std::vector<std::vector<T>> lanes;
    std::unordered_map<std::string, std::size_t> index;
    for (const T& entry : entries) {
        std::string k = key(entry);
        auto [at, added] = index.try_emplace(k, lanes.size());
        if (added) {
            lanes.emplace_back();
            if (keys)
                keys->push_back(std::move(k));
        }
        lanes[at->second].push_back(entry);
    }
    return lanes;
}

}  // namespace quorvix
