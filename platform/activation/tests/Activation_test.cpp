#include "platform/activation/Activation.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/DataRoot.h"
#include "platform/activation/ActivationServer.h"
#include "platform/activation/Frames.h"
#include "platform/activation/tests/Calc_fixture.h"
#include "platform/log/ProgramLog.h"
#include "platform/loop/MessageLoop.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

using namespace platform;
using namespace platform::test;

namespace {

std::string ReadLog() {
    std::ifstream in(LogFilePath());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ActivationTest : public CalcClientTest {};

}  // namespace

TEST_F(ActivationTest, MultithreadedServerServesCallsAndReleasesOnClose) {
    ActivationServer server(Apartment::MultiThreaded);
    ASSERT_EQ(server.RegisterClassObject(kCalcClass, factory.get()), S_OK);

    struct stat st {};
    ASSERT_EQ(::stat(activation::SocketPath(kCalcClass).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(activation::SocketPath(kCalcClass).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    HRESULT hr;
    ComPtr<ICalc> calc = Create(&hr);
    ASSERT_EQ(hr, S_OK);
    std::int32_t sum = 0;
    EXPECT_EQ(calc->Add(2, 40, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    EXPECT_EQ(calc->Add(2, 40, nullptr), E_POINTER);  // the object answers, across the boundary
    Bstr out;
    Bstr in("Grüße \xF0\x9F\x98\x80");
    EXPECT_EQ(calc->Echo(in.get(), out.Put()), S_OK);
    EXPECT_EQ(out.Utf8(), in.Utf8());
    EXPECT_EQ(calc->Echo(nullptr, out.Put()), S_OK);
    EXPECT_EQ(out.get(), nullptr);  // a null text stays null

    // An exception in the server is a server fault to the caller; the object stays usable.
    EXPECT_EQ(calc->Crash(), RPC_E_SERVERFAULT);
    EXPECT_EQ(calc->Add(1, 2, &sum), S_OK);
    EXPECT_EQ(sum, 3);

    EXPECT_EQ(LiveCalcObjects(), 1);
    calc.Reset();
    EXPECT_TRUE(WaitFor([] { return LiveCalcObjects() == 0; }));
    EXPECT_TRUE(WaitFor([&] { return server.ObjectCount() == 0; }));
}

// A long-running server sees objects come and go: a released object's connection leaves no
// descriptor behind.
TEST_F(ActivationTest, ReleasedConnectionsLeaveNoDescriptorsBehind) {
    ActivationServer server(Apartment::MultiThreaded);
    ASSERT_EQ(server.RegisterClassObject(kCalcClass, factory.get()), S_OK);
    auto openDescriptors = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            ++n;
        return n;
    };
    auto cycle = [&] {
        HRESULT hr;
        ComPtr<ICalc> calc = Create(&hr);
        ASSERT_EQ(hr, S_OK);
        calc.Reset();
        ASSERT_TRUE(WaitFor([&] { return server.ObjectCount() == 0; }));
    };
    cycle();
    const std::size_t before = openDescriptors();
    for (int i = 0; i < 50; ++i)
        cycle();
    EXPECT_LT(openDescriptors(), before + 5);
}

TEST_F(ActivationTest, SingleThreadedServerRevokedWithObjectsLeftEndsCleanly) {
    MessageLoop loop;
    auto server = std::make_unique<ActivationServer>(Apartment::SingleThreaded, &loop);
    ASSERT_EQ(server->RegisterClassObject(kCalcClass, factory.get()), S_OK);
    ComPtr<ICalc> calc;
    std::thread caller([&] {
        calc = Create();  // waits until the loop below runs the creation
        std::int32_t sum = 0;
        if (calc) {
            EXPECT_EQ(calc->Add(1, 1, &sum), S_OK);
        }
        loop.Quit();
    });
    loop.Run();
    caller.join();
    ASSERT_TRUE(calc);
    // The server goes away while the client still holds the object.
    server->RevokeAll();
    EXPECT_EQ(LiveCalcObjects(), 0);
    std::int32_t sum = 0;
    EXPECT_EQ(calc->Add(1, 1, &sum), RPC_S_SERVER_UNAVAILABLE_HR);
    EXPECT_EQ(calc->Add(1, 1, &sum), RPC_S_SERVER_UNAVAILABLE_HR);
}

TEST_F(ActivationTest, PeerOfAnotherUserIsRefused) {
    ActivationServer server(Apartment::MultiThreaded);
    server.SetAllowedPeerUid(::geteuid() + 1);
    ASSERT_EQ(server.RegisterClassObject(kCalcClass, factory.get()), S_OK);
    HRESULT hr;
    EXPECT_FALSE(Create(&hr));
    EXPECT_EQ(hr, E_ACCESSDENIED);
    EXPECT_EQ(LiveCalcObjects(), 0);
    EXPECT_NE(ReadLog().find("refused a connection of user " + std::to_string(::geteuid())),
              std::string::npos);
    server.SetAllowedPeerUid(::geteuid());
    EXPECT_TRUE(Create(&hr));
}

TEST_F(ActivationTest, BadFramesCloseTheConnectionAndTheServerGoesOn) {
    ActivationServer server(Apartment::MultiThreaded);
    ASSERT_EQ(server.RegisterClassObject(kCalcClass, factory.get()), S_OK);
    auto header = [](std::uint32_t len, std::uint32_t kind) {
        std::string s(8, '\0');
        std::memcpy(s.data(), &len, 4);
        std::memcpy(s.data() + 4, &kind, 4);
        return s;
    };
    std::string create = header(20, 1);
    std::uint32_t magic = activation::kMagic;
    create.append(reinterpret_cast<const char*>(&magic), 4);
    create.append(reinterpret_cast<const char*>(&IID_ICalc), 16);
    // Each case is the packets a peer sends; a frame is one packet at these sizes.
    const std::vector<std::string> cases[] = {
        {header(0xFFFFFFF0u, 1)},                               // length past the bound
        {header(1000, 1) + std::string(1000, 'x')},             // a creation request far too big
        {header(0, 9)},                                         // unknown kind
        {header(4, 3) + "abcd"},                                // a call before the creation
        {header(20, 1) + std::string(20, 'x')},                 // creation without the magic
        {header(3, 1) + "abc"},                                 // creation cut short
        {create + header(2, 3) + "ab"},                         // two frames in one packet
        {create, header(2, 3) + "ab"},                          // call without a method number
        {create, header(4, 3) + std::string("\x07\0\0\0", 4)},  // unknown method
        {create, header(8, 3) + std::string("\0\0\0\0\x01\0\0\0", 8)},  // arguments cut short
        {create,
         header(6, 3) + std::string("\x01\0\0\0\x10\0", 6)},  // a text longer than the frame
    };
    for (const auto& packets : cases) {
        int fd = activation::ConnectTo(activation::SocketPath(kCalcClass));
        ASSERT_GE(fd, 0);
        for (const auto& bytes : packets)
            ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(bytes.size()));
        // The server closes: reading ends (after at most a creation answer).
        char buf[256];
        ssize_t n, total = 0;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            total += n;
        EXPECT_LE(n, 0);  // closed (reset when it left our bytes unread)
        EXPECT_LE(total, 12);
        ::close(fd);
    }
    EXPECT_TRUE(WaitFor([] { return LiveCalcObjects() == 0; }));
    std::int32_t sum = 0;
    EXPECT_EQ(Create()->Add(3, 4, &sum), S_OK);
    EXPECT_EQ(sum, 7);
}

TEST_F(ActivationTest, CreationErrors) {
    HRESULT hr;
    EXPECT_FALSE(Create(&hr));
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);

    ComPtr<IUnknown> none;
    EXPECT_EQ(CoCreateInstance(kCalcClass, nullptr, CLSCTX_LOCAL_SERVER, IID{1, 2, 3, {}},
                               none.PutVoid()),
              E_NOINTERFACE);
    EXPECT_EQ(CoCreateInstance(kCalcClass, reinterpret_cast<IUnknown*>(&hr), CLSCTX_ALL, IID_ICalc,
                               none.PutVoid()),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(
        CoCreateInstance(kCalcClass, nullptr, CLSCTX_INPROC_SERVER, IID_ICalc, none.PutVoid()),
        REGDB_E_CLASSNOTREG);

    EXPECT_FALSE(RegisterLocalServer(kCalcClass, "relative/server"));
    ASSERT_TRUE(RegisterLocalServer(kCalcClass, root.path() / "missing-server"));
    EXPECT_EQ(LocalServerPath(kCalcClass), (root.path() / "missing-server").string());
    EXPECT_FALSE(Create(&hr));
    EXPECT_EQ(hr, CO_E_SERVER_EXEC_FAILURE);

    // A server that ends without listening is noticed long before the start time-out.
    ASSERT_TRUE(RegisterLocalServer(kCalcClass, "/bin/true"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Create(&hr));
    EXPECT_EQ(hr, CO_E_SERVER_EXEC_FAILURE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_NE(ReadLog().find("Activation: the server \"/bin/true\" of class " +
                             StringFromCLSID(kCalcClass) + " ended without registering it"),
              std::string::npos);

    ASSERT_TRUE(UnregisterLocalServer(kCalcClass));
    EXPECT_EQ(LocalServerPath(kCalcClass), std::nullopt);
}

TEST_F(ActivationTest, RemoteComputerFailsCleanlyAndLocalNamesWork) {
    ActivationServer server(Apartment::MultiThreaded);
    ASSERT_EQ(server.RegisterClassObject(kCalcClass, factory.get()), S_OK);
    MULTI_QI qi[2];
    qi[0].pIID = &IID_ICalc;
    qi[1].pIID = &IID_IUnknown;
    COSERVERINFO remote{"plant-pc-7"};
    EXPECT_EQ(CoCreateInstanceEx(kCalcClass, nullptr, CLSCTX_REMOTE_SERVER, &remote, 2, qi),
              E_NOT_SUPPORTED);
    EXPECT_EQ(qi[0].pItf, nullptr);
    EXPECT_EQ(qi[0].hr, E_NOT_SUPPORTED);
    EXPECT_EQ(LiveCalcObjects(), 0);

    COSERVERINFO local{"localhost"};
    ASSERT_EQ(CoCreateInstanceEx(kCalcClass, nullptr, CLSCTX_REMOTE_SERVER, &local, 2, qi), S_OK);
    std::int32_t sum = 0;
    EXPECT_EQ(static_cast<ICalc*>(qi[0].pItf)->Add(1, 2, &sum), S_OK);
    EXPECT_EQ(sum, 3);
    qi[0].pItf->Release();
    qi[1].pItf->Release();
}

TEST_F(ActivationTest, OneServerPerClass) {
    ActivationServer first(Apartment::MultiThreaded);
    ASSERT_EQ(first.RegisterClassObject(kCalcClass, factory.get()), S_OK);
    EXPECT_EQ(first.RegisterClassObject(kCalcClass, factory.get()), CO_E_OBJISREG);
    EXPECT_EQ(first.RevokeClassObject(kCalcClass), S_OK);
    EXPECT_EQ(first.RevokeClassObject(kCalcClass), CO_E_OBJNOTREG);
    HRESULT hr;
    EXPECT_FALSE(Create(&hr));
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    ActivationServer second(Apartment::MultiThreaded);
    EXPECT_EQ(second.RegisterClassObject(kCalcClass, factory.get()), S_OK);
    EXPECT_TRUE(Create());
}

// A server that ends after its data root was removed (by the test that made it, say) makes no
// folder anew on its way out.
TEST_F(ActivationTest, AServerEndingAfterItsDataRootWasRemovedMakesNoFolder) {
    const std::filesystem::path root = DataRoot();
    {
        ActivationServer server(Apartment::MultiThreaded);
        ASSERT_EQ(server.RegisterClassObject(kCalcClass, factory.get()), S_OK);
        std::filesystem::remove_all(root);
    }
    EXPECT_FALSE(std::filesystem::exists(root));
}

// A server that ends when idle closes its door first: while a client holds an object or asks
// for one it stays open (a connection that asks for nothing does not keep it); once closed, a
// client is answered that it is stopping, never given an object the end takes away, and finds
// the next server.
TEST_F(ActivationTest, AServerClosingWhenIdleGivesNoObjectItTakesAway) {
    auto ending = std::make_unique<ActivationServer>(Apartment::MultiThreaded);
    ASSERT_EQ(ending->RegisterClassObject(kCalcClass, factory.get()), S_OK);
    ComPtr<ICalc> held = Create();
    ASSERT_TRUE(held);
    EXPECT_FALSE(ending->CloseIfIdle());
    held.Reset();
    const int silent = activation::ConnectTo(activation::SocketPath(kCalcClass));
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(WaitFor([&] { return ending->CloseIfIdle(); }));
    ::close(silent);

    // Asked while the door is closed, until a short start bound has passed.
    SetServerStartTimeout(200);
    HRESULT hr = S_OK;
    EXPECT_FALSE(Create(&hr));
    SetServerStartTimeout(30000);
    EXPECT_EQ(hr, CO_E_SERVER_STOPPING);
    EXPECT_EQ(ending->ObjectCount(), 0u);

    ending.reset();
    ActivationServer next(Apartment::MultiThreaded);
    ASSERT_EQ(next.RegisterClassObject(kCalcClass, factory.get()), S_OK);
    ComPtr<ICalc> calc = Create(&hr);
    ASSERT_EQ(hr, S_OK);
    std::int32_t sum = 0;
    EXPECT_EQ(calc->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
}

TEST(MessageLoop, RunsPostedTasksInOrderOnItsThread) {
    MessageLoop loop;
    loop.Quit(5);  // a quit before the loop runs still ends it
    EXPECT_EQ(loop.Run(), 5);
    std::vector<int> order;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            loop.Post([&order, i] { order.push_back(i); });
        loop.Post([&] { loop.Quit(3); });
    });
    EXPECT_EQ(loop.Run(), 3);
    poster.join();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_TRUE(loop.IsLoopThread());
}
