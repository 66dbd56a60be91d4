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
#include <cstdio>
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

// A kept small block links the next in its first word and holds this mark in its second: a block
// freed again while kept is found by it (as malloc finds one in its own cache) and ends the
// program, rather than being handed out twice later.
constexpr std::uintptr_t kKeptMark = 0x4B65707442'6C6F63ull;

[[noreturn]] void FreedTwice(void* block) {
    std::fprintf(stderr, "CoTaskMemFree: block %p freed twice\n", block);
    std::abort();
}

// Trivial, so reaching it costs no guard.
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
                auto* words = static_cast<std::uintptr_t*>(block);
                k.head[c] = reinterpret_cast<void*>(words[0]);
                words[1] = 0;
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
            auto* words = static_cast<std::uintptr_t*>(block);
            if (words[1] == kKeptMark)  // kept already, or data that looks so
                for (void* kept = k.head[c]; kept; kept = *static_cast<void**>(kept))
                    if (kept == block)
                        FreedTwice(block);
            if (k.count[c] < kKeptPerClass && Arm(k)) {
                words[0] = reinterpret_cast<std::uintptr_t>(k.head[c]);
                words[1] = kKeptMark;
                k.head[c] = block;
                ++k.count[c];
                return;
            }
        } else if (block == k.large) {
            FreedTwice(block);
        } else if (usable > kKeptLargest && usable <= kKeptLarge && !k.large && Arm(k)) {
            k.large = block;
            k.largeSize = usable;
            return;
        }
    }
    std::free(block);
}

}  // namespace platform
