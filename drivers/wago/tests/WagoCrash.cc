// A TarvoWAGO stand-in that faults on purpose, for the crash report tests: its reporter is
// installed as the server's, then "worker-null" writes through a null pointer in a worker
// cycle, "two" faults in a worker cycle and in the main thread at once, "div" divides an
// integer by zero, "overflow" overflows a worker's stack, "throw" lets an exception escape main and
// "short-stack N" writes through a null pointer on a thread whose stack ends at its mapping's
// end, close above the fault, with N bytes more of the stack in use.
#include <alloca.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "driverkit/TheApp.h"
#include "drivers/wago/ExceptionAttacher.h"
#include "drivers/wago/SpsWorker.h"
#include "drivers/wago/WagoProgram.h"

namespace {

int* volatile g_null = nullptr;
volatile int g_zero = 0;
volatile bool g_deeper = true;
std::atomic<bool> g_go{false};
std::atomic<bool> g_twoFaults{false};
std::atomic<bool> g_overflow{false};

__attribute__((no_sanitize("address", "undefined"))) void WriteNull() {
    *g_null = 1;
}

__attribute__((no_sanitize("undefined"))) int Divide(int a) {
    return a / g_zero;
}

__attribute__((no_sanitize("address", "undefined"))) int Recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return g_deeper ? Recurse(depth + 1) + frame[0] : 0;
}

struct CouplerFault : std::runtime_error {
    CouplerFault() : std::runtime_error("coupler gone") {}
};

class CCrashWorker : public wago::CSpsWorker {
public:
    void DoYourWork() override {
        wago::PrepareThreadForFaults();
        if (g_overflow)
            Recurse(0);
        if (g_twoFaults) {
            g_go = true;
            WriteNull();
        }
        WriteNull();
    }
};

// The bytes taken move the fault deeper; the stack's own top is aligned by the C library (under
// some sanitizers to 64 bytes), so moving it would not move the fault.
__attribute__((no_sanitize("address", "undefined"))) void* FaultOnShortStack(void* extra) {
    auto* taken = static_cast<volatile char*>(alloca(reinterpret_cast<size_t>(extra) + 1));
    taken[0] = 0;
    WriteNull();
    return nullptr;
}

// A stack of its own mapping, with a page nobody may touch above it, so the map ends the
// stack right there.
int ShortStack(size_t extra) {
    const size_t size = 256 * 1024;
    const size_t page = 4096;
    auto* memory = static_cast<char*>(
        ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (memory == MAP_FAILED || ::mprotect(memory + size, page, PROT_NONE) != 0)
        return 5;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, memory, size);
    pthread_t thread;
    if (pthread_create(&thread, &attr, FaultOnShortStack, reinterpret_cast<void*>(extra)) != 0)
        return 6;
    pthread_join(thread, nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    // Faults on purpose leave no core files behind.
    ::prctl(PR_SET_DUMPABLE, 0);
    if (!wago::InstallExceptionAttacher(wago::WagoProgram().version))
        return 3;
    if (std::strcmp(argv[1], "div") == 0)
        return Divide(argc);
    if (std::strcmp(argv[1], "throw") == 0)
        throw CouplerFault();
    if (std::strcmp(argv[1], "short-stack") == 0 && argc > 2)
        return ShortStack(std::strtoul(argv[2], nullptr, 10));
    static CCrashWorker worker;
    g_twoFaults = std::strcmp(argv[1], "two") == 0;
    g_overflow = std::strcmp(argv[1], "overflow") == 0;
    if (!worker.Start("WAGO", "127.0.0.1,2000,10,OFFLINE"))
        return 4;
    if (g_twoFaults) {
        while (!g_go)
            ;
        WriteNull();
    }
    for (;;)
        ::pause();
}
