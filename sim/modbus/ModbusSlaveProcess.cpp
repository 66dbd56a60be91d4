/*
 * Runs a Python slave script as a child process and talks to it in text lines, one command out and
 * one reply back. Start turns the settings into arguments, and StartPeers launches the processes
 * and waits for the ready line. For the serial framings socat comes first, because the slave opens
 * one of the two terminal links it makes in a temporary folder. A non-empty folder_ marks such a
 * serial setup, and Vanish and Return rely on it and on the stored arguments. The query methods go
 * through Ask and check the first word of the reply before they parse the rest.
 */
#include "sim/modbus/ModbusSlaveProcess.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace sim {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kSocat = "/usr/bin/socat";

using Clock = std::chrono::steady_clock;

// Runs python with a probe and answers whether it ended with 0.
bool PythonHas(const std::string& module) {
    testkit::PeerProcess probe;
    if (!probe.Start(kPython, {"-c", "import " + module}))
        return false;
    // A failed import makes python exit with a code other than 0, so the exit code alone answers
    // the question.
    return probe.Wait(std::chrono::seconds(60)) == 0;
}

}  // namespace

ModbusSlaveProcess::~ModbusSlaveProcess() {
    Stop();
}

bool ModbusSlaveProcess::Available(Framing framing, std::string* why) {
    // Being static, the probe runs once per process and later calls reuse its answer, so a package
    // installed meanwhile goes unnoticed. The access check comes first and spares starting an
    // interpreter that is not there.
    static const bool pymodbus = ::access(kPython, X_OK) == 0 && PythonHas("pymodbus.server");
    std::string reason;
    if (!pymodbus)
        reason = "pymodbus is not installed for /usr/bin/python3 (python3-pymodbus)";
    else if (framing != Framing::Tcp && ::access(kSocat, X_OK) != 0)
        reason = "socat is not installed";
    // Written on success too, where it becomes empty.
    if (why)
        *why = reason;
    return reason.empty();
}

// Stop leaves error_ alone, so the text survives the cleanup. The fixed false lets callers write
// "return Fail(...)".
bool ModbusSlaveProcess::Fail(std::string text) {
    error_ = std::move(text);
    Stop();
    return false;
}

// Size 0 adds no --size argument, which leaves the number of addresses to the script.
bool ModbusSlaveProcess::Start(Framing framing, std::chrono::milliseconds limit) {
    return Start(framing, 0, limit);
}

bool ModbusSlaveProcess::Start(Framing framing, int size, std::chrono::milliseconds limit) {
    // Clears folder_ as well: a TCP start after a serial one would otherwise make StartPeers
    // launch socat again.
    Stop();
    error_.clear();
    if (std::string why; !Available(framing, &why))
        return Fail(why);
    // One deadline covers both the wait for socat and the wait for the ready line. The
    // availability check above is not counted in it.
    auto end = Clock::now() + limit;
    std::vector<std::string> args{MODBUS_SLAVE_SCRIPT};
    if (size > 0)
        args.insert(args.end(), {"--size", std::to_string(size)});
    if (!units_.empty()) {
        std::string list;
        // Units 1 and 5 become "1,5".
        for (int u : units_)
            list += (list.empty() ? "" : ",") + std::to_string(u);
        args.insert(args.end(), {"--units", list});
    }
    if (framing == Framing::Tcp) {
        // Port 0 lets the system pick a free port; the ready line then tells which one it was.
        args.insert(args.end(), {"--framer", "tcp", "--address", "127.0.0.1", "--port", "0"});
    } else {
        // mkdtemp replaces the six X in place, hence the writable buffer. A folder of its own
        // keeps slaves that run side by side from sharing link names.
        std::string templ = (std::filesystem::temp_directory_path() / "modbus-pty-XXXXXX").string();
        if (!::mkdtemp(templ.data()))
            return Fail("cannot make a folder for the pseudo-terminal pair");
        folder_ = templ;
        masterEnd_ = folder_ + "/master";
        args.insert(args.end(), {"--framer", framing == Framing::Rtu ? "rtu" : "ascii", "--device",
                                 folder_ + "/slave"});
    }
    // Kept for Return, which must start the slave with the same device path.
    args_ = args;
    return StartPeers(end);
}

bool ModbusSlaveProcess::StartPeers(std::chrono::steady_clock::time_point end) {
    if (!folder_.empty()) {
        const std::string slaveEnd = folder_ + "/slave";
        // Each link= gives a pseudo-terminal a fixed name, whatever number the system assigns to
        // it. Raw mode without echo passes binary frames unchanged.
        if (!socat_.Start(kSocat,
                          {"pty,raw,echo=0,link=" + slaveEnd, "pty,raw,echo=0,link=" + masterEnd_}))
            return Fail("cannot start socat");
        // Both links must exist before the slave is started, as it is told to open one of them.
        // The loop also ends early when socat has exited.
        while (!(std::filesystem::exists(slaveEnd) && std::filesystem::exists(masterEnd_))) {
            if (Clock::now() > end || !socat_.Running())
                return Fail("socat made no pseudo-terminal pair");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (!slave_.Start(kPython, args_))
        return Fail("cannot start the pymodbus slave");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    // The deadline may have passed already, so a negative rest is raised to 0.
    auto line = slave_.ReadLine(left.count() > 0 ? left : std::chrono::milliseconds(0));
    std::istringstream ready(line.value_or(""));
    std::string word, kind;
    ready >> word >> kind;
    if (word != "ready")
        return Fail("the pymodbus slave did not get ready (see its output)");
    if (kind == "tcp") {
        ready >> address_ >> port_;
        if (port_ <= 0)
            return Fail("the pymodbus slave named no port");
    }
    return true;
}

// Unlike Stop, this keeps folder_, masterEnd_ and args_, which Return needs. False for TCP or when
// nothing was started.
bool ModbusSlaveProcess::Vanish() {
    if (folder_.empty())
        return false;
    slave_.Stop();
    socat_.Stop(std::chrono::milliseconds(0));
    // A killed socat leaves its links behind: the path goes as an unplugged adapter's does.
    std::error_code ec;
    std::filesystem::remove(folder_ + "/slave", ec);
    std::filesystem::remove(masterEnd_, ec);
    // Success is judged by the path itself, since the errors of the removals are ignored.
    return !std::filesystem::exists(masterEnd_, ec);
}

bool ModbusSlaveProcess::Return(std::chrono::milliseconds limit) {
    if (folder_.empty())
        return false;
    return StartPeers(Clock::now() + limit);
}

// May be called repeatedly or before any Start; the empty folder_ then skips the removal.
void ModbusSlaveProcess::Stop() {
    slave_.Stop();
    // socat serves until it is ended.
    socat_.Stop(std::chrono::milliseconds(0));
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    folder_.clear();
    port_ = 0;
}

std::optional<std::string> ModbusSlaveProcess::Ask(const std::string& line) {
    // One exchange at a time: a test may watch the slave from a thread of its own while it
    // sets or reads it from another, and the replies come in the order of the commands.
    std::lock_guard<std::mutex> lock(askMutex_);
    // No value means either that the command could not be written or that no reply line came
    // within 15 seconds.
    if (!slave_.WriteLine(line))
        return std::nullopt;
    return slave_.ReadLine(std::chrono::seconds(15));
}

std::optional<std::vector<int>> ModbusSlaveProcess::Get(const std::string& area, int start,
                                                        int count) {
    auto line = Ask("get " + area + " " + std::to_string(start) + " " + std::to_string(count));
    // rfind with position 0 tests the prefix only.
    if (!line || line->rfind("data", 0) != 0)
        return std::nullopt;
    // "data 7 9" gives 7 and 9; a bare "data" gives an empty list, which differs from no value.
    std::istringstream in(line->substr(4));
    std::vector<int> values;
    for (int v; in >> v;)
        values.push_back(v);
    return values;
}

bool ModbusSlaveProcess::Set(const std::string& area, int start, const std::vector<int>& values) {
    std::string line = "set " + area + " " + std::to_string(start);
    for (int v : values)
        line += " " + std::to_string(v);
    auto reply = Ask(line);
    // Any reply but exactly "ok" counts as failure, as does none.
    return reply && *reply == "ok";
}

bool ModbusSlaveProcess::Garble(const std::string& kind) {
    auto reply = Ask("garble " + kind);
    return reply && *reply == "ok";
}

int ModbusSlaveProcess::Garbled() {
    auto line = Ask("garbled");
    // -1 tells a missing or foreign reply from a true count of 0. The 8 below skips "garbled "
    // with its blank.
    if (!line || line->rfind("garbled ", 0) != 0)
        return -1;
    return std::atoi(line->c_str() + 8);
}

// The choice is kept in the slave process; nothing is stored on this side.
bool ModbusSlaveProcess::SelectUnit(int unit) {
    auto reply = Ask("unit " + std::to_string(unit));
    return reply && *reply == "ok";
}

std::optional<std::vector<ModbusSlaveProcess::Served>> ModbusSlaveProcess::TakeServed() {
    auto line = Ask("log");
    if (!line || line->rfind("log", 0) != 0)
        return std::nullopt;
    std::istringstream in(line->substr(3));
    std::vector<Served> served;
    for (std::string word; in >> word;) {
        Served s{};
        // Each word is one request without blanks: "3,1,0,2" is function 3, unit 1, address 0,
        // count 2. One malformed word discards the whole reply.
        if (std::sscanf(word.c_str(), "%d,%d,%d,%d", &s.function, &s.unit, &s.address, &s.count) !=
            4)
            return std::nullopt;
        served.push_back(s);
    }
    return served;
}

std::optional<std::vector<int>> ModbusSlaveProcess::TakeWritten(const std::string& area,
                                                                int address) {
    auto line = Ask("written " + area + " " + std::to_string(address));
    if (!line || line->rfind("written", 0) != 0)
        return std::nullopt;
    std::istringstream in(line->substr(7));
    std::vector<int> values;
    for (int v = 0; in >> v;)
        values.push_back(v);
    return values;
}

bool ModbusSlaveProcess::Flip(const std::string& area, int address, int bit, int ms) {
    auto reply = Ask("flip " + area + " " + std::to_string(address) + " " + std::to_string(bit) +
                     " " + std::to_string(ms));
    return reply && *reply == "ok";
}

std::optional<ModbusSlaveProcess::Flips> ModbusSlaveProcess::TakeFlips() {
    auto line = Ask("flips");
    Flips f;
    // Both numbers must parse, or there is no result.
    if (!line || std::sscanf(line->c_str(), "flips %ld %ld", &f.flips, &f.undone) != 2)
        return std::nullopt;
    return f;
}

}  // namespace sim
