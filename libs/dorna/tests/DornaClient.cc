// The second process of the race test: DornaClient PROCESS THREADS ROUNDS. Exits 0 when every
// thread got its own answers.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "libs/dorna/tests/Exchanger.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: DornaClient PROCESS THREADS ROUNDS\n");
        return 2;
    }
    const int process = std::atoi(argv[1]);
    const int threads = std::atoi(argv[2]);
    const int rounds = std::atoi(argv[3]);
    std::atomic<int> failed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            if (!dorna::test::ExchangeOwnPatterns(process, t, rounds))
                ++failed;
        });
    for (auto& w : workers)
        w.join();
    return failed == 0 ? 0 : 1;
}
