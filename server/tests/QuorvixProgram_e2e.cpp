// The real Quorvix executable in each of its run modes: registration, the service under a
// systemd stand-in (our own NOTIFY_SOCKET), the single-instance guard and the client-started
// run that ends with its last client.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/activation/Activation.h"
#include "platform/com/Guid.h"
#include "platform/registry/Registry.h"
#include "server/ServerMain.h"
#include "server/Service.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/WaitFor.h"
#include "testkit/XmlDaClient.h"

using namespace quorvix;
using namespace testkit;
using platform::Hive;
using platform::Registry;
using testkit::WaitFor;
namespace xt = testkit;

namespace {

// Runs the built executable in its modes and judges it from outside, by exit code, standard error,
// log, unit files, notifications and SOAP replies. A test first lays out port, service file,
// workbook and registry values, since the child reads them while it starts; then it starts the
// child, waits with a deadline and checks. The fixture holds one QuorvixProcess for a whole test,
// while the two table tests at the end build one for each case, because their cases damage the
// root or the registry store.
const char* const kNs = "http://opcfoundation.org/webservices/XMLDA/1.0/";

class QuorvixProgram : public ::testing::Test {
protected:
    int Run(const std::vector<std::string>& args, std::string* err = nullptr) {
        return q.Run(args, err);
    }
    static std::string Read(const std::filesystem::path& path) {
        return QuorvixProcess::ReadFile(path);
    }
    std::string Log() { return q.Log(); }

    // Posts to the port that q holds, so the port must have been set before.
    xt::SoapReply Call(const std::string& operation) {
        return xt::PostSoap(q.Port(), xt::Envelope(operation));
    }
    // The item's value text as a Read returns it; empty when it has none.
    std::string ReadTemp() {
        auto reply = Call(std::string("<Read xmlns=\"") + kNs +
                          "\"><Options ReturnItemName=\"true\"/><ItemList>"
                          "<Items ItemName=\"Plc1.Line.Temp\"/></ItemList></Read>");
        // No operation in the reply counts as no value, so a caller can poll this while the server
        // is still coming up.
        if (!reply.Op())
            return {};
        auto list = xt::Kid(reply.Op(), "RItemList");
        auto items = xt::Kids(list, "Items");
        // The empty test comes first, as items[0] must exist before its Value is looked for.
        if (items.empty() || !xt::Kid(items[0], "Value"))
            return {};
        return xt::Kid(items[0], "Value")->text;
    }
    bool Eventually(const std::function<bool()>& done, int seconds = 30) {
        return WaitFor(done, std::chrono::seconds(seconds));
    }

    // The test framework builds a new fixture for each test, so no root, port or service passes
    // from one to the next. Its destructor stops a service that a failed assertion left running.
    QuorvixProcess q;
};

// Looks from the test's own process at what the child wrote, so call it after the child has ended.
bool ClassRegistered() {
    return Registry::KeyExists(Hive::ClassesRoot, std::string("CLSID\\") + kServerClassId);
}

}  // namespace

// The constructor of QuorvixProcess has removed DISPLAY and WAYLAND_DISPLAY, so this holds on a
// desktop machine too.
TEST_F(QuorvixProgram, WindowModeWithoutDisplaySaysSoAndFails) {
    std::string err;
    EXPECT_EQ(Run({}, &err), kExitNoWindow);
    EXPECT_NE(err.find("no display"), std::string::npos) << err;
    // A switch with a trailing word or blank is no run mode, nor a workbook to open: it says so.
    for (auto args : std::vector<std::vector<std::string>>{{"/service", "now"}, {"/service", ""}}) {
        EXPECT_EQ(Run(args, &err), 2);
        EXPECT_NE(err.find("'/service' must stand alone"), std::string::npos) << err;
    }
    // The log spans all the runs above: none of them got as far as the service mode.
    EXPECT_EQ(Log().find("Run as Service"), std::string::npos) << "a trailing word is no switch";
}

TEST_F(QuorvixProgram, RegistrationModesWriteAndRemoveWhatTheyOwn) {
    auto unit = q.UnitFolder() / "QuorvixService.service";
    std::string err;

    // An ASSERT, since the checks below read the unit file this run has to write.
    ASSERT_EQ(Run({"/RegService"}, &err), 0);
    EXPECT_NE(err.find("Registration as service was successfull."), std::string::npos) << err;
    ASSERT_TRUE(std::filesystem::exists(unit));
    std::string text = Read(unit);
    EXPECT_NE(text.find("Description=Quorvix DA XML-DA Server\n"), std::string::npos);
    // The unit must start the very executable that did the registration, with its path in quotes
    // and the service switch after it.
    EXPECT_NE(text.find(std::string("ExecStart=\"") + QuorvixExecutable() + "\" /service\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("QUORVIX_ROOT=" + q.Root().string()), std::string::npos);
    EXPECT_TRUE(ClassRegistered());
    // The class id is static because the lambda returns its address. A missing registration
    // becomes an empty path and fails the comparison instead of throwing.
    EXPECT_EQ(platform::LocalServerPath(*[] {
                  static platform::CLSID c;
                  platform::CLSIDFromString(kServerClassId, &c);
                  return &c;
              }())
                  .value_or(""),
              QuorvixExecutable());
    // The two program ids form a chain: the version-independent one names the current one, and
    // that one names the class.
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
    // The unit is gone but the class stays, as the server registration replaces the service and
    // keeps the server.
    EXPECT_FALSE(std::filesystem::exists(unit));
    EXPECT_EQ(err.find("Unregistration"), std::string::npos) << err;
    EXPECT_TRUE(ClassRegistered());
    EXPECT_NE(Log().find("Register as Server"), std::string::npos);

    // Either removal undoes everything, the profile included.
    for (const char* removal : {"/unregserver", "-UNREGSERVICE"}) {
        // The round before has removed everything, so each round installs again to have something
        // to undo.
        ASSERT_EQ(Run({"/regservice"}), 0);
        // This value and the next stand for what earlier runs leave in the profile. The check on
        // Software\Quorvix below proves that the whole tree goes, not just these two keys.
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
    // The log has grown over all the runs of this test, so the lines of both removals are in it.
    std::string log = Log();
    EXPECT_NE(log.find("UnRegister Server"), std::string::npos);
    EXPECT_NE(log.find("UnRegister Service"), std::string::npos);
}

TEST_F(QuorvixProgram, AnotherServiceOfTheSameNameIsLeftAlone) {
    std::filesystem::create_directories(q.UnitFolder());
    // A unit with the file name that Quorvix would use but with foreign content. Registration must
    // refuse to overwrite it.
    std::ofstream(q.UnitFolder() / "QuorvixService.service") << "[Unit]\nDescription=Other\n";
    std::string err;
    // A parent gets just the low eight bits of an exit code. A code of -4, for example, arrives as
    // 252, hence the mask.
    ASSERT_EQ(Run({"/regservice"}, &err), kExitRegistrationFailed & 0xFF)
        << "the failure is the exit code too";
    EXPECT_NE(err.find("Error while registration Quorvix as Service"), std::string::npos) << err;
    EXPECT_EQ(Read(q.UnitFolder() / "QuorvixService.service"), "[Unit]\nDescription=Other\n");
    // Removal succeeds although it leaves the foreign unit: there is nothing of its own to delete.
    ASSERT_EQ(Run({"/unregservice"}, &err), 0);
    EXPECT_EQ(Read(q.UnitFolder() / "QuorvixService.service"), "[Unit]\nDescription=Other\n");
}

TEST_F(QuorvixProgram, ServiceServesItsWorkbookAndStopsOnSigterm) {
    q.UseFreePort();
    // FakeWorkbook registers the fake server, scripts its value 42 and returns the path of the
    // workbook, which the service file then names.
    q.ServiceFile(q.FakeWorkbook());
    ASSERT_TRUE(q.StartService()) << q.Notifications() << Log();
    Program& service = q.Service();
    // StartService collects messages up to READY=1, so the status must have come with it or before
    // it to be found here.
    EXPECT_NE(
        q.Notifications().find("STATUS=Running the workbook " + (q.Root() / "Plant.opc").string()),
        std::string::npos)
        << q.Notifications();
    // Ready does not mean that the first value has arrived from the fake server, so the read is
    // repeated until it shows the scripted 42.
    EXPECT_TRUE(Eventually([&] { return ReadTemp() == "42"; })) << ReadTemp();

    // A second instance is refused, saying why. A client-started one is no second instance:
    // it starts beside it, and ends since the service holds its XML-DA port, saying so.
    for (const auto& args : {std::vector<std::string>{"/service"}, std::vector<std::string>{}}) {
        // The second round passes no arguments. That is the window mode, which fails for want of a
        // display in the first test; here the running instance must be the reason given.
        std::string err;
        EXPECT_EQ(Run(args, &err), 254);
        EXPECT_NE(err.find("another instance runs on the data root " + q.Root().string()),
                  std::string::npos)
            << err;
    }
    EXPECT_NE(Log().find("Quorvix Instance Exist"), std::string::npos);
    ::unsetenv("NOTIFY_SOCKET");
    // With NOTIFY_SOCKET taken away, this child cannot mix its messages with those of the service,
    // whose STOPPING=1 is awaited below. The running service has its own copy of the environment
    // and keeps the socket.
    Program embedded;
    q.Start(embedded, {"/embedding"}, "embedded.err");
    ASSERT_TRUE(embedded.Wait(60)) << Log();
    // 253 and not the 254 above: the instance guard let it pass, and the port stopped it.
    EXPECT_EQ(embedded.Status(), 253);
    const std::string err = q.ErrFile("embedded.err");
    EXPECT_NE(err.find("XML-DA"), std::string::npos) << err;
    EXPECT_NE(err.find(std::to_string(q.Port())), std::string::npos) << err;
    EXPECT_TRUE(service.Running()) << "the service serves on";

    // The signal is sent by hand instead of through StopService, so that the stopping message can
    // be awaited before the exit status is collected.
    service.Signal(SIGTERM);
    ASSERT_TRUE(q.AwaitNotification("STOPPING=1"));
    ASSERT_TRUE(service.Wait());
    EXPECT_EQ(service.Status(), 0);
    std::string log = Log();
    // The log must show these steps in this order; other lines may stand between them.
    const char* lines[] = {
        "Run as Service",
        "FileOpen: ",
        "StartServiceCtrlDispatcher",
        "ServiceMain",
        "ServiceMain->pServerApp->load()",
        "ServiceMain->reportStatusToSCMgr(SERVICE_RUNNING, 0) [service without window]",
        "serviceControlHandler - SERVICE_CONTROL_STOP!!!!!!!!!!!",
        "pServerApp->stop()",
        "Call_ pServerApp->ExitInstance()",
        "CallEnd pServerApp->ExitInstance()",
        "StartServiceCtrlDispatcher: Okay"};
    // The next search starts at the line just found, not behind it, so an entry may match within
    // the same text as the one before. After a missing line the position stays, and the later
    // entries are still checked from there.
    size_t at = 0;
    for (const char* line : lines) {
        size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        if (found != std::string::npos)
            at = found;
    }
}

TEST_F(QuorvixProgram, ServiceFindsItsWorkbookInOrder) {
    q.UseFreePort();
    // The three workbooks differ in name alone, so the path in the log is what tells which one was
    // opened. Writing them registers the same fake and script three times, which changes nothing.
    std::string fromFile = q.FakeWorkbook("FromFile.opc");
    std::string fromSetting = q.FakeWorkbook("FromSetting.opc");
    std::string fromProfile = q.FakeWorkbook("FromProfile.opc");
    Registry::SetString(Hive::CurrentUser, "Software\\Quorvix\\Quorvix\\Actual Status",
                        "Current File", fromProfile);
    // Each case takes away the strongest source left: the service file wins over the setting, and
    // the setting over the profile's last file.
    const struct {
        bool serviceFile;
        bool setting;
        std::string expected;
    } cases[] = {{true, true, fromFile}, {false, true, fromSetting}, {false, false, fromProfile}};
    for (const auto& c : cases) {
        q.ServiceFile(c.serviceFile ? fromFile : "");
        if (c.setting)
            Registry::SetString(Hive::LocalMachine, "software\\Quorvix\\Quorvix\\Settings",
                                "File For Service", fromSetting);
        else
            Registry::DeleteValue(Hive::LocalMachine, "software\\Quorvix\\Quorvix\\Settings",
                                  "File For Service");
        // Without the old log, a FileOpen line can come just from this round.
        std::filesystem::remove(q.Root() / "Logfile.txt");
        // Opening a workbook makes it the profile's last file: put the profile back.
        Registry::SetString(Hive::CurrentUser, "Software\\Quorvix\\Quorvix\\Actual Status",
                            "Current File", fromProfile);
        ASSERT_TRUE(q.StartService()) << c.expected << Log();
        // Stopping also reaps the child, which frees the harness to start the service again in the
        // next round.
        EXPECT_EQ(q.StopService(), 0);
        EXPECT_NE(Log().find("FileOpen: " + c.expected), std::string::npos) << Log();
    }
}

TEST_F(QuorvixProgram, ServiceThatCannotServeTellsSystemdAndFails) {
    // The XML-DA port is taken.
    int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0, so the kernel picks a free one. The listening socket stays open until
    // the service has ended, which keeps the port taken for its whole start.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
    q.UsePort(ntohs(a.sin_port));
    q.ServiceFile(q.FakeWorkbook());
    // StartService would wait for a READY=1 that must not come, so the socket is opened and the
    // service started separately.
    ASSERT_TRUE(q.ListenForNotifications());
    Program service;
    q.Start(service, {"/service"}, "service.err");
    ASSERT_TRUE(service.Wait(60));
    ::close(taken);
    EXPECT_EQ(service.Status(), 253);
    // Messages wait in the socket after their sender has ended, and this call moves them into
    // Notifications(). Its result is not checked; the expectations below look at the collected
    // text.
    q.AwaitNotification("STOPPING=1", 2);
    EXPECT_NE(q.Notifications().find("STATUS=The run could not start"), std::string::npos)
        << q.Notifications();
    EXPECT_EQ(q.Notifications().find("READY=1"), std::string::npos);
    EXPECT_NE(Log().find("The run could not start"), std::string::npos);
    // Standard error names the reason.
    EXPECT_NE(q.ErrFile("service.err")
                  .find("XML-DA cannot listen on 127.0.0.1:" + std::to_string(q.Port()) +
                        ": Address already in use"),
              std::string::npos)
        << q.ErrFile("service.err");
}

TEST_F(QuorvixProgram, ServiceWithAWorkbookThatDoesNotLoadFails) {
    q.UseFreePort();
    auto path = q.Root() / "Broken.opc";
    // The text breaks off inside the Device tag, so the file exists and can be read but is not
    // well-formed XML.
    std::ofstream(path) << "<?xml version=\"1.0\"?><QuorvixWorkbook><Device";
    q.ServiceFile(path.string());
    ASSERT_TRUE(q.ListenForNotifications());
    Program service;
    q.Start(service, {"/service"}, "service.err");
    ASSERT_TRUE(service.Wait(60));
    EXPECT_EQ(service.Status(), 253);
    // Collects messages until one gives this reason or two seconds have passed; without it
    // Notifications() would hold nothing to search.
    q.AwaitNotification("cannot be opened", 2);
    EXPECT_NE(q.Notifications().find("STATUS=The workbook"), std::string::npos)
        << q.Notifications();
    EXPECT_EQ(q.Notifications().find("READY=1"), std::string::npos);
}

// A service told to serve a workbook that it cannot open as a regular file and load ends its
// start with 253 and the reason on standard error, before it reports running; it never serves
// another workbook, such as the last one its data root opened.
TEST_F(QuorvixProgram, ServiceOnAWorkbookThatCannotBeOpenedFails) {
    namespace fs = std::filesystem;
    q.UseFreePort();
    // A workbook that would load and serve. A service that fell back to it would report itself
    // ready and log its path, and both are checked against below.
    const std::string other = q.FakeWorkbook("Other.opc");
    const std::string missing = (q.Root() / "Missing.opc").string();
    const std::string folder = (q.Root() / "Folder.opc").string();
    const std::string fifo = (q.Root() / "Fifo.opc").string();
    fs::create_directory(folder);
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A start
    // that tried it would hang and fail the 30 second wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string serviceFile;  // empty: "File For Service" names the workbook
        // The path that standard error must contain, whichever source named it.
        std::string named;
        bool openedBefore;  // the profile's last file is another workbook
        const char* reason;
    } cases[] = {
        {"missing", missing, missing, false, "it does not exist"},
        {"missing, another opened before", missing, missing, true, "it does not exist"},
        {"a folder", folder, folder, true, "it is a folder"},
        {"a FIFO", fifo, fifo, true, "it is no regular file"},
        {"a device", "/dev/null", "/dev/null", true, "it is no regular file"},
        {"missing, named by the setting", "", missing, true, "it does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        q.ServiceFile(c.serviceFile);
        // The registry outlives the round, so the setting is either written or deleted each time;
        // a value left by the case before would change the source under test.
        if (c.serviceFile.empty())
            Registry::SetString(Hive::LocalMachine, "software\\Quorvix\\Quorvix\\Settings",
                                "File For Service", c.named);
        else
            Registry::DeleteValue(Hive::LocalMachine, "software\\Quorvix\\Quorvix\\Settings",
                                  "File For Service");
        // The profile is likewise put into a known state, as a run can change it.
        if (c.openedBefore)
            Registry::SetString(Hive::CurrentUser, "Software\\Quorvix\\Quorvix\\Actual Status",
                                "Current File", other);
        else
            Registry::DeleteValue(Hive::CurrentUser, "Software\\Quorvix\\Quorvix\\Actual Status",
                                  "Current File");
        fs::remove(q.Root() / "Logfile.txt");
        // A new socket in each round drops messages that the round before left unread. The text
        // already collected stays, so the check for READY=1 covers the earlier rounds as well.
        ASSERT_TRUE(q.ListenForNotifications());
        // Local to the round: if an assertion leaves the test, the destructor kills a child that
        // still hangs.
        Program service;
        q.Start(service, {"/service"}, "service.err");
        ASSERT_TRUE(service.Wait(30)) << "the start ends";
        EXPECT_EQ(service.Status(), 253);
        const std::string err = q.ErrFile("service.err");
        EXPECT_NE(err.find(c.named), std::string::npos) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        // Pulls in what the service sent, so that the search for READY=1 has messages to look at.
        q.AwaitNotification("STATUS=", 2);
        EXPECT_EQ(q.Notifications().find("READY=1"), std::string::npos) << q.Notifications();
        EXPECT_EQ(Log().find("FileOpen: " + other), std::string::npos) << Log();
    }
}

// A registry lock that another process holds and never lets go ends the start after a
// bounded wait, logged while it waits, with the reason on standard error.
TEST_F(QuorvixProgram, AHeldRegistryLockEndsTheStartWithItsReason) {
    q.UseFreePort();
    q.ServiceFile(q.FakeWorkbook());
    // The lock belongs to this open file, and the child opens the path anew, so the two conflict
    // although one process started the other. O_CLOEXEC keeps the child from inheriting the
    // descriptor. The harness has finished its own registry writes by now.
    const int held =
        ::open((q.Root() / "registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    Program service;
    q.Start(service, {"/service"}, "service.err");
    // The result is kept so that the lock is released before the assertion, which would leave the
    // test at once on failure.
    const bool ended = service.Wait(60);
    ::close(held);
    ASSERT_TRUE(ended) << "the wait is bounded";
    EXPECT_EQ(service.Status(), 253);
    const std::string err = q.ErrFile("service.err");
    EXPECT_NE(err.find("registry lock"), std::string::npos) << err;
    EXPECT_NE(err.find("is held by another process"), std::string::npos) << err;
    EXPECT_NE(Log().find("Waiting for the registry lock"), std::string::npos) << Log();
}

TEST_F(QuorvixProgram, ClientStartedQuorvixEndsWithItsLastClient) {
    q.UseFreePort();
    q.ServiceFile(q.FakeWorkbook());
    Program embedded;
    // The test passes the switch itself, in place of an activation by a client.
    q.Start(embedded, {"-Embedding"}, "embedded.err");
    // The run must serve reads before anyone has subscribed. The repeated reads also show that a
    // single read coming and going does not end it.
    ASSERT_TRUE(Eventually([&] { return ReadTemp() == "42"; })) << Log();
    auto reply = Call(std::string("<Subscribe xmlns=\"") + kNs +
                      "\" ReturnValuesOnReply=\"true\"><Options ReturnItemName=\"true\"/>"
                      "<ItemList><Items ItemName=\"Plc1.Line.Temp\"/></ItemList></Subscribe>");
    ASSERT_NE(reply.Op(), nullptr) << reply.body;
    // The handle names the subscription in the cancel request below; without it the run could not
    // be brought to its end.
    std::string handle = xt::AttrOf(reply.Op(), "ServerSubHandle");
    ASSERT_FALSE(handle.empty()) << reply.body;
    // A pause, so that the next check sees a run that stays up for its subscriber and not one just
    // about to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(embedded.Running());
    // Cancelling the one subscription takes away the last client. No signal is sent, so the exit
    // with 0 is the program's own decision.
    Call(std::string("<SubscriptionCancel xmlns=\"") + kNs + "\" ServerSubHandle=\"" + handle +
         "\"/>");
    ASSERT_TRUE(embedded.Wait(30)) << Log();
    EXPECT_EQ(embedded.Status(), 0);
    EXPECT_NE(Log().find("Run Embedded"), std::string::npos);
}

// Every way a start can be refused gives its own message and a non-zero code, and a refused
// data root gets nothing written into it.
TEST_F(QuorvixProgram, RefusedStartsSayWhyAndFail) {
    namespace fs = std::filesystem;
    // Giving a folder to another user takes root's rights. This flag decides the preparation, the
    // arguments and the expected status of that case together.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        // Runs after the port is set and before the files are listed, so whatever it creates
        // counts as already there.
        std::function<void(QuorvixProcess&)> prepare;
        std::vector<std::string> args;
        int status;
        const char* says;    // on standard error
        const char* logged;  // in the log; null: the root stays untouched
    };
    // The file is small but its expansion is not: 6000 references to an entity of 10000 characters
    // make 60 million, from some 76 kB on disk. It thus stays far below the file size limit and
    // has to be stopped by the limit on replacements.
    auto entityBomb = [](QuorvixProcess& p) {
        std::string text = "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY e \"" +
                           std::string(10000, 'x') + "\">]><QuorvixWorkbook>";
        for (int k = 0; k < 6000; ++k)
            text += "<!-- -->&e;";
        auto path = p.Root() / "Bomb.opc";
        std::ofstream(path) << text << "</QuorvixWorkbook>";
        p.ServiceFile(path.string());
    };
    const Case cases[] = {
        {"root writable by others",
         [](QuorvixProcess& p) { fs::permissions(p.Root(), fs::perms(0777)); },
         {"/service"},
         253,
         "writable by group or others",
         nullptr},
        {"hive writable by group",
         [](QuorvixProcess& p) {
             // The hive file exists by now, because the constructor and UseFreePort have written
             // machine settings into it.
             fs::permissions(p.Root() / "registry" / "machine.reg", fs::perms(0660));
         },
         {"/regserver"},
         253,
         "machine.reg is writable by group",
         nullptr},
        {"registry of another user",
         [root](QuorvixProcess& p) {
             // Without root's rights nothing is prepared. The case then runs a plain removal that
             // ends with 0, and its message is not looked for.
             if (root) {
                 EXPECT_EQ(::chown((p.Root() / "registry").c_str(), 4242, 4242), 0);
             }
         },
         // Without the right to give a folder away the case cannot be made.
         {root ? "/service" : "/unregserver"},
         root ? 253 : 0,
         "belongs to user 4242",
         nullptr},
        {"damaged hive",
         [](QuorvixProcess& p) {
             // Appended, so the good settings before it stay and one unreadable line is enough to
             // refuse the store.
             std::ofstream(p.Root() / "registry" / "machine.reg", std::ios::app) << "garbage\n";
         },
         {"/service"},
         253,
         "machine.reg",
         "The settings of the registry store cannot be used"},
        {"root that cannot be written",
         [](QuorvixProcess& p) {
             // A folder stands where the lock file belongs, so it cannot be opened for writing.
             // This works for root too, whom file permissions would not stop.
             fs::create_directory(p.Root() / (std::string(kInstanceMutexName) + ".lock"));
         },
         {"/service"},
         253,
         "The data root cannot be written",
         "cannot be written"},
        {"registration that fails",
         [](QuorvixProcess& p) {
             // Replaces the classes hive instead of appending to it. The machine hive stays sound,
             // so the start gets as far as the registration and ends with 252, not 253.
             std::ofstream(p.Root() / "registry" / "classes.reg") << "garbage\n";
         },
         {"/regserver"},
         252,
         "Registration as server failed.",
         "classes.reg"},
        {"service file that is a link",
         [](QuorvixProcess& p) {
             // The link leads to a file that exists, so the refusal comes from the link and not
             // from a missing target.
             fs::create_symlink(p.WriteWorkbook("Other.opc", ""), p.Root() / "ServiceFile.txt");
         },
         {"/service"},
         253,
         "ServiceFile.txt cannot be used",
         "ServiceFile.txt is a symbolic link"},
        {"service file that is a folder",
         [](QuorvixProcess& p) { fs::create_directory(p.Root() / "ServiceFile.txt"); },
         {"/service"},
         253,
         "ServiceFile.txt cannot be used",
         "ServiceFile.txt is no regular file"},
        {"workbook over 64 MiB",
         [](QuorvixProcess& p) {
             auto path = p.Root() / "Huge.opc";
             std::ofstream(path) << "<?xml version=\"1.0\"?>";
             // 65 shifted by 20 is 68157440 bytes, 1 MiB above the limit. The file is extended,
             // not written, so the test needs no buffer of that size.
             fs::resize_file(path, (std::uintmax_t{65} << 20));
             p.ServiceFile(path.string());
         },
         {"/service"},
         253,
         "cannot be opened",
         "too large"},
        {"entity bomb",
         entityBomb,
         {"/service"},
         253,
         "cannot be opened",
         "Entity replacements exceed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A root of its own for each case, since prepare can leave it unusable for the next.
        QuorvixProcess p;
        p.UseFreePort();
        c.prepare(p);
        // Compares paths, not contents: a new log or lock file in a refused root would show up as
        // an extra name.
        auto listing = [&] {
            std::vector<std::string> names;
            for (const auto& e : fs::recursive_directory_iterator(p.Root()))
                if (e.path().filename() != "stderr.txt")  // the test's own
                    names.push_back(e.path().string());
            return names;
        };
        // Must be taken between prepare and the run; earlier, it would blame the child for the
        // files of the case itself.
        const std::vector<std::string> before = listing();
        std::string err;
        const int status = p.Run(c.args, &err);
        // Closes the root again after the case that opened it to everybody, before its log is
        // read.
        fs::permissions(p.Root(), fs::perms(0700));
        EXPECT_EQ(status, c.status) << err << p.Log();
        // Stands for the case that could not be prepared without root's rights: no refusal, so no
        // message to find.
        if (c.status == 0)
            continue;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        // With a log text the root was fit to be written to and the reason must be in the log as
        // well; with null even the log file must not appear.
        if (c.logged) {
            EXPECT_NE(p.Log().find(c.logged), std::string::npos) << p.Log();
        } else {
            EXPECT_EQ(listing(), before) << "nothing is written into a refused root";
        }
    }
}

namespace {

// A value of the registry store that a start cannot use (another type, outside its range, a
// word it does not know, a line that does not read) stops the service with its hive file and
// line, never replaced by its default (a port of its own, the last workbook); --check names the
// same.
TEST(QuorvixSettings, AValueTheStartCannotUseStopsItAndCheckNamesIt) {
    const std::string xmlDa = kXmlDaKey;
    const std::string program = kProgramKey;
    struct Case {
        std::string key, line;
        std::string says;  // after "<hive file>: line N: "
        // The last two cases replace this and the status: a removal that succeeds in spite of the
        // bad value, and a registration that fails with 252.
        std::string start = "/service";
        int status = 253;
    } cases[] = {
        {xmlDa, "\"Port\"=\"8090\"",
         "\"Port\" in [" + xmlDa +
             "] is the text \"8090\", not a DWORD (8090 is written dword:00001f9a)"},
        {xmlDa, "\"Port\"=hex:1f,9a", "\"Port\" in [" + xmlDa + "] is binary (hex:1f,9a), not"},
        {xmlDa, "\"Port\"=dword:0", "\"Port\" in [" + xmlDa + "] is 0, outside its range 1 to"},
        {xmlDa, "\"Port\"=dword:00010000", "\"Port\" in [" + xmlDa + "] is 65536, outside"},
        {xmlDa, "\"Port\"=8090", "unknown value type"},
        {xmlDa, "\"ListenAddress\"=dword:7f000001",
         "\"ListenAddress\" in [" + xmlDa +
             "] is the DWORD 2130706433 (dword:7f000001), not a text"},
        // Named with its line rather than by the endpoint that cannot listen on it.
        {xmlDa, "\"ListenAddress\"=\"quorvix-no-such-host.invalid\"",
         "\"ListenAddress\" in [" + xmlDa +
             "] is \"quorvix-no-such-host.invalid\": it resolves to no address ("},
        {xmlDa, "\"ListenAddress\"=\"192.0.2.1\"",
         "\"ListenAddress\" in [" + xmlDa +
             "] is \"192.0.2.1\": it is no address of this machine ("},
        {xmlDa, "\"HeadTimeout\"=dword:0", "\"HeadTimeout\" in [" + xmlDa + "] is 0, outside"},
        {xmlDa, "\"AnonymousAccess\"=\"wirte\"",
         "\"AnonymousAccess\" in [" + xmlDa + "] is \"wirte\": none, read or write"},
        {xmlDa + "\\Users", "\"ann\"=\"$y$j9T$salt$hash\"",
         "\"ann\" in [" + xmlDa + "\\Users] is no user's entry"},
        {program, "\"CallTimeout\"=dword:0", "\"CallTimeout\" in [" + program + "] is 0, outside"},
        {"SOFTWARE\\Quorvix\\TraceOptions", "\"TraceFileEnable\"=\"1\"",
         "\"TraceFileEnable\" in [SOFTWARE\\Quorvix\\TraceOptions] is the text \"1\", not a DWORD"},
        {program + "\\Settings", "\"File For Service\"=dword:1",
         "\"File For Service\" in [" + program + "\\Settings] is the DWORD 1"},
        // Named, but what was installed is removed all the same.
        {xmlDa, "\"Port\"=dword:0", "\"Port\" in [" + xmlDa + "] is 0, outside its range 1 to",
         "/unregserver", 0},
        {kServiceKey, "\"UnitFolder\"=\"units\"",
         "\"UnitFolder\" in [" + std::string(kServiceKey) + "] is \"units\": an absolute folder",
         "/regservice", 252},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        QuorvixProcess q;
        q.UseFreePort();
        const std::string book = q.WriteWorkbook("Empty.opc", "");
        q.ServiceFile(book);
        // The value stands in the hive once: as the case writes it.
        const std::string name = c.line.substr(1, c.line.find('"', 1) - 1);
        // The name is cut from between the first two quotes: in "Port"="8090" the second stands at
        // 5, so four characters from 1 give Port. Deleting must report success even for a value
        // that was never set, such as HeadTimeout.
        ASSERT_TRUE(Registry::DeleteValue(Hive::LocalMachine, c.key, name));
        const auto hive = q.Root() / "registry" / "machine.reg";
        // Read after the deletion, so that the lines counted are those the new text is appended
        // to.
        const std::string before = QuorvixProcess::ReadFile(hive);
        const auto lines = std::count(before.begin(), before.end(), '\n');
        // Written as raw text, because SetString and SetDword could not produce a line that does
        // not read, such as a bare 8090.
        std::ofstream(hive, std::ios::app) << "[" << c.key << "]\n" << c.line << "\n";
        const std::string expected =
            hive.string() + ": line " + std::to_string(lines + 2) + ": " + c.says;

        std::string err;
        EXPECT_EQ(q.Run({c.start}, &err), c.status) << err;
        EXPECT_NE(err.find(expected), std::string::npos) << expected << "\nin:\n" << err;
        EXPECT_NE(q.Log().find(expected), std::string::npos) << q.Log();
        // No endpoint may have opened: neither a default nor the port chosen earlier takes the
        // place of the refused value.
        EXPECT_EQ(q.Log().find("XML-DA listens on"), std::string::npos) << q.Log();

        // The check ends with 1 for every case, even where the run before it ended with 0. It
        // expects the same line number, so that run must have left the hive's lines in place.
        EXPECT_EQ(q.Run({"--check", book}, &err), 1) << err;
        EXPECT_NE(err.find(expected), std::string::npos) << expected << "\nin:\n" << err;
        // The count shows that the planted line is the single one refused, and that the harness's
        // own settings pass.
        EXPECT_NE(err.find("1 setting refused"), std::string::npos) << err;
    }
}

}  // namespace
