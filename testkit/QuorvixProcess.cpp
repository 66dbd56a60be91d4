// The harness that starts the real Quorvix; QuorvixProcess.h says what it sets up.

#include "testkit/QuorvixProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/activation/Activation.h"
#include "platform/registry/Registry.h"
#include "server/ServerMain.h"
#include "server/Service.h"
#include "server/tests/FakeTarvoServer.h"
#include "testkit/Paths.h"
#include "testkit/TempRoot.h"

namespace testkit {

using platform::Hive;
using platform::Registry;
using quorvix::kServiceKey;
using quorvix::kUnitFolderValue;
using quorvix::kXmlDaKey;
using quorvix::test::CLSID_FakeTarvo;

const char* QuorvixExecutable() {
    return QUORVIX_EXE;
}
const char* FakeTarvoExecutable() {
    return FAKE_TARVO_SERVER;
}

bool Spawn(Program& p, const char* exe, std::vector<std::string> args,
           const std::filesystem::path& outFile, bool withOutput) {
    platform::ChildOptions options;
    options.program = exe;
    // The first element becomes the name and the rest the arguments: {"Quorvix", "/service"}
    // passes one argument. An empty list leaves both at their defaults.
    if (!args.empty()) {
        options.name = args.front();
        options.arguments.assign(args.begin() + 1, args.end());
    }
    // With output wanted, both streams share one file in the order they are written; otherwise the
    // file holds standard error alone.
    if (withOutput) {
        options.out = platform::Stream::File;
        options.outFile = outFile;
        options.err = platform::Stream::Output;
    } else {
        options.err = platform::Stream::File;
        options.errFile = outFile;
        // a service left behind by a crashed test must not hold the test runner's pipe
        options.out = platform::Stream::Null;
    }
    return p.Start(options);
}

// The temporary root is made in the initializer list, so it exists before the body derives the
// unit folder from it. The variables are removed for the whole test process, which programs
// started later inherit.
QuorvixProcess::QuorvixProcess() : root_(std::make_unique<TempRoot>()) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("NOTIFY_SOCKET");
    unitFolder_ = Root() / "units";
    Registry::SetString(Hive::LocalMachine, kServiceKey, kUnitFolderValue, unitFolder_.string());
}

QuorvixProcess::~QuorvixProcess() {
    // Asks the service to end before the members go. service_ is declared after root_ and so
    // destroyed before it: a service that outlasts the ten seconds is dropped while its data root
    // still exists.
    if (service_.Running()) {
        service_.Signal(SIGTERM);
        service_.Wait(10);
    }
    if (notifyFd_ >= 0) {
        ::close(notifyFd_);
        ::unsetenv("NOTIFY_SOCKET");
    }
}

const std::filesystem::path& QuorvixProcess::Root() const {
    return root_->path();
}

void QuorvixProcess::UsePort(std::uint16_t port) {
    // Kept for Port(); nothing is bound here, the number is just recorded and written to the
    // settings.
    port_ = port;
    Registry::SetDword(Hive::LocalMachine, kXmlDaKey, "Port", port);
    Registry::SetString(Hive::LocalMachine, kXmlDaKey, "ListenAddress", "127.0.0.1");
}

void QuorvixProcess::XmlDaSetting(const std::string& name, std::uint32_t value) {
    Registry::SetDword(Hive::LocalMachine, kXmlDaKey, name, value);
}

std::uint16_t QuorvixProcess::UseFreePort() {
    UsePort(FreePort());
    return port_;
}

namespace {

// Whether 127.0.0.1:port can be bound now, by a program that does not reuse addresses either.
bool CanBind(std::uint16_t port) {
    // SO_REUSEADDR is left unset on purpose: a port with old connections still in TIME_WAIT then
    // counts as taken, as it would for a program that binds it plainly.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return free;
}

// The lowest port the kernel hands out for bind(0) and outgoing connections.
unsigned EphemeralLow() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0;
    // An unreadable file or a low end of 1024 or less falls back to 32768, the usual Linux
    // default.
    return range >> low && low > 1024 ? low : 32768;
}

}  // namespace

// A port of the kernel's ephemeral range, closed again, may be handed to another socket or
// connection before the test binds it (tests run side by side pick ports all the time). So the
// port comes from below that range, and a lock file shared by every test process on the
// machine, held until this process ends, keeps two tests from picking the same one.
std::uint16_t QuorvixProcess::FreePort() {
    // Keeps threads of this process from searching at the same time; the file locks below do the
    // same between processes.
    static std::mutex mutex;
    std::lock_guard<std::mutex> hold(mutex);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "quorvix-test-ports";
    std::error_code ec;
    // The error code overload does not throw. If the folder cannot be made, the opens below fail
    // and the search ends with 0.
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 01777);
    // The window is up to 12001 ports just under the ephemeral range: with a low end of 32768 it
    // runs from 20767 to 32767.
    const unsigned high = EphemeralLow() - 1;
    const unsigned low = high > 12000 ? high - 12000 : 1025;
    const unsigned span = high - low + 1;
    // rand() gives the same sequence in processes that do not seed it, so the process id spreads
    // their starting points. The unsigned sum may wrap, and the remainder still lands within the
    // window.
    unsigned next = low + static_cast<unsigned>(::getpid() * 7919u + std::rand()) % span;
    // Steps upwards and wraps from high to low, so a full round tries each port of the window once
    // before giving up.
    for (unsigned tried = 0; tried < span; ++tried, next = next == high ? low : next + 1) {
        const auto port = static_cast<std::uint16_t>(next);
        std::string lock = (folder / std::to_string(port)).string();
        // O_CLOEXEC matters for the lock too: a flock belongs to the open file, so a started
        // program that inherited the descriptor would keep the port reserved after this process
        // ended.
        int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            continue;
        // The lock is taken before the bind test, so two tests cannot both find the port free and
        // keep it. LOCK_NB moves on to the next port instead of waiting. A port handed out earlier
        // by this same process is refused as well, because its first descriptor still holds the
        // lock.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !CanBind(port)) {
            ::close(fd);
            continue;
        }
        // Kept open (and locked) for the rest of the process.
        return port;
    }
    // 0 means that no port of the window could be locked and bound; callers have to check for it.
    return 0;
}

bool QuorvixProcess::RegisterTarvo(const platform::CLSID& clsid, const std::string& exe,
                                   const std::string& name) {
    // The "Tarvo" key is written after the local server was registered, so a failure there leaves
    // no key behind from this call.
    return platform::RegisterLocalServer(clsid, exe) &&
           Registry::SetString(Hive::ClassesRoot, "Tarvo\\" + platform::StringFromCLSID(clsid), "",
                               name);
}

std::string QuorvixProcess::RegisterFakeTarvo() {
    RegisterTarvo(CLSID_FakeTarvo, FAKE_TARVO_SERVER, "Fake Tarvo Server");
    return platform::StringFromCLSID(CLSID_FakeTarvo);
}

void QuorvixProcess::FakeScript(const std::string& text) {
    // Written aside and renamed: the fake reads the script on every call.
    auto temp = Root() / "FakeTarvo.script.new";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rename. The rename stays within one folder and replaces the script in one
    // step, so a reader gets the old text or the new one, not a mixture.
    std::ofstream(temp, std::ios::trunc) << text;
    std::filesystem::rename(temp, Root() / "FakeTarvo.script");
}

std::string QuorvixProcess::WorkbookItem(const std::string& name, const std::string& address,
                                         int dataType) {
    return WorkbookItemWith(name, address, dataType, 1, 100);
}

std::string QuorvixProcess::WorkbookItemWith(const std::string& name, const std::string& address,
                                             int dataType, int conversion, int readRateMs) {
    // The strings go in as they stand, so a quote or ampersand in a name or address must already
    // be escaped for XML.
    return "<Item Name=\"" + name + "\" Address=\"" + address + "\" DataType=\"" +
           std::to_string(dataType) + "\" Conversion=\"" + std::to_string(conversion) +
           "\" Readrate=\"" + std::to_string(readRateMs) + "\" Format=\"0\"/>\n";
}

std::string QuorvixProcess::WorkbookDevice(const std::string& name, const platform::CLSID& clsid,
                                           const std::string& connection, const std::string& group,
                                           const std::string& items) {
    // Takes the joined results of WorkbookItem or WorkbookItemWith as `items`; its own result, or
    // several of them joined, is what WriteWorkbook expects as `devices`.
    return "<Device Name=\"" + name + "\" CLSID=\"" + platform::StringFromCLSID(clsid) +
           "\" Connection=\"" + connection + "\">\n<Group Name=\"" + group + "\">\n" + items +
           "</Group>\n</Device>\n";
}

std::string QuorvixProcess::WriteWorkbook(const std::string& name, const std::string& devices) {
    auto path = Root() / name;
    std::ofstream(path, std::ios::trunc)
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QuorvixWorkbook>\n"
        << devices << "</QuorvixWorkbook>\n";
    // The returned path can be handed to ServiceFile to choose this workbook. The stream above is
    // already closed, so the file is complete.
    return path.string();
}

std::string QuorvixProcess::FakeWorkbook(const std::string& name) {
    // Registration comes first because the device element needs the class id it returns; the
    // script is in place before the caller gets the workbook's path. The item is read every 10 ms,
    // not every 100 as with WorkbookItem.
    std::string clsid = RegisterFakeTarvo();
    FakeScript("value T 8 0 42\n");
    return WriteWorkbook(name, "<Device Name=\"Plc1\" CLSID=\"" + clsid +
                                   "\" Connection=\"COM1,9600,OFFLINE\">\n"
                                   "<Group Name=\"Line\">\n"
                                   "<Item Name=\"Temp\" Address=\"8:T,rw\" DataType=\"8\" "
                                   "Conversion=\"0\" Readrate=\"10\" Format=\"0\"/>\n"
                                   "</Group>\n</Device>\n");
}

void QuorvixProcess::ServiceFile(const std::string& text) {
    std::ofstream(Root() / "ServiceFile.txt", std::ios::trunc) << text;
}

bool QuorvixProcess::Start(Program& p, const std::vector<std::string>& args,
                           const std::string& errFile) {
    // Spawn takes the first element as the name, so the executable's path is put in front; without
    // it the first real argument would be lost as the name.
    std::vector<std::string> all{QUORVIX_EXE};
    all.insert(all.end(), args.begin(), args.end());
    return Spawn(p, QUORVIX_EXE, std::move(all), Root() / errFile);
}

// A program that does not end in time is still held by the local Program, which kills it on
// return.
int QuorvixProcess::Run(const std::vector<std::string>& args, std::string* err) {
    Program p;
    if (!Start(p, args, "stderr.txt"))
        return -1;
    bool ended = p.Wait();
    // Read after the wait, so the text is complete for a program that ended; after a timeout it
    // holds what was written so far.
    if (err)
        *err = ReadFile(Root() / "stderr.txt");
    return ended ? p.Status() : -1;
}

bool QuorvixProcess::Register(const std::vector<std::string>& programs) {
    // Stops at the first program that fails, and then Quorvix itself is not registered. The
    // command goes through the shell, so a path with spaces must come quoted.
    for (const auto& program : programs)
        if (std::system((program + " -RegServer").c_str()) != 0)
            return false;
    return Run({"/regserver"}) == 0;
}

bool QuorvixProcess::StartService(int seconds) {
    // The socket must exist before the start, since the service inherits NOTIFY_SOCKET from the
    // environment at that moment. A later start reuses the same socket.
    if (notifyFd_ < 0 && !ListenForNotifications())
        return false;
    if (!Start(service_, {"/service"}, "service.err"))
        return false;
    // When the time runs out the service is not stopped here; StopService or the destructor does
    // that.
    return AwaitNotification("READY=1", seconds);
}

int QuorvixProcess::StopService(int seconds) {
    service_.Signal(SIGTERM);
    // After a timeout the service keeps running and may be waited for again.
    return service_.Wait(seconds) ? service_.Status() : -1;
}

bool QuorvixProcess::ListenForNotifications() {
    if (notifyFd_ >= 0)
        ::close(notifyFd_);
    notifyFd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (notifyFd_ < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto path = (Root() / "notify").string();
    // Linux gives sun_path 108 bytes, so 107 characters is the longest path that fits with its
    // closing zero; this check is what lets strcpy below stay within the array.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::strcpy(addr.sun_path, path.c_str());
    // A socket file left from an earlier call would make bind fail with "address in use".
    std::filesystem::remove(path);
    if (::bind(notifyFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return false;
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    return true;
}

bool QuorvixProcess::AwaitNotification(const std::string& text, int seconds) {
    if (notifyFd_ < 0)
        return false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pollfd fd{notifyFd_, POLLIN, 0};
        // Waiting in slices of 100 ms brings the loop back to its deadline check; a timeout and an
        // interrupted poll are treated alike.
        if (::poll(&fd, 1, 100) != 1)
            continue;
        char buffer[4096];
        ssize_t n = ::recv(notifyFd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            continue;
        std::string message(buffer, static_cast<size_t>(n));
        // Kept before the comparison, so messages that do not match, and the one that does, can be
        // looked at afterwards.
        notifications_ += message + "\n";
        // A substring is enough, because one datagram can carry several lines: "READY=1" is found
        // in a message that also has a STATUS line.
        if (message.find(text) != std::string::npos)
            return true;
    }
    return false;
}

std::string QuorvixProcess::ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    // A file that cannot be opened yields an empty string, so a missing file and an empty one look
    // the same to the caller.
    s << in.rdbuf();
    return s.str();
}

std::string QuorvixProcess::Log() const {
    // Read afresh on each call, so a test can poll it while the service is still writing.
    return ReadFile(Root() / "Logfile.txt");
}

std::string QuorvixProcess::ErrFile(const std::string& name) const {
    return ReadFile(Root() / name);
}

}  // namespace testkit
