// The harness that starts the real Quorvix; QuorvixProcess.h says what it sets up.

#include "server/tests/QuorvixProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/activation/Activation.h"
#include "platform/registry/Registry.h"
#include "platform/tests/TempRoot.h"
#include "server/ServerMain.h"
#include "server/Service.h"
#include "server/tests/FakeTarvoServer.h"

// Starts the built executable as a child process and watches it from outside through its exit
// status, its output files and the datagrams it sends. Spawn launches a child, and Program polls
// for its end and kills it on destruction if it still runs. QuorvixProcess writes the registry
// values, scripts and workbooks under a temporary root. Children inherit this process's
// environment, so the setenv and unsetenv calls must come before the start they are meant for.
extern char** environ;

namespace quorvix::test {

using platform::Hive;
using platform::Registry;

const char* QuorvixExecutable() {
    return QUORVIX_EXE;
}
const char* FakeTarvoExecutable() {
    return FAKE_TARVO_SERVER;
}

bool Program::Wait(int seconds) {
    // Nothing was started, or the child was reaped before; status keeps what it has.
    if (pid <= 0)
        return true;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int s = 0;
        if (::waitpid(pid, &s, WNOHANG) == pid) {
            // Death by a signal lies above the exit codes 0 to 255: SIGKILL, 9, gives 1009.
            status = WIFEXITED(s) ? WEXITSTATUS(s) : 1000 + WTERMSIG(s);
            // A reaped pid may be given to another process, which Signal or the destructor would
            // then hit.
            pid = -1;
            return true;
        }
        // Tested after waitpid, so even Wait(0) looks at the child once.
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Program::Signal(int sig) {
    // kill with 0 or -1 would reach a whole group of processes, not one child.
    if (pid > 0)
        ::kill(pid, sig);
}

Program::~Program() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

bool Spawn(Program& p, const char* exe, std::vector<std::string> args,
           const std::filesystem::path& outFile, bool withOutput) {
    std::vector<char*> argv;
    // The pointers lead into args, which as a parameter by value lives until the spawn is done.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, withOutput ? 1 : 2, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in order: descriptor 1 is already the file here, and both streams then
    // share one write position.
    if (withOutput)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else  // a service left behind by a crashed test must not hold the test runner's pipe
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&p.pid, exe, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // After a failed spawn the pid is unspecified; -1 turns Wait, Signal and the destructor into
    // no-ops.
    if (rc != 0)
        p.pid = -1;
    p.status = -1;
    return rc == 0;
}

QuorvixProcess::QuorvixProcess() : root_(std::make_unique<platform::test::TempRoot>()) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("NOTIFY_SOCKET");
    unitFolder_ = Root() / "units";
    // Keeps the units that a registration run writes inside the temporary root.
    Registry::SetString(Hive::LocalMachine, kServiceKey, kUnitFolderValue, unitFolder_.string());
}

QuorvixProcess::~QuorvixProcess() {
    if (service_.pid > 0) {
        // SIGTERM lets the service end in its own way; if ten seconds are not enough, the
        // destructor of service_ kills it.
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
    port_ = port;
    Registry::SetDword(Hive::LocalMachine, kXmlDaKey, "Port", port);
    Registry::SetString(Hive::LocalMachine, kXmlDaKey, "ListenAddress", "127.0.0.1");
}

std::uint16_t QuorvixProcess::UseFreePort() {
    UsePort(FreePort());
    return port_;
}

// Port 0 in the zeroed address makes the kernel choose, and getsockname tells which port it took.
// The socket is closed again so that the child can bind the number. Returns 0 on failure.
std::uint16_t QuorvixProcess::FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool QuorvixProcess::RegisterTarvo(const platform::CLSID& clsid, const std::string& exe,
                                   const std::string& name) {
    // The name is written only once the server itself is registered.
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
    // The unnamed stream is closed at the end of this statement, so the text is complete before
    // the rename.
    std::ofstream(temp, std::ios::trunc) << text;
    std::filesystem::rename(temp, Root() / "FakeTarvo.script");
}

std::string QuorvixProcess::WriteWorkbook(const std::string& name, const std::string& devices) {
    auto path = Root() / name;
    std::ofstream(path, std::ios::trunc)
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QuorvixWorkbook>\n"
        << devices << "</QuorvixWorkbook>\n";
    return path.string();
}

std::string QuorvixProcess::FakeWorkbook(const std::string& name) {
    // The device must carry the class id registered here, since that leads to the fake's
    // executable.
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
    // The first argument is the program's own path, as by convention.
    std::vector<std::string> all{QUORVIX_EXE};
    all.insert(all.end(), args.begin(), args.end());
    return Spawn(p, QUORVIX_EXE, std::move(all), Root() / errFile);
}

int QuorvixProcess::Run(const std::vector<std::string>& args, std::string* err) {
    Program p;
    if (!Start(p, args, "stderr.txt"))
        return -1;
    bool ended = p.Wait();
    if (err)
        *err = ReadFile(Root() / "stderr.txt");
    // A start that fails and a run that outlasts the wait both give -1; in the latter case p's
    // destructor kills the child.
    return ended ? p.status : -1;
}

bool QuorvixProcess::StartService(int seconds) {
    // The socket must exist before the start, because the child takes NOTIFY_SOCKET from the
    // environment. A later start uses the same socket again.
    if (notifyFd_ < 0 && !ListenForNotifications())
        return false;
    if (!Start(service_, {"/service"}, "service.err"))
        return false;
    return AwaitNotification("READY=1", seconds);
}

int QuorvixProcess::StopService(int seconds) {
    service_.Signal(SIGTERM);
    return service_.Wait(seconds) ? service_.status : -1;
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
    // One byte must stay for the terminating null that strcpy writes.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::strcpy(addr.sun_path, path.c_str());
    // A path left by an earlier call would make bind fail.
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
    // Waits in steps of 100 ms, so the deadline is overrun by little.
    while (std::chrono::steady_clock::now() < end) {
        pollfd fd{notifyFd_, POLLIN, 0};
        if (::poll(&fd, 1, 100) != 1)
            continue;
        char buffer[4096];
        ssize_t n = ::recv(notifyFd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            continue;
        std::string message(buffer, static_cast<size_t>(n));
        // Messages that do not match are kept too, so Notifications() can be searched for them
        // later. The search below sees just the message received now.
        notifications_ += message + "\n";
        if (message.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// A file that cannot be opened reads as empty text.
std::string QuorvixProcess::ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string QuorvixProcess::Log() const {
    return ReadFile(Root() / "Logfile.txt");
}

std::string QuorvixProcess::ErrFile(const std::string& name) const {
    return ReadFile(Root() / name);
}

}  // namespace quorvix::test
