// Starts that cannot serve end with exit 253 and their reason on standard error, within one
// bound, instead of reporting running while they serve nothing; SIGHUP stops the service in
// order. The real Quorvix on the scripted fake communication server.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/tests/FakeTarvoServer.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"

namespace fs = std::filesystem;
using testkit::Program;
using testkit::QuorvixProcess;

namespace {

// A listening socket on 127.0.0.1:port, as another program holds it.
int TakePort(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 4) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Another process holds the registry lock in a way the start's check passes (it shares it),
// while every change waits: the start ends after one bound for all its waits, naming the lock,
// and never reports ready.
TEST(OpsStart, ARegistryLockHeldPastTheChecksEndsTheStartWithinOneBound) {
    QuorvixProcess q;
    q.UseFreePort();
    q.ServiceFile(q.FakeWorkbook());
    ASSERT_TRUE(q.ListenForNotifications());
    const int held =
        ::open((q.Root() / "registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_SH), 0);
    Program service;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(q.Start(service, {"/service"}, "service.err"));
    const bool ended = service.Wait(90);
    const double took = SecondsSince(start);
    ::close(held);
    ASSERT_TRUE(ended) << q.Log();
    EXPECT_EQ(service.Status(), 253);
    const std::string err = q.ErrFile("service.err");
    EXPECT_NE(err.find("registry lock"), std::string::npos) << err;
    EXPECT_NE(err.find((q.Root() / "registry.lock").string()), std::string::npos) << err;
    q.AwaitNotification("STOPPING=1", 5);
    EXPECT_EQ(q.Notifications().find("READY=1"), std::string::npos) << q.Notifications();
    // One bound of 10 s for the whole start, with room for a loaded machine: never a wait
    // per access.
    EXPECT_LT(took, 45.0);
    std::printf("the start ended after %.1f s\n", took);
}

// The same lock held while the communication server starts, which waits for it too (as a
// real one does to register itself) and gives up after its own 10 s: Quorvix's wait for that
// server counts against the start's one bound, and the start ends naming the lock, not a
// missing registration (before: the server's 10 s and then Quorvix's own, 22-31 s, blaming
// the CLSID).
TEST(OpsStart, ARegistryLockThatHoldsUpTheCommunicationServerEndsTheStartWithinOneBound) {
    QuorvixProcess q;
    q.UseFreePort();
    q.ServiceFile(q.FakeWorkbook());
    const fs::path starter = q.Root() / "WaitingTarvo.sh";
    std::ofstream(starter) << "#!/bin/sh\n"
                           << "flock -w 10 -x '" << (q.Root() / "registry.lock").string()
                           << "' true || exit 1\n"
                           << "exec '" << testkit::FakeTarvoExecutable() << "' \"$@\"\n";
    fs::permissions(starter, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_TRUE(q.RegisterTarvo(quorvix::test::CLSID_FakeTarvo, starter.string(), "Fake"));
    ASSERT_TRUE(q.ListenForNotifications());
    const int held =
        ::open((q.Root() / "registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_SH), 0);
    Program service;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(q.Start(service, {"/service"}, "service.err"));
    const bool ended = service.Wait(90);
    const double took = SecondsSince(start);
    ::close(held);
    ASSERT_TRUE(ended) << q.Log();
    EXPECT_EQ(service.Status(), 253);
    const std::string err = q.ErrFile("service.err");
    EXPECT_NE(err.find((q.Root() / "registry.lock").string()), std::string::npos) << err;
    EXPECT_EQ(err.find("no communication server is registered"), std::string::npos) << err;
    EXPECT_EQ(q.Notifications().find("READY=1"), std::string::npos) << q.Notifications();
    // One bound of 10 s, with room for a loaded machine; two in turn would be 20 s.
    EXPECT_LT(took, 18.0);
    std::printf("the start ended after %.1f s\n", took);
}

// The lock taken by another process in the middle of the start (here by the communication
// server's start itself, once Quorvix has looked it up): the start serves its workbook in full
// or ends with 253 naming the lock, within one bound, and never reports ready on less.
TEST(OpsStart, ARegistryLockTakenDuringTheStartLeavesItWholeOrEndsIt) {
    QuorvixProcess q;
    const std::uint16_t port = q.UseFreePort();
    q.ServiceFile(q.FakeWorkbook());
    const fs::path holderPid = q.Root() / "holder.pid";
    const fs::path starter = q.Root() / "LockingTarvo.sh";
    std::ofstream(starter) << "#!/bin/sh\n"
                           << "flock -x '" << (q.Root() / "registry.lock").string()
                           << "' sh -c 'echo $$ > \"$0\"; exec sleep 120' '" << holderPid.string()
                           << "' &\n"
                           << "while [ ! -s '" << holderPid.string() << "' ]; do sleep 0.01; done\n"
                           << "exec '" << testkit::FakeTarvoExecutable() << "' \"$@\"\n";
    fs::permissions(starter, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_TRUE(q.RegisterTarvo(quorvix::test::CLSID_FakeTarvo, starter.string(), "Fake"));
    ASSERT_TRUE(q.ListenForNotifications());
    Program service;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(q.Start(service, {"/service"}, "service.err"));
    bool ready = false;
    while (!ready && service.Running() && SecondsSince(start) < 90)
        ready = q.AwaitNotification("READY=1", 1);
    const double took = SecondsSince(start);
    if (ready) {
        // Ready means whole: the device's item reads good.
        road::Client client(port);
        road::ItemValue last;
        EXPECT_TRUE(client.AwaitItem(
            "Plc1.Line.Temp", [](const road::ItemValue& v) { return v.Good(); },
            std::chrono::seconds(30), &last))
            << last.Text();
        std::printf("served in full after %.1f s\n", took);
    } else {
        ASSERT_TRUE(service.Wait(30)) << q.Log();
        EXPECT_EQ(service.Status(), 253);
        EXPECT_NE(q.ErrFile("service.err").find("registry lock"), std::string::npos)
            << q.ErrFile("service.err");
        std::printf("ended with %d after %.1f s\n", service.Status(), took);
    }
    EXPECT_LT(took, 45.0);
    if (const std::string pid = QuorvixProcess::ReadFile(holderPid); !pid.empty())
        ::kill(std::stoi(pid), SIGTERM);
}

// Started by a client with its XML-DA port taken, Quorvix ends as the service does: exit 253
// with the reason on standard error.
TEST(OpsStart, ClientStartedWithItsPortTakenEndsWithTheReason) {
    QuorvixProcess q;
    const std::uint16_t port = q.UseFreePort();
    const int taken = TakePort(port);
    ASSERT_GE(taken, 0);
    q.ServiceFile(q.FakeWorkbook());
    Program embedded;
    ASSERT_TRUE(q.Start(embedded, {"-Embedding"}, "embedded.err"));
    const bool ended = embedded.Wait(60);
    ::close(taken);
    ASSERT_TRUE(ended) << q.Log();
    EXPECT_EQ(embedded.Status(), 253);
    const std::string err = q.ErrFile("embedded.err");
    EXPECT_NE(err.find("XML-DA"), std::string::npos) << err;
    EXPECT_NE(err.find(std::to_string(port)), std::string::npos) << err;
}

// SIGHUP (a closed terminal, "kill -HUP") is the orderly stop: STOPPING=1, the clients told,
// the communication servers shut down, exit 0.
TEST(OpsStart, SighupStopsTheServiceInOrder) {
    QuorvixProcess q;
    q.UseFreePort();
    q.ServiceFile(q.FakeWorkbook());
    ASSERT_TRUE(q.StartService()) << q.ErrFile();
    q.Service().Signal(SIGHUP);
    ASSERT_TRUE(q.Service().Wait(60)) << q.Log();
    EXPECT_EQ(q.Service().Status(), 0);
    EXPECT_TRUE(q.AwaitNotification("STOPPING=1", 5)) << q.Notifications();
    EXPECT_NE(q.Log().find("pServerApp->stop()"), std::string::npos) << q.Log();
    EXPECT_NE(q.Log().find("CallEnd pServerApp->ExitInstance()"), std::string::npos) << q.Log();
}

}  // namespace
