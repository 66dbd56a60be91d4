// The real Quorvix executable in each of its run modes: registration, the service under a
// systemd stand-in (our own NOTIFY_SOCKET), the single-instance guard and the client-started
// run that ends with its last client.

#include <gtest/gtest.h>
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
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/activation/Activation.h"
#include "platform/com/Guid.h"
#include "platform/opc/tests/XmlDaClient.h"
#include "platform/registry/Registry.h"
#include "platform/tests/TempRoot.h"
#include "server/ServerMain.h"
#include "server/Service.h"
#include "server/tests/FakeTarvoServer.h"

extern char** environ;

using namespace quorvix;
using platform::Hive;
using platform::Registry;
namespace xt = platform::opc::test;

namespace {

const char* const kNs = "http://opcfoundation.org/webservices/XMLDA/1.0/";

// A started Quorvix; its standard error goes to a file in the data root.
struct Program {
    pid_t pid = -1;
    int status = -1;

    bool Wait(int seconds = 30) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            int s = 0;
            pid_t r = ::waitpid(pid, &s, WNOHANG);
            if (r == pid) {
                status = WIFEXITED(s) ? WEXITSTATUS(s) : 1000 + WTERMSIG(s);
                pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool Running() { return pid > 0 && !Wait(0); }
    ~Program() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

class QuorvixProgram : public ::testing::Test {
protected:
    QuorvixProgram() {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("NOTIFY_SOCKET");
        unitFolder = root.path() / "units";
        Registry::SetString(Hive::LocalMachine, kServiceKey, kUnitFolderValue,
                            unitFolder.string());
    }
    ~QuorvixProgram() override {
        if (notifyFd >= 0)
            ::close(notifyFd);
    }

    void Start(Program& p, const std::vector<std::string>& args, const std::string& errFile) {
        std::vector<std::string> all{QUORVIX_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (root.path() / errFile).c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(posix_spawn(&p.pid, QUORVIX_EXE, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Runs to its end: the exit status.
    int Run(const std::vector<std::string>& args, std::string* err = nullptr) {
        Program p;
        Start(p, args, "stderr.txt");
        EXPECT_TRUE(p.Wait());
        if (err)
            *err = Read(root.path() / "stderr.txt");
        return p.status;
    }
    static std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string Log() { return Read(root.path() / "Logfile.txt"); }

    // Plays systemd: a datagram socket whose path goes to the program as NOTIFY_SOCKET.
    void ListenForNotifications() {
        notifyFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        auto path = (root.path() / "notify").string();
        ASSERT_LT(path.size(), sizeof(addr.sun_path));
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(::bind(notifyFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    // The notifications until one holds `text` (all of them joined), or the time-out.
    bool AwaitNotification(const std::string& text, int seconds = 30) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            pollfd fd{notifyFd, POLLIN, 0};
            if (::poll(&fd, 1, 100) == 1) {
                char buffer[4096];
                ssize_t n = ::recv(notifyFd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    std::string message(buffer, static_cast<size_t>(n));
                    notifications += message + "\n";
                    if (message.find(text) != std::string::npos)
                        return true;
                }
            }
        }
        return false;
    }

    static uint16_t FreePort() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }
    void UsePort(uint16_t p) {
        port = p;
        Registry::SetDword(Hive::LocalMachine, kXmlDaKey, "Port", port);
        Registry::SetString(Hive::LocalMachine, kXmlDaKey, "ListenAddress", "127.0.0.1");
    }

    // A workbook whose device is the scripted fake communication server.
    std::string Workbook(const std::string& name = "Plant.opc") {
        std::string clsid = platform::StringFromCLSID(test::CLSID_FakeTarvo);
        EXPECT_TRUE(platform::RegisterLocalServer(test::CLSID_FakeTarvo, FAKE_TARVO_SERVER));
        Registry::SetString(Hive::ClassesRoot, "Tarvo\\" + clsid, "", "Fake Tarvo Server");
        std::ofstream(root.path() / "FakeTarvo.script") << "value T 8 0 42\n";
        auto path = root.path() / name;
        std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QuorvixWorkbook>\n"
                               "<Device Name=\"Plc1\" CLSID=\"" + clsid +
                                   "\" Connection=\"COM1,9600,OFFLINE\">\n"
                               "<Group Name=\"Line\">\n"
                               "<Item Name=\"Temp\" Address=\"8:T,rw\" DataType=\"8\" "
                               "Conversion=\"0\" Readrate=\"10\" Format=\"0\"/>\n"
                               "</Group>\n</Device>\n</QuorvixWorkbook>\n";
        return path.string();
    }
    void ServiceFile(const std::string& text) {
        std::ofstream(root.path() / "ServiceFile.txt", std::ios::trunc) << text;
    }

    xt::SoapReply Call(const std::string& operation) {
        return xt::PostSoap(port, xt::Envelope(operation));
    }
    // The item's value text as a Read returns it; empty when it has none.
    std::string ReadTemp() {
        auto reply = Call(std::string("<Read xmlns=\"") + kNs +
                          "\"><Options ReturnItemName=\"true\"/><ItemList>"
                          "<Items ItemName=\"Plc1.Line.Temp\"/></ItemList></Read>");
        if (!reply.Op())
            return {};
        auto list = xt::Kid(reply.Op(), "RItemList");
        auto items = xt::Kids(list, "Items");
        if (items.empty() || !xt::Kid(items[0], "Value"))
            return {};
        return xt::Kid(items[0], "Value")->text;
    }
    bool Eventually(const std::function<bool()>& done, int seconds = 30) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    platform::test::TempRoot root;
    std::filesystem::path unitFolder;
    int notifyFd = -1;
    std::string notifications;
    uint16_t port = 0;
};

bool ClassRegistered() {
    return Registry::KeyExists(Hive::ClassesRoot, std::string("CLSID\\") + kServerClassId);
}

}  // namespace

TEST_F(QuorvixProgram, WindowModeWithoutDisplaySaysSoAndFails) {
    for (auto args : std::vector<std::vector<std::string>>{{}, {"/service", "now"}, {"/service", ""}}) {
        std::string err;
        EXPECT_EQ(Run(args, &err), kExitNoWindow);
        EXPECT_NE(err.find("no display"), std::string::npos) << err;
    }
    EXPECT_EQ(Log().find("Run as Service"), std::string::npos) << "a trailing word is no switch";
}

TEST_F(QuorvixProgram, RegistrationModesWriteAndRemoveWhatTheyOwn) {
    auto unit = unitFolder / "QuorvixService.service";
    std::string err;

    ASSERT_EQ(Run({"/RegService"}, &err), 0);
    EXPECT_NE(err.find("Registration as service was successfull."), std::string::npos) << err;
    ASSERT_TRUE(std::filesystem::exists(unit));
    std::string text = Read(unit);
    EXPECT_NE(text.find("Description=Quorvix DA XML-DA Server\n"), std::string::npos);
    EXPECT_NE(text.find(std::string("ExecStart=\"") + QUORVIX_EXE + "\" /service\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("QUORVIX_ROOT=" + root.path().string()), std::string::npos);
    EXPECT_TRUE(ClassRegistered());
    EXPECT_EQ(platform::LocalServerPath(*[] {
                  static platform::CLSID c;
                  platform::CLSIDFromString(kServerClassId, &c);
                  return &c;
              }()).value_or(""),
              QUORVIX_EXE);
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, std::string(kProgId) + "\\CLSID", ""),
              kServerClassId);
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot,
                                  std::string(kVersionIndependentProgId) + "\\CurVer", ""),
              kProgId);

    // Installing twice rewrites the unit and succeeds.
    ASSERT_EQ(Run({"-regservice"}, &err), 0);
    EXPECT_NE(err.find("Registration as service was successfull."), std::string::npos);

    // A plain server registration removes the service quietly.
    ASSERT_EQ(Run({"/regserver"}, &err), 0);
    EXPECT_FALSE(std::filesystem::exists(unit));
    EXPECT_EQ(err.find("Unregistration"), std::string::npos) << err;
    EXPECT_TRUE(ClassRegistered());
    EXPECT_NE(Log().find("Register as Server"), std::string::npos);

    // Either removal undoes everything, the profile included.
    for (const char* removal : {"/unregserver", "-UNREGSERVICE"}) {
        ASSERT_EQ(Run({"/regservice"}), 0);
        Registry::SetString(Hive::CurrentUser, "Software\\Quorvix\\Quorvix\\Actual Status",
                            "Current File", "/tmp/x.opc");
        Registry::SetString(Hive::CurrentUser, "Software\\Quorvix\\Quorvix\\Recent File List",
                            "File1", "/tmp/x.opc");
        ASSERT_EQ(Run({removal}, &err), 0) << removal;
        EXPECT_NE(err.find("Unregistration as service was successfull."), std::string::npos)
            << removal;
        EXPECT_FALSE(std::filesystem::exists(unit)) << removal;
        EXPECT_FALSE(ClassRegistered()) << removal;
        EXPECT_FALSE(Registry::KeyExists(Hive::ClassesRoot, kProgId)) << removal;
        EXPECT_FALSE(Registry::KeyExists(Hive::CurrentUser, "Software\\Quorvix")) << removal;
    }
    std::string log = Log();
    EXPECT_NE(log.find("UnRegister Server"), std::string::npos);
    EXPECT_NE(log.find("UnRegister Service"), std::string::npos);
}

TEST_F(QuorvixProgram, AnotherServiceOfTheSameNameIsLeftAlone) {
    std::filesystem::create_directories(unitFolder);
    std::ofstream(unitFolder / "QuorvixService.service") << "[Unit]\nDescription=Other\n";
    std::string err;
    ASSERT_EQ(Run({"/regservice"}, &err), 0);
    EXPECT_NE(err.find("Error while registration Quorvix as Service"), std::string::npos) << err;
    EXPECT_EQ(Read(unitFolder / "QuorvixService.service"), "[Unit]\nDescription=Other\n");
    ASSERT_EQ(Run({"/unregservice"}, &err), 0);
    EXPECT_EQ(Read(unitFolder / "QuorvixService.service"), "[Unit]\nDescription=Other\n");
}

TEST_F(QuorvixProgram, ServiceServesItsWorkbookAndStopsOnSigterm) {
    UsePort(FreePort());
    ServiceFile(Workbook());
    ListenForNotifications();
    Program service;
    Start(service, {"/service"}, "service.err");
    ASSERT_TRUE(AwaitNotification("READY=1")) << notifications << Log();
    EXPECT_TRUE(Eventually([&] { return ReadTemp() == "42"; })) << ReadTemp();

    // A second instance is refused; a client-started one may run beside it.
    std::string err;
    EXPECT_EQ(Run({"/service"}, &err), 254);
    EXPECT_EQ(Run({}, &err), 254);
    EXPECT_NE(Log().find("Quorvix Instance Exist"), std::string::npos);
    ::unsetenv("NOTIFY_SOCKET");
    Program embedded;
    Start(embedded, {"/embedding"}, "embedded.err");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(embedded.Running());
    ::kill(embedded.pid, SIGINT);
    ASSERT_TRUE(embedded.Wait());
    EXPECT_EQ(embedded.status, 0);

    ::kill(service.pid, SIGTERM);
    ASSERT_TRUE(AwaitNotification("STOPPING=1"));
    ASSERT_TRUE(service.Wait());
    EXPECT_EQ(service.status, 0);
    std::string log = Log();
    const char* lines[] = {"Run as Service",
                           "FileOpen: " ,
                           "StartServiceCtrlDispatcher",
                           "ServiceMain",
                           "ServiceMain->pServerApp->load()",
                           "ServiceMain->reportStatusToSCMgr(SERVICE_RUNNING, 0) [service without window]",
                           "serviceControlHandler - SERVICE_CONTROL_STOP!!!!!!!!!!!",
                           "pServerApp->stop()",
                           "Call_ pServerApp->ExitInstance()",
                           "CallEnd pServerApp->ExitInstance()",
                           "StartServiceCtrlDispatcher: Okay"};
    size_t at = 0;
    for (const char* line : lines) {
        size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        if (found != std::string::npos)
            at = found;
    }
}

TEST_F(QuorvixProgram, ServiceFindsItsWorkbookInOrder) {
    UsePort(FreePort());
    std::string fromFile = Workbook("FromFile.opc");
    std::string fromSetting = Workbook("FromSetting.opc");
    std::string fromProfile = Workbook("FromProfile.opc");
    Registry::SetString(Hive::CurrentUser, "Software\\Quorvix\\Quorvix\\Actual Status",
                        "Current File", fromProfile);
    ListenForNotifications();
    const struct {
        bool serviceFile;
        bool setting;
        std::string expected;
    } cases[] = {{true, true, fromFile}, {false, true, fromSetting}, {false, false, fromProfile}};
    for (const auto& c : cases) {
        ServiceFile(c.serviceFile ? fromFile : "");
        if (c.setting)
            Registry::SetString(Hive::LocalMachine, "software\\Quorvix\\Quorvix\\Settings",
                                "File For Service", fromSetting);
        else
            Registry::DeleteValue(Hive::LocalMachine, "software\\Quorvix\\Quorvix\\Settings",
                                  "File For Service");
        std::filesystem::remove(root.path() / "Logfile.txt");
        // Opening a workbook makes it the profile's last file: put the profile back.
        Registry::SetString(Hive::CurrentUser, "Software\\Quorvix\\Quorvix\\Actual Status",
                            "Current File", fromProfile);
        Program service;
        Start(service, {"/service"}, "service.err");
        ASSERT_TRUE(AwaitNotification("READY=1")) << c.expected << Log();
        ::kill(service.pid, SIGTERM);
        ASSERT_TRUE(service.Wait());
        EXPECT_EQ(service.status, 0);
        EXPECT_NE(Log().find("FileOpen: " + c.expected), std::string::npos) << Log();
    }
}

TEST_F(QuorvixProgram, ServiceThatCannotServeTellsSystemdAndFails) {
    // The XML-DA port is taken.
    int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
    UsePort(ntohs(a.sin_port));
    ServiceFile(Workbook());
    ListenForNotifications();
    Program service;
    Start(service, {"/service"}, "service.err");
    ASSERT_TRUE(service.Wait(60));
    ::close(taken);
    EXPECT_EQ(service.status, 253);
    AwaitNotification("STOPPING=1", 2);
    EXPECT_NE(notifications.find("STATUS=The run could not start"), std::string::npos)
        << notifications;
    EXPECT_EQ(notifications.find("READY=1"), std::string::npos);
    EXPECT_NE(Log().find("The run could not start"), std::string::npos);
}

TEST_F(QuorvixProgram, ServiceWithAWorkbookThatDoesNotLoadFails) {
    UsePort(FreePort());
    auto path = root.path() / "Broken.opc";
    std::ofstream(path) << "<?xml version=\"1.0\"?><QuorvixWorkbook><Device";
    ServiceFile(path.string());
    ListenForNotifications();
    Program service;
    Start(service, {"/service"}, "service.err");
    ASSERT_TRUE(service.Wait(60));
    EXPECT_EQ(service.status, 253);
    AwaitNotification("cannot be opened", 2);
    EXPECT_NE(notifications.find("STATUS=The workbook"), std::string::npos) << notifications;
    EXPECT_EQ(notifications.find("READY=1"), std::string::npos);
}

TEST_F(QuorvixProgram, ClientStartedQuorvixEndsWithItsLastClient) {
    UsePort(FreePort());
    ServiceFile(Workbook());
    Program embedded;
    Start(embedded, {"-Embedding"}, "embedded.err");
    ASSERT_TRUE(Eventually([&] { return ReadTemp() == "42"; })) << Log();
    auto reply = Call(std::string("<Subscribe xmlns=\"") + kNs +
                      "\" ReturnValuesOnReply=\"true\"><Options ReturnItemName=\"true\"/>"
                      "<ItemList><Items ItemName=\"Plc1.Line.Temp\"/></ItemList></Subscribe>");
    ASSERT_NE(reply.Op(), nullptr) << reply.body;
    std::string handle = xt::AttrOf(reply.Op(), "ServerSubHandle");
    ASSERT_FALSE(handle.empty()) << reply.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(embedded.Running());
    Call(std::string("<SubscriptionCancel xmlns=\"") + kNs + "\" ServerSubHandle=\"" + handle +
         "\"/>");
    ASSERT_TRUE(embedded.Wait(30)) << Log();
    EXPECT_EQ(embedded.status, 0);
    EXPECT_NE(Log().find("Run Embedded"), std::string::npos);
}
