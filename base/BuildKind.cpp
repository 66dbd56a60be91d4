/*
 * Holds the process-wide build kind in one atomic, which starts as Program until a setter changes
 * it.
 */
#include "base/BuildKind.h"

#include <atomic>

namespace xbase {

namespace {
std::atomic<BuildKind> g_kind{BuildKind::Program};
}

BuildKind GetBuildKind() {
    return g_kind.load(std::memory_order_relaxed);
}

void SetBuildKind(BuildKind kind) {
    g_kind.store(kind, std::memory_order_relaxed);
}

}  // namespace xbase
