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

#include <algorithm>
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
#include "testkit/LoginFlood.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RawHttp.h"
#include "testkit/WaitFor.h"
#include "testkit/XmlDaClient.h"

namespace {

using platform::Hive;
using platform::Registry;
using quorvix::kXmlDaKey;
using testkit::QuorvixProcess;

const std::string kGetStatus =
    testkit::Envelope("<GetStatus xmlns=\"http://opcfoundation.org/webservices/XMLDA/1.0/\"/>");

std::string WriteOf(int value) {
    return testkit::Envelope(
        "<Write xmlns=\"http://opcfoundation.org/webservices/XMLDA/1.0/\"><ItemList><Items "
        "ItemName=\"Plc1.Line.Temp\"><Value xsi:type=\"xsd:int\">" +
        std::to_string(value) + "</Value></Items></ItemList></Write>");
}

// The Writes that reached the fake communication server, in the order they came.
std::vector<std::string> WritesOf(const QuorvixProcess& q) {
    const std::string log = QuorvixProcess::ReadFile(q.Root() / "FakeTarvo.log");
    std::vector<std::string> writes;
    for (std::size_t at = log.find("Write "); at != std::string::npos;
         at = log.find("Write ", at + 1))
        if (at == 0 || log[at - 1] == '\n')
            writes.push_back(log.substr(at, log.find('\n', at) - at));
    return writes;
}

// One request on a connection of its own from `from`: the status, 0 when none came.
int RequestFrom(const std::string& from, std::uint16_t port, const std::string& request) {
    const int fd = testkit::ConnectFrom(from, port);
    if (fd < 0)
        return 0;
    int status = 0;
    if (testkit::SendAll(fd, request))
        status = testkit::HttpStatusOf(testkit::ReadUntilClosed(
            fd, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    ::close(fd);
    return status;
}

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

// A key that others may read, or that its group or others may replace (in a folder they may
// write, or behind a link into such a folder), ends the start with 253 and the reason; mended,
// the start serves HTTPS.
TEST(GateQuorvix, AnUnsafeKeyFileEndsTheStart) {
    Service s;
    const auto dir = s.q.Root();
    if (!testkit::MakeCertificate(dir, 0644))
        GTEST_SKIP() << "openssl cannot make a certificate";
    namespace fs = std::filesystem;
    const fs::path shared = dir / "shared", open = dir / "open", own = dir / "own";
    for (const auto& [folder, mode] :
         {std::pair(shared, 0770), std::pair(open, 0777), std::pair(own, 0700)}) {
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(mode)), 0);
    }
    fs::copy_file(dir / "key.pem", shared / "key.pem");
    fs::copy_file(dir / "key.pem", open / "key.pem");
    for (const auto& key : {shared / "key.pem", open / "key.pem"})
        ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
    fs::create_symlink(open / "key.pem", own / "key.pem");
    Registry::SetString(Hive::LocalMachine, kXmlDaKey, "Certificate", (dir / "cert.pem").string());
    struct Case {
        const char* what;
        fs::path key;
        const char* reason;
    };
    const Case cases[] = {
        {"others may read it", dir / "key.pem", "is readable or writable by others"},
        {"in a folder its group may write", shared / "key.pem",
         "that its group or others may write"},
        {"a link into a folder others may write", own / "key.pem",
         "that its group or others may write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Registry::SetString(Hive::LocalMachine, kXmlDaKey, "PrivateKey", c.key.string());
        std::string err;
        EXPECT_EQ(s.q.Run({"/service"}, &err), 253);
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }

    // Mended, the start serves HTTPS and says so.
    Registry::SetString(Hive::LocalMachine, kXmlDaKey, "PrivateKey", (dir / "key.pem").string());
    ASSERT_EQ(::chmod((dir / "key.pem").c_str(), 0600), 0);
    ASSERT_TRUE(s.q.StartService()) << s.q.ErrFile();
    const std::string url = "https://127.0.0.1:" + std::to_string(s.port) + "/DA";
    EXPECT_NE(s.q.Log().find("XML-DA listens on " + url), std::string::npos) << s.q.Log();
    EXPECT_EQ(testkit::CurlPost(url, kGetStatus, {"--cacert", (dir / "cert.pem").string()}).status,
              200);
    EXPECT_EQ(s.q.StopService(), 0);
}

// Signed-in clients of the real service beside a flood of bad logins with made-up names from
// many addresses, which keeps every place those names may wait in taken: a change of other users
// leaves every client let in (its credentials stay remembered), a user who signs in for the first
// time meanwhile gets in at once, and after a restart in the middle of the flood every client,
// all coming back at once, is let in at its first attempt.
TEST(GateQuorvix, NoClientIsShutOutByALoginFloodAcrossAChangeOfUsersOrARestart) {
    Service s;
    ASSERT_EQ(RunTool(QUORVIX_USER, {"add", "op", "write"}, "op-secret\n"), 0);
    ASSERT_EQ(RunTool(QUORVIX_USER, {"add", "viewer", "read"}, "v-secret\n"), 0);
    ASSERT_TRUE(s.q.StartService()) << s.q.ErrFile();
    constexpr int kClients = 40;
    auto attempt = [&](int k, const std::string& credentials) {
        return RequestFrom(
            "127.0.1." + std::to_string(1 + k % 20), s.port,
            testkit::PostRequest(kGetStatus,
                                 "Connection: close\r\n" + testkit::BasicCredentials(credentials)));
    };
    // Every client at once, half of them as each user: the statuses that were not 200.
    auto everyone = [&] {
        std::vector<int> statuses(kClients);
        std::vector<std::thread> clients;
        for (int k = 0; k < kClients; ++k)
            clients.emplace_back(
                [&, k] { statuses[k] = attempt(k, k % 2 ? "op:op-secret" : "viewer:v-secret"); });
        for (auto& t : clients)
            t.join();
        std::string failed;
        for (int k = 0; k < kClients; ++k)
            if (statuses[k] != 200)
                failed += " client " + std::to_string(k) + ": " + std::to_string(statuses[k]);
        return failed;
    };
    EXPECT_EQ(everyone(), "") << "signing in";

    testkit::LoginFlood flood(s.port, 32, std::chrono::seconds(300));
    ASSERT_TRUE(flood.AwaitBusy(50)) << "the flood takes every place of the made-up names";
    EXPECT_EQ(everyone(), "") << "beside the flood";
    ASSERT_EQ(RunTool(QUORVIX_USER, {"add", "newcomer", "read"}, "n-secret\n"), 0);
    ASSERT_TRUE(testkit::WaitFor([&] {
        return s.q.Log().find("3 user(s) from now on") != std::string::npos;
    })) << s.q.Log();
    EXPECT_EQ(everyone(), "") << "after the change of users";
    EXPECT_EQ(attempt(0, "newcomer:n-secret"), 200) << "a first login beside the flood";

    EXPECT_EQ(s.q.StopService(), 0);
    ASSERT_TRUE(s.q.StartService()) << s.q.ErrFile();
    ASSERT_TRUE(flood.AwaitBusy(50)) << "the flood again after the restart";
    EXPECT_EQ(everyone(), "") << "after the restart";
    flood.Stop();
    EXPECT_GT(flood.Refused(), 0);
    EXPECT_EQ(s.q.StopService(), 0);
}

// Requests of a writer whose framing another reader could take otherwise, each with a Write
// pipelined behind it: HTTP/1.0 with a chunked body; trailers that are folded, hold a bare CR or
// carry a Content-Length. And a Write under a header entry that must be understood, its flag
// written with blanks. Each is refused (400 and the connection closed, or the MustUnderstand
// fault) and none of their Writes reaches the communication server; a sound Write does.
TEST(GateQuorvix, FaultyFramingOrAHeaderNotUnderstoodNeverWrites) {
    Service s;
    ASSERT_EQ(RunTool(QUORVIX_USER, {"add", "op", "write"}, "op-secret\n"), 0);
    ASSERT_TRUE(s.q.StartService()) << s.q.ErrFile();
    const std::string credentials = testkit::BasicCredentials("op:op-secret");
    const std::string chunked = [] {
        const std::string body = WriteOf(1);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", body.size());
        return std::string(size) + "\r\n" + body + "\r\n0\r\n";
    }();
    const std::string behind = testkit::PostRequest(WriteOf(2), credentials);
    const std::string head11 =
        "POST /DA HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n" + credentials + "\r\n";
    struct Case {
        const char* what;
        std::string request;
    };
    const Case cases[] = {
        {"chunked in HTTP/1.0", "POST /DA HTTP/1.0\r\nTransfer-Encoding: chunked\r\n" +
                                    credentials + "\r\n" + chunked + "\r\n" + behind},
        {"a folded trailer", head11 + chunked + "X-Sum: 1\r\n 2\r\n\r\n" + behind},
        {"a bare CR in a trailer", head11 + chunked + "X-Sum: 1\rX-More: 2\r\n\r\n" + behind},
        {"a Content-Length in a trailer", head11 + chunked + "Content-Length: " +
                                              std::to_string(behind.size()) + "\r\n\r\n" + behind},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = testkit::ConnectFrom("127.0.0.1", s.port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(testkit::SendAll(fd, c.request));
        bool closed = false;
        const std::string got = testkit::ReadUntilClosed(
            fd, std::chrono::steady_clock::now() + std::chrono::seconds(60), &closed);
        ::close(fd);
        EXPECT_EQ(testkit::HttpStatusOf(got), 400) << got;
        EXPECT_TRUE(closed);
        EXPECT_EQ(got.find("HTTP/1.1 200"), std::string::npos) << got;
    }
    const std::string mustUnderstand =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soap:Header><t:Transaction "
        "xmlns:t=\"urn:example\" soap:mustUnderstand=\" 1 \">5</t:Transaction></soap:Header>"
        "<soap:Body><Write xmlns=\"http://opcfoundation.org/webservices/XMLDA/1.0/\"><ItemList>"
        "<Items ItemName=\"Plc1.Line.Temp\"><Value xsi:type=\"xsd:int\">3</Value></Items>"
        "</ItemList></Write></soap:Body></soap:Envelope>";
    const auto refused = testkit::CurlPost("http://127.0.0.1:" + std::to_string(s.port) + "/DA",
                                           mustUnderstand, {"--user", "op:op-secret"});
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.FaultCode(), "MustUnderstand") << refused.body;

    EXPECT_EQ(RequestFrom("127.0.0.1", s.port,
                          testkit::PostRequest(WriteOf(9), "Connection: close\r\n" + credentials)),
              200);
    EXPECT_TRUE(testkit::WaitFor([&] { return !WritesOf(s.q).empty(); }))
        << "the sound Write reaches the server";
    const auto writes = WritesOf(s.q);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(writes[0].ends_with(":0x9")) << writes[0];
    EXPECT_EQ(s.q.StopService(), 0);
}

}  // namespace
