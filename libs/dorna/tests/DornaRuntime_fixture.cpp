/*
 * Gives each test its own name prefix, starts simulators under it and turns their text replies
 * into numbers and hex. SetUp stores the prefix in the registry and then closes the library, so
 * that the next call opens its objects under the new name. StartSim hands the same prefix to the
 * simulator and therefore has to come after SetUp.
 */
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "libs/dorna/DornaMux.h"
#include "libs/dorna/tests/DornaRuntime.h"
#include "platform/registry/Registry.h"

namespace dorna::test {

void DornaRuntime::SetUp() {
    static std::atomic<int> next{0};
    prefix_ = "dornatest" + std::to_string(::getpid()) + "-" + std::to_string(next++) + "-";
    ASSERT_TRUE(platform::Registry::SetString(
        platform::Hive::LocalMachine, "SOFTWARE\\Quorvix\\dornamux", "NamePrefix", prefix_));
    Vexa7Close();  // nothing of an earlier test stays open
}

void DornaRuntime::TearDown() {
    Vexa7Close();
}

bool DornaRuntime::StartSim(sim::SoftPlcProcess& plc, std::vector<std::string> args) {
    args.insert(args.begin(), {"--prefix", prefix_});
    return plc.Start(args);
}

std::uint64_t DornaRuntime::Exchanges(sim::SoftPlcProcess& plc) {
    std::istringstream in(plc.Command("last"));
    std::string word;
    // Stays at this value if the reply ends before the number, so a broken reply is not mistaken
    // for zero exchanges.
    std::uint64_t n = ~0ull;
    in >> word >> n;
    return n;
}

std::vector<std::uint16_t> DornaRuntime::LastWords() {
    std::istringstream in(plc_.Command("last"));
    std::string word;
    std::uint64_t n = 0;
    in >> word >> n;
    std::vector<std::uint16_t> words;
    unsigned w = 0;
    while (in >> w)
        words.push_back(static_cast<std::uint16_t>(w));
    return words;
}

std::string DornaRuntime::Get(const std::string& area, int block, int offset, int length) {
    std::string line = plc_.Command("get " + area + " " + std::to_string(block) + " " +
                                    std::to_string(offset) + " " + std::to_string(length));
    // Any other reply comes back in parentheses, so a failed comparison shows it.
    return line.rfind("data ", 0) == 0 ? line.substr(5) : "(" + line + ")";
}

int DornaRuntime::MappedObjects() const {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int n = 0;
    while (std::getline(maps, line))
        n += line.find(prefix_) != std::string::npos;
    return n;
}

}  // namespace dorna::test
