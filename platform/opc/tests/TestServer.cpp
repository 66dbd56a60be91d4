// A small XML-DA server over the test tag table, for outside clients (curl in the tests).
// Serves on 127.0.0.1 and a free port (or the port given as the first argument), prints
// "PORT <n>" once it serves, and ends on SIGTERM or SIGINT. Plc2.Counter counts up every
// 200 ms, so subscriptions see changes.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/opc/tests/TestBinding.h"

using namespace platform::opc;
using namespace platform::opc::test;

int main(int argc, char** argv) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // every thread: only sigwait sees them

    const int port = argc > 1 ? std::atoi(argv[1]) : 0;
    TestBinding binding;
    if (binding.entry.Start(static_cast<std::uint16_t>(port), "127.0.0.1") != S_OK) {
        std::fprintf(stderr, "cannot start\n");
        return 1;
    }
    std::printf("PORT %u\n", static_cast<unsigned>(binding.entry.BoundPort()));
    std::fflush(stdout);

    std::atomic<bool> done{false};
    auto counter = binding.workbook->FindItem("Plc2.Counter");
    std::thread ticker([&] {
        std::uint32_t n = 0;
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            counter->SetSim(Value::Ui4(++n));
        }
    });
    int sig = 0;
    sigwait(&set, &sig);
    done = true;
    ticker.join();
    binding.entry.SendShutdownRequest("Server shutdown");
    binding.entry.Stop();
    return 0;
}
