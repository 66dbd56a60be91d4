/*
 * Keeps the installed shell in an atomic pointer and answers a do-nothing shell while that is
 * null.
 */
#include "driverkit/XShell.h"

#include <atomic>

namespace driverkit {

namespace {
IXShell g_nullShell;
std::atomic<IXShell*> g_shell{nullptr};
}  // namespace

IXShell& Shell() {
    IXShell* s = g_shell.load();
    return s ? *s : g_nullShell;
}

void SetShell(IXShell* shell) {
    g_shell.store(shell);
}

}  // namespace driverkit
