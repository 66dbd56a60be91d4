#pragma once
// The memory of large requests (bodies, parsed trees, replies) goes back to the system once the
// last of them is done (and half a second has passed without one): the allocator would keep it
// for good, and one flood would leave the process at its highest size. Workers share a few malloc
// arenas, so each does not keep the memory of the largest request it served. The memory is handed
// back on a thread of its own, never on the thread that serves the connections.

namespace platform::opc {

void ShareMallocArenas();

// Held while a large request's memory is in use; the last one let go hands the free memory back.
class LargeMemory {
public:
    LargeMemory() = default;
    ~LargeMemory() { End(); }
    LargeMemory(const LargeMemory&) = delete;
    LargeMemory& operator=(const LargeMemory&) = delete;

    void Begin();  // once; later calls change nothing
    void End();
    bool Held() const { return held_; }

private:
    bool held_ = false;
};

}  // namespace platform::opc
