// The XML-DA gate against curl as an outside client over real sockets: HTTPS with a
// certificate made here by openssl, users with read or write rights, plain HTTP on the HTTPS
// port, TLS below 1.2, a key file that others may read, and failed logins from many IPv6
// addresses.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/opc/HttpAccess.h"
#include "platform/opc/HttpEndpoint.h"
#include "platform/opc/tests/TestBinding.h"
#include "platform/process/ChildProcess.h"
#include "testkit/Certificate.h"
#include "testkit/Paths.h"
#include "testkit/TempRoot.h"
#include "testkit/XmlDaClient.h"

namespace {

using platform::opc::Right;
using platform::opc::test::TestBinding;
namespace fs = std::filesystem;

const std::string kNs = "http://opcfoundation.org/webservices/XMLDA/1.0/";

const std::string kRead =
    testkit::Envelope("<Read xmlns=\"" + kNs +
                      "\"><ItemList><Items ItemName=\"Plc1.Group1.Setpoint\"/></ItemList></Read>");

std::string WriteOf(int value) {
    return testkit::Envelope("<Write xmlns=\"" + kNs +
                             "\" ReturnValuesOnReply=\"false\"><ItemList><Items "
                             "ItemName=\"Plc1.Group1.Setpoint\"><Value xsi:type=\"xsd:int\">" +
                             std::to_string(value) + "</Value></Items></ItemList></Write>");
}

// The result code of the first item of a reply ("" when it has none).
std::string ItemResult(const testkit::SoapReply& r) {
    const auto* items = testkit::Kid(testkit::Kid(r.Op(), "RItemList"), "Items");
    return testkit::AttrOf(items, "ResultID");
}

class XmlDaGate : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testkit::MakeCertificate(root.path()))
            GTEST_SKIP() << "openssl cannot make a certificate";
        access.users = {{"reader", platform::opc::HashPassword("r-secret"), Right::Read},
                        {"writer", platform::opc::HashPassword("w-secret"), Right::Write}};
        access.anonymous = Right::None;
        access.certificateFile = (root.path() / "cert.pem").string();
        access.keyFile = (root.path() / "key.pem").string();
    }
    testkit::TempRoot root;
    platform::opc::HttpAccess access;
};

// Over HTTPS: no credentials or wrong ones get 401, a reader reads and its Write is refused
// per item with nothing written, a writer writes; plain HTTP and TLS 1.1 on that port get no
// HTTP answer at all.
TEST_F(XmlDaGate, CurlOverHttpsWithUsers) {
    TestBinding binding;
    binding.entry.SetAccess(access);
    ASSERT_EQ(binding.entry.Start(0, "127.0.0.1"), platform::S_OK) << binding.entry.StartError();
    const std::string port = std::to_string(binding.entry.BoundPort());
    const std::string https = "https://127.0.0.1:" + port + "/DA";
    const std::vector<std::string> ca = {"--cacert", access.certificateFile};
    auto tag = binding.workbook->FindItem("Plc1.Group1.Setpoint");
    ASSERT_TRUE(tag);

    struct Case {
        const char* what;
        std::string user;  // NAME:PASSWORD, empty for none
        std::string envelope;
        int status;
        std::string itemResult;
        int writes;  // writes that reached the item after the call
    };
    const Case cases[] = {
        {"anonymous", "", kRead, 401, "", 0},
        {"a wrong password", "someone:nope", kRead, 401, "", 0},
        {"a reader reads", "reader:r-secret", kRead, 200, "", 0},
        {"a reader writes", "reader:r-secret", WriteOf(4711), 200, "E_ACCESS_DENIED", 0},
        {"a writer writes", "writer:w-secret", WriteOf(4712), 200, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = ca;
        if (!c.user.empty()) {
            args.push_back("--user");
            args.push_back(c.user);
        }
        int exit = -1;
        std::string headers;
        const auto reply = testkit::CurlPost(https, c.envelope, args, &exit, &headers);
        EXPECT_EQ(exit, 0);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (c.status == 200) {
            EXPECT_EQ(ItemResult(reply), c.itemResult) << reply.body;
        }
        EXPECT_EQ(tag->Writes(), c.writes);
    }
    EXPECT_EQ(tag->LastWritten().GetInt(), 4712);

    // The WSDL fetched over HTTPS names the HTTPS address: a client that follows it never
    // sends its credentials in the clear.
    const auto wsdl =
        testkit::CurlPost(https, "wsdl", {"--cacert", access.certificateFile, "--get"});
    EXPECT_EQ(wsdl.status, 200);
    EXPECT_NE(wsdl.body.find("location=\"https://127.0.0.1:" + port + "/DA\""), std::string::npos)
        << wsdl.body;

    // Plain HTTP and an old TLS on the HTTPS port: no HTTP answer.
    int exit = 0;
    auto plain = testkit::CurlPost("http://127.0.0.1:" + port + "/DA", kRead,
                                   {"--user", "writer:w-secret"}, &exit);
    EXPECT_EQ(plain.status, 0);
    EXPECT_NE(exit, 0);
    auto old = testkit::CurlPost(
        https, kRead,
        {"--cacert", access.certificateFile, "--tls-max", "1.1", "--user", "reader:r-secret"},
        &exit);
    EXPECT_EQ(old.status, 0);
    EXPECT_NE(exit, 0);
}

// zeep, from a WSDL of the operations it calls: a reader reads and its Write is refused per
// item, a writer writes, a wrong password gets 401.
TEST_F(XmlDaGate, ZeepOverHttpsWithUsers) {
    if (::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/python3";
    TestBinding binding;
    binding.entry.SetAccess(access);
    ASSERT_EQ(binding.entry.Start(0, "127.0.0.1"), platform::S_OK) << binding.entry.StartError();
    const std::string url =
        "https://127.0.0.1:" + std::to_string(binding.entry.BoundPort()) + "/DA";
    const fs::path tests = testkit::SourceDir() / "platform/opc/tests";
    auto zeep = [&](const std::string& user, const std::string& password,
                    std::vector<std::string> call) {
        platform::ChildOptions o;
        o.program = "/usr/bin/python3";
        o.arguments = {(tests / "xmlda_zeep.py").string(),
                       (tests / "xmlda_zeep.wsdl").string(),
                       url,
                       access.certificateFile,
                       user,
                       password};
        o.arguments.insert(o.arguments.end(), call.begin(), call.end());
        o.in = platform::Stream::Null;
        o.out = platform::Stream::File;
        o.outFile = root.path() / "zeep.out";
        o.err = platform::Stream::Output;
        platform::ChildProcess p;
        if (!p.Start(o) || !p.Wait(std::chrono::seconds(120)))
            return std::string("did not run");
        std::ifstream in(o.outFile);
        std::stringstream text;
        text << in.rdbuf();
        return p.Status() == 0 ? text.str()
                               : "exit " + std::to_string(p.Status()) + ": " + text.str();
    };
    const std::string probe = zeep("reader", "r-secret", {"read", "Plc1.Group1.Setpoint"});
    if (probe.find("No module named 'zeep'") != std::string::npos)
        GTEST_SKIP() << "python3-zeep is not installed";
    EXPECT_EQ(probe, "ITEM OK 10\n");
    EXPECT_EQ(zeep("reader", "r-secret", {"write", "Plc1.Group1.Setpoint", "4711"}),
              "ITEM E_ACCESS_DENIED -\n");
    EXPECT_EQ(zeep("writer", "w-secret", {"write", "Plc1.Group1.Setpoint", "4712"}), "ITEM OK -\n");
    EXPECT_EQ(zeep("reader", "r-secret", {"read", "Plc1.Group1.Setpoint"}), "ITEM OK 4712\n");
    EXPECT_EQ(zeep("someone", "nope", {"read", "Plc1.Group1.Setpoint"}), "HTTP 401\n");
}

// A key file that others may read, or that its group or others may write or replace, or a
// certificate without its key, stops the start with the reason.
TEST_F(XmlDaGate, AnUnsafeKeyStopsTheStart) {
    struct Case {
        const char* what;
        mode_t keyMode;
        bool withKey;
        const char* reason;
        mode_t folderMode;
        uid_t folderOwner = ::geteuid();
    };
    const Case cases[] = {
        {"key readable by others", 0644, true, "readable or writable by others", 0700},
        {"key writable by others", 0602, true, "readable or writable by others", 0700},
        {"key writable by its group", 0660, true, "writable by its group", 0700},
        {"key in a folder others may write", 0600, true, "that its group or others may write",
         01777},
        {"key in a folder its group may write", 0600, true, "that its group or others may write",
         0770},
        {"key in a folder another user owns", 0600, true, "or another user owns", 0700, 4242},
        {"no key", 0600, false, "needs both", 0700},
        {"a sound key", 0640, true, nullptr, 0750},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chmod(access.keyFile.c_str(), c.keyMode), 0);
        ASSERT_EQ(::chmod(root.path().c_str(), c.folderMode), 0);
        if (::chown(root.path().c_str(), c.folderOwner, static_cast<gid_t>(-1)) != 0) {
            ASSERT_NE(c.folderOwner, ::geteuid());
            continue;  // only root gives a folder to another user
        }
        platform::opc::HttpAccess a = access;
        if (!c.withKey)
            a.keyFile.clear();
        TestBinding binding;
        binding.entry.SetAccess(a);
        const auto hr = binding.entry.Start(0, "127.0.0.1");
        if (c.reason) {
            EXPECT_NE(hr, platform::S_OK);
            EXPECT_NE(binding.entry.StartError().find(c.reason), std::string::npos)
                << binding.entry.StartError();
        } else {
            EXPECT_EQ(hr, platform::S_OK) << binding.entry.StartError();
        }
    }
    ASSERT_EQ(::chown(root.path().c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);

    // A sound folder of its own under one that others may change, as named or through a link:
    // they may put another folder in its place.
    const std::filesystem::path inner = root.path() / "inner", linked = root.path() / "linked";
    ASSERT_TRUE(std::filesystem::create_directory(inner));
    ASSERT_EQ(::chmod(inner.c_str(), 0700), 0);
    std::filesystem::copy_file(access.keyFile, inner / "key.pem");
    ASSERT_EQ(::chmod((inner / "key.pem").c_str(), 0600), 0);
    std::filesystem::create_directory_symlink(inner, linked);
    const struct Above {
        const char* what;
        std::filesystem::path key;
        mode_t mode;
        bool refused;
    } above[] = {
        {"its group may write the folder above", inner / "key.pem", 0770, true},
        {"the same through a link", linked / "key.pem", 0770, true},
        {"a sound folder above", inner / "key.pem", 0700, false},
        {"a sound folder above, through a link", linked / "key.pem", 0700, false},
    };
    for (const Above& c : above) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chmod(root.path().c_str(), c.mode), 0);
        platform::opc::HttpAccess a = access;
        a.keyFile = c.key.string();
        TestBinding binding;
        binding.entry.SetAccess(a);
        const auto hr = binding.entry.Start(0, "127.0.0.1");
        if (c.refused) {
            EXPECT_NE(hr, platform::S_OK);
            EXPECT_NE(binding.entry.StartError().find("(" + root.path().string() + ")"),
                      std::string::npos)
                << binding.entry.StartError();
        } else {
            EXPECT_EQ(hr, platform::S_OK) << binding.entry.StartError();
        }
    }
    ASSERT_EQ(::chmod(root.path().c_str(), 0700), 0);
}

// Runs ip(8) with the arguments, in the network namespace of the calling thread.
bool Ip(const std::vector<std::string>& args) {
    platform::ChildOptions o;
    o.program = "ip";
    o.searchPath = true;
    o.arguments = args;
    o.in = o.out = o.err = platform::Stream::Null;
    platform::ChildProcess p;
    return p.Start(o) && p.Wait(std::chrono::seconds(30)) && p.Status() == 0;
}

// Whoever holds an IPv6 /64 holds all of its addresses: failed logins pace a name from the whole
// /64, as from one client. Failures from three addresses of one /64 are one client's (one report
// line naming the /64, the rest paced into it); another /64 is another client. Over HTTPS with
// curl, in a network namespace of the test's own thread whose loopback carries addresses of two
// /64s.
TEST(XmlDaGateIPv6, FailedLoginsPaceAClientOnItsSlash64) {
    testkit::TempRoot root;
    if (!testkit::MakeCertificate(root.path()))
        GTEST_SKIP() << "openssl cannot make a certificate";
    std::mutex reportMutex;
    std::vector<std::string> reports;
    std::string skip;
    // The namespace is the thread's alone: the endpoint's sockets and curl, started from it, live
    // there; it goes with the thread and its sockets.
    std::thread inside([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            skip = "no network namespace of its own here (needs root)";
            return;
        }
        bool ok = Ip({"link", "set", "lo", "up"});
        for (const char* a : {"fd00:64::1", "fd00:64::a", "fd00:64::b", "fd00:64::c", "fd00:65::a"})
            ok = ok && Ip({"-6", "addr", "add", std::string(a) + "/128", "dev", "lo", "nodad"});
        if (!ok) {
            skip = "ip(8) cannot give the namespace IPv6 addresses";
            return;
        }
        platform::opc::HttpAccess access;
        access.users = {{"writer", platform::opc::HashPassword("w-secret"), Right::Write}};
        access.anonymous = Right::None;
        access.certificateFile = (root.path() / "cert.pem").string();
        access.keyFile = (root.path() / "key.pem").string();
        access.report = [&](const std::string& line) {
            std::lock_guard lock(reportMutex);
            reports.push_back(line);
        };
        platform::opc::HttpEndpoint endpoint;
        endpoint.SetAccess(access);
        std::string error;
        ASSERT_TRUE(endpoint.Start(
            "fd00:64::1", 0, "/DA", platform::opc::HttpLimits{},
            [](const std::string&, std::string& response, Right) {
                response = "<ok/>";
                return 200;
            },
            [](int&) { return std::string(); }, error))
            << error;
        const std::string port = std::to_string(endpoint.Port());
        auto login = [&](const char* from, const std::string& credentials) {
            return testkit::CurlPost("https://localhost:" + port + "/DA", "<r/>",
                                     {"--cacert", access.certificateFile, "--resolve",
                                      "localhost:" + port + ":[fd00:64::1]", "--interface", from,
                                      "--user", credentials})
                .status;
        };
        ASSERT_EQ(login("fd00:64::a", "writer:w-secret"), 200);
        for (const char* from : {"fd00:64::a", "fd00:64::b", "fd00:64::c", "fd00:65::a"})
            EXPECT_EQ(login(from, "writer:guess"), 401) << from;
    });
    inside.join();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    std::lock_guard lock(reportMutex);
    ASSERT_EQ(reports.size(), 2u) << ::testing::PrintToString(reports);
    EXPECT_NE(reports[0].find("from fd00:64::/64,"), std::string::npos) << reports[0];
    EXPECT_NE(reports[1].find("from fd00:65::/64,"), std::string::npos) << reports[1];
}

}  // namespace
