// The task allocator. Its blocks are malloc's, so any free path stays right; what it adds is a
// small cache per thread of freed blocks, handed out again by size: up to 32 small ones (texts,
// element blocks) a size class and one of up to 16 KiB (a block of records). A call's reply of
// many texts and arrays makes and frees more blocks of one size than malloc keeps per thread;
// beyond that malloc takes its arena's lock and sorts its bins, and a block of records goes
// back to the heap's top and is cut from it again at the next call.
// Under AddressSanitizer every block goes straight back, so that it sees every free.

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/com/Bstr.h"

namespace platform {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepBlocks = false;
#else
constexpr bool kKeepBlocks = true;
#endif
#else
constexpr bool kKeepBlocks = true;
#endif

// Classes by the usable size malloc reports: class c holds blocks of at least
// kKeptSmallest + c * kKeptStep bytes and fewer than one step more.
constexpr std::size_t kKeptSmallest = 24;
constexpr std::size_t kKeptStep = 16;
constexpr std::size_t kKeptClasses = 8;  // up to 136 bytes: a text of 60 characters
constexpr std::size_t kKeptLargest = kKeptSmallest + (kKeptClasses - 1) * kKeptStep;
constexpr std::uint8_t kKeptPerClass = 32;
constexpr std::size_t kKeptLarge = 16 * 1024;

// Trivial, so reaching it costs no guard; the small blocks' first bytes link them.
struct Kept {
    void* head[kKeptClasses];
    std::uint8_t count[kKeptClasses];
    bool armed;   // the flush at the thread's end is registered
    bool closed;  // flushed: the thread is ending, blocks go straight back
    void* large;  // with its usable size
    std::size_t largeSize;
};
thread_local Kept t_kept;

struct KeptFlush {
    ~KeptFlush() {
        Kept& k = t_kept;
        k.closed = true;
        for (std::size_t c = 0; c < kKeptClasses; ++c)
            while (void* block = k.head[c]) {
                k.head[c] = *static_cast<void**>(block);
                std::free(block);
            }
        std::free(k.large);
        k.large = nullptr;
    }
    void Arm() {}
};
thread_local KeptFlush t_flush;

// False when the thread is ending (the block is then the caller's to free).
bool Arm(Kept& k) {
    if (k.closed)
        return false;
    if (!k.armed) {
        k.armed = true;
        t_flush.Arm();
    }
    return true;
}

}  // namespace

void* CoTaskMemAlloc(std::size_t bytes) {
    if (kKeepBlocks) {
        Kept& k = t_kept;
        if (bytes <= kKeptLargest) {
            const std::size_t c =
                bytes <= kKeptSmallest ? 0 : (bytes - kKeptSmallest + kKeptStep - 1) / kKeptStep;
            if (void* block = k.head[c]) {
                k.head[c] = *static_cast<void**>(block);
                --k.count[c];
                return block;
            }
        } else if (k.large && bytes <= k.largeSize && bytes > k.largeSize / 2) {
            // Not much larger than asked: a block twice the size waits for its own.
            void* block = k.large;
            k.large = nullptr;
            return block;
        }
    }
    return std::malloc(bytes ? bytes : 1);
}

void* CoTaskMemRealloc(void* block, std::size_t bytes) {
    return std::realloc(block, bytes ? bytes : 1);
}

void CoTaskMemFree(void* block) {
    if (!block)
        return;
    if (kKeepBlocks) {
        const std::size_t usable = ::malloc_usable_size(block);
        Kept& k = t_kept;
        if (usable >= kKeptSmallest && usable < kKeptLargest + kKeptStep) {
            const std::size_t c = (usable - kKeptSmallest) / kKeptStep;
            if (k.count[c] < kKeptPerClass && Arm(k)) {
                *static_cast<void**>(block) = k.head[c];
                k.head[c] = block;
                ++k.count[c];
                return;
            }
        } else if (usable > kKeptLargest && usable <= kKeptLarge && !k.large && Arm(k)) {
            k.large = block;
            k.largeSize = usable;
            return;
        }
    }
    std::free(block);
}

}  // namespace platform
