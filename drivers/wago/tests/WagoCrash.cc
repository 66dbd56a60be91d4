// A TarvoWAGO stand-in that faults on purpose, for the crash report tests: its reporter is
// installed as the server's, then "worker-null" writes through a null pointer in a worker
// cycle, "two" faults in a worker cycle and in the main thread at once, "div" divides an
// integer by zero and "throw" lets an exception escape main.
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "driverkit/TheApp.h"
#include "drivers/wago/ExceptionAttacher.h"
#include "drivers/wago/SpsWorker.h"
#include "drivers/wago/WagoProgram.h"

namespace {

int* volatile g_null = nullptr;
volatile int g_zero = 0;
std::atomic<bool> g_go{false};
std::atomic<bool> g_twoFaults{false};

__attribute__((no_sanitize("address", "undefined"))) void WriteNull() {
    *g_null = 1;
}

__attribute__((no_sanitize("undefined"))) int Divide(int a) {
    return a / g_zero;
}

struct CouplerFault : std::runtime_error {
    CouplerFault() : std::runtime_error("coupler gone") {}
};

class CCrashWorker : public wago::CSpsWorker {
public:
    void DoYourWork() override {
        wago::PrepareThreadForFaults();
        if (g_twoFaults) {
            g_go = true;
            WriteNull();
        }
        WriteNull();
    }
};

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
    static CCrashWorker worker;
    g_twoFaults = std::strcmp(argv[1], "two") == 0;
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
