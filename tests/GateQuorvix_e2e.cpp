// Who reaches the real Quorvix service: a default start serves this machine only (a client in
// a network namespace of the test, over a veth pair, gets no connection), its log names where
// XML-DA listens; serving another address needs users, and then credentials over plain HTTP
// from the network are refused; a key file that others may read ends the start with 253; a
// change of the users takes effect while it runs.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "platform/registry/Registry.h"
#include "server/ServerMain.h"
#include "testkit/Certificate.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/WaitFor.h"
#include "testkit/XmlDaClient.h"

namespace {

using platform::Hive;
using platform::Registry;
using quorvix::kXmlDaKey;
using testkit::QuorvixProcess;

const std::string kGetStatus =
    testkit::Envelope("<GetStatus xmlns=\"http://opcfoundation.org/webservices/XMLDA/1.0/\"/>");

// Runs a program to its end with `input` on its standard input: its exit status.
int RunTool(const std::string& program, const std::vector<std::string>& args,
            const std::string& input = {}) {
    platform::ChildOptions o;
    o.program = program;
    o.searchPath = program.find('/') == std::string::npos;
    o.arguments = args;
    o.in = platform::Stream::Pipe;
    o.out = o.err = platform::Stream::Null;
    platform::ChildProcess p;
    if (!p.Start(o))
        return -1;
    if (!input.empty() && ::write(p.Input(), input.data(), input.size()) < 0)
        return -1;
    p.CloseInput();
    return p.Wait(std::chrono::seconds(60)) ? p.Status() : -1;
}

// A network namespace joined to this one by a veth pair: the host's end has HostAddress(),
// the namespace's end another address of the same /30. Removed again at the end.
class Namespace {
public:
    Namespace() {
        const unsigned id = static_cast<unsigned>(::getpid());
        name_ = "qgate" + std::to_string(id);
        hostLink_ = "qg" + std::to_string(id) + "h";
        // A /30 of 198.18.0.0/15, kept for benchmarks of networks: no real network uses it,
        // and tests side by side (other process ids) take other blocks.
        const unsigned base = (id % 16384) * 4;
        const std::string net = "198.18." + std::to_string(base / 256) + ".";
        host_ = net + std::to_string(base % 256 + 1);
        const std::string peer = net + std::to_string(base % 256 + 2);
        const std::string peerLink = "qg" + std::to_string(id) + "n";
        ok_ = RunTool("ip", {"netns", "add", name_}) == 0;
        made_ = ok_;
        ok_ = ok_ &&
              RunTool("ip", {"link", "add", hostLink_, "type", "veth", "peer", "name", peerLink}) ==
                  0 &&
              RunTool("ip", {"link", "set", peerLink, "netns", name_}) == 0 &&
              RunTool("ip", {"addr", "add", host_ + "/30", "dev", hostLink_}) == 0 &&
              RunTool("ip", {"link", "set", hostLink_, "up"}) == 0 &&
              RunTool("ip", {"-n", name_, "addr", "add", peer + "/30", "dev", peerLink}) == 0 &&
              RunTool("ip", {"-n", name_, "link", "set", peerLink, "up"}) == 0 &&
              RunTool("ip", {"-n", name_, "link", "set", "lo", "up"}) == 0;
    }
    ~Namespace() {
        RunTool("ip", {"link", "del", hostLink_});
        if (made_)
            RunTool("ip", {"netns", "del", name_});
    }
    // Whether the namespace reaches the host's address yet: a listener of ours there takes a
    // connection from curl inside (which then reads an empty reply, 52). A new link takes a
    // moment to carry packets.
    bool AwaitReachable() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        std::atomic<bool> done{false};
        std::thread acceptor([&] {
            while (!done) {
                const int c = ::accept(fd, nullptr, nullptr);
                if (c >= 0)
                    ::close(c);
            }
        });
        const std::string url = "http://" + host_ + ":" + std::to_string(ntohs(a.sin_port)) + "/";
        bool reached = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!reached && std::chrono::steady_clock::now() < deadline) {
            int exit = -1;
            testkit::CurlPost(url, "x", {"--connect-timeout", "5"}, &exit, nullptr, Via());
            reached = exit == 52 || exit == 56;
            if (!reached)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        done = true;
        ::shutdown(fd, SHUT_RDWR);
        acceptor.join();
        ::close(fd);
        return reached;
    }
    bool Ok() const { return ok_; }
    const std::string& HostAddress() const { return host_; }
    // curl run inside the namespace.
    std::vector<std::string> Via() const { return {"ip", "netns", "exec", name_}; }

private:
    std::string name_, hostLink_, host_;
    bool ok_ = false, made_ = false;
};

// A Quorvix with a workbook on the fake communication server and a free port; the address
// XML-DA listens on left unset.
struct Service {
    QuorvixProcess q;
    std::uint16_t port = 0;
    Service() {
        port = q.UseFreePort();
        Registry::DeleteValue(Hive::LocalMachine, kXmlDaKey, "ListenAddress");
        q.ServiceFile(q.FakeWorkbook());
    }
};

TEST(GateQuorvix, ADefaultStartServesThisMachineOnly) {
    Namespace ns;
    if (!ns.Ok())
        GTEST_SKIP() << "no network namespace can be made here (needs root and iproute2)";
    ASSERT_TRUE(ns.AwaitReachable());
    Service s;
    ASSERT_TRUE(s.q.StartService()) << s.q.ErrFile();
    const std::string port = std::to_string(s.port);
    EXPECT_NE(s.q.Log().find("XML-DA listens on http://127.0.0.1:" + port +
                             "/DA: anonymous clients may read and write, 0 user(s) (this machine "
                             "only; \"ListenAddress\" opens it"),
              std::string::npos)
        << s.q.Log();
    // From the machine: served. From the namespace to the machine's address there: no
    // connection at all (curl's 7: connection refused).
    EXPECT_EQ(testkit::CurlPost("http://127.0.0.1:" + port + "/DA", kGetStatus, {}).status, 200);
    int exit = 0;
    const auto outside =
        testkit::CurlPost("http://" + ns.HostAddress() + ":" + port + "/DA", kGetStatus,
                          {"--connect-timeout", "10"}, &exit, nullptr, ns.Via());
    EXPECT_EQ(outside.status, 0);
    EXPECT_EQ(exit, 7);
    EXPECT_EQ(s.q.StopService(), 0);
}

// Users on the machine itself: a reader reads the PLC's value, its Write is refused on the item
// and never reaches the communication server; a writer's does; without credentials, 401.
TEST(GateQuorvix, AReaderNeverWritesToThePlc) {
    Service s;
    ASSERT_EQ(RunTool(QUORVIX_USER, {"add", "viewer", "read"}, "v-secret\n"), 0);
    ASSERT_EQ(RunTool(QUORVIX_USER, {"add", "op", "write"}, "op-secret\n"), 0);
    ASSERT_TRUE(s.q.StartService()) << s.q.ErrFile();
    const std::string url = "http://127.0.0.1:" + std::to_string(s.port) + "/DA";
    const std::string ns = "http://opcfoundation.org/webservices/XMLDA/1.0/";
    const std::string read = testkit::Envelope("<Read xmlns=\"" + ns +
                                               "\"><ItemList><Items ItemName=\"Plc1.Line.Temp\"/>"
                                               "</ItemList></Read>");
    auto write = [&](int v) {
        return testkit::Envelope("<Write xmlns=\"" + ns +
                                 "\"><ItemList><Items ItemName=\"Plc1.Line.Temp\"><Value "
                                 "xsi:type=\"xsd:int\">" +
                                 std::to_string(v) + "</Value></Items></ItemList></Write>");
    };
    auto writes = [&] {
        const std::string log = QuorvixProcess::ReadFile(s.q.Root() / "FakeTarvo.log");
        return log.find("\nWrite ") != std::string::npos || log.rfind("Write ", 0) == 0;
    };
    const std::vector<std::string> viewer = {"--user", "viewer:v-secret"};
    EXPECT_TRUE(testkit::WaitFor([&] {
        return testkit::CurlPost(url, read, viewer).body.find(">42</Value>") != std::string::npos;
    })) << "the reader reads the PLC's value";
    EXPECT_EQ(testkit::CurlPost(url, read, {}).status, 401);
    const auto refused = testkit::CurlPost(url, write(7), viewer);
    EXPECT_EQ(refused.status, 200);
    EXPECT_NE(refused.body.find("ResultID=\"E_ACCESS_DENIED\""), std::string::npos) << refused.body;
    const auto written = testkit::CurlPost(url, write(8), {"--user", "op:op-secret"});
    EXPECT_EQ(written.status, 200);
    EXPECT_EQ(written.body.find("ResultID"), std::string::npos) << written.body;
    EXPECT_TRUE(testkit::WaitFor(writes)) << "the writer's Write reaches the server";
    const std::string log = QuorvixProcess::ReadFile(s.q.Root() / "FakeTarvo.log");
    std::size_t count = 0;
    for (std::size_t at = log.find("Write "); at != std::string::npos;
         at = log.find("Write ", at + 1))
        count += at == 0 || log[at - 1] == '\n';
    EXPECT_EQ(count, 1u) << log;
    EXPECT_EQ(s.q.StopService(), 0);
}

// A change of the users reaches the running service within seconds: a removed user and an old
// password are refused from then on, a right taken away no longer writes, and the log says
// that the users changed.
TEST(GateQuorvix, ARevokedUserIsRefusedWithinSeconds) {
    Service s;
    ASSERT_EQ(RunTool(QUORVIX_USER, {"add", "op", "write"}, "op-secret\n"), 0);
    ASSERT_EQ(RunTool(QUORVIX_USER, {"add", "shift", "write"}, "s-secret\n"), 0);
    ASSERT_TRUE(s.q.StartService()) << s.q.ErrFile();
    const std::string url = "http://127.0.0.1:" + std::to_string(s.port) + "/DA";
    auto status = [&](const std::string& user) {
        return testkit::CurlPost(url, kGetStatus, {"--user", user}).status;
    };
    const std::string write = testkit::Envelope(
        "<Write xmlns=\"http://opcfoundation.org/webservices/XMLDA/1.0/\"><ItemList><Items "
        "ItemName=\"Plc1.Line.Temp\"><Value xsi:type=\"xsd:int\">9</Value></Items></ItemList>"
        "</Write>");
    EXPECT_EQ(status("op:op-secret"), 200);
    EXPECT_EQ(status("shift:s-secret"), 200);

    ASSERT_EQ(RunTool(QUORVIX_USER, {"remove", "op"}), 0);
    EXPECT_TRUE(testkit::WaitFor([&] { return status("op:op-secret") == 401; }))
        << "the removed user";
    // A new password and the read right only.
    ASSERT_EQ(RunTool(QUORVIX_USER, {"add", "shift", "read"}, "s-new\n"), 0);
    EXPECT_TRUE(testkit::WaitFor([&] { return status("shift:s-new") == 200; }))
        << "the new password";
    const auto refused = testkit::CurlPost(url, write, {"--user", "shift:s-new"});
    EXPECT_NE(refused.body.find("ResultID=\"E_ACCESS_DENIED\""), std::string::npos) << refused.body;
    EXPECT_EQ(status("shift:s-secret"), 401) << "the old password";
    EXPECT_EQ(s.q.StopService(), 0);
    EXPECT_NE(s.q.Log().find("the users changed"), std::string::npos) << s.q.Log();
}

TEST(GateQuorvix, ServingTheNetworkNeedsUsersAndCredentialsOnlyOverHttps) {
    Namespace ns;
    if (!ns.Ok())
        GTEST_SKIP() << "no network namespace can be made here (needs root and iproute2)";
    ASSERT_TRUE(ns.AwaitReachable());
    Service s;
    Registry::SetString(Hive::LocalMachine, kXmlDaKey, "ListenAddress", ns.HostAddress());
    std::string err;
    EXPECT_EQ(s.q.Run({"/service"}, &err), 253);
    EXPECT_NE(err.find("AnonymousAccess"), std::string::npos) << err;

    // A user (its password on standard input, as an operator types it), then the start serves.
    ASSERT_EQ(RunTool(QUORVIX_USER, {"add", "op", "write"}, "op-secret\n"), 0);
    ASSERT_TRUE(s.q.StartService()) << s.q.ErrFile();
    const std::string url = "http://" + ns.HostAddress() + ":" + std::to_string(s.port) + "/DA";
    EXPECT_NE(s.q.Log().find("XML-DA listens on " + url), std::string::npos) << s.q.Log();
    EXPECT_NE(s.q.Log().find("users log in from this machine only"), std::string::npos);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {"anonymous", {}, 401},
        {"a user over plain HTTP from the network", {"--user", "op:op-secret"}, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int exit = -1;
        EXPECT_EQ(testkit::CurlPost(url, kGetStatus, c.args, &exit, nullptr, ns.Via()).status,
                  c.status);
        EXPECT_EQ(exit, 0);
    }
    EXPECT_EQ(s.q.StopService(), 0);
    EXPECT_EQ(s.q.Log().find("op-secret"), std::string::npos) << "no password in the log";
}

TEST(GateQuorvix, AKeyFileOthersMayReadEndsTheStart) {
    Service s;
    const auto dir = s.q.Root();
    if (!testkit::MakeCertificate(dir, 0644))
        GTEST_SKIP() << "openssl cannot make a certificate";
    Registry::SetString(Hive::LocalMachine, kXmlDaKey, "Certificate", (dir / "cert.pem").string());
    Registry::SetString(Hive::LocalMachine, kXmlDaKey, "PrivateKey", (dir / "key.pem").string());
    std::string err;
    EXPECT_EQ(s.q.Run({"/service"}, &err), 253);
    EXPECT_NE(err.find("is readable or writable by others"), std::string::npos) << err;

    // Mended, the start serves HTTPS and says so.
    ASSERT_EQ(::chmod((dir / "key.pem").c_str(), 0600), 0);
    ASSERT_TRUE(s.q.StartService()) << s.q.ErrFile();
    const std::string url = "https://127.0.0.1:" + std::to_string(s.port) + "/DA";
    EXPECT_NE(s.q.Log().find("XML-DA listens on " + url), std::string::npos) << s.q.Log();
    EXPECT_EQ(testkit::CurlPost(url, kGetStatus, {"--cacert", (dir / "cert.pem").string()}).status,
              200);
    EXPECT_EQ(s.q.StopService(), 0);
}

}  // namespace
