// The framed send and receive of myTcpSocket against a peer on a real socket, the close
// message, and the log file "syslog.log".

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "drivers/vistrel/Vistrel.h"
#include "drivers/vistrel/VistrelWorker.h"
#include "drivers/vistrel/myHostInfo.h"
#include "drivers/vistrel/myLog.h"
#include "drivers/vistrel/mySocket.h"
#include "platform/net/TcpConnection.h"
#include "testkit/DeviceText.h"
#include "testkit/Files.h"
#include "testkit/TempRoot.h"

namespace vistrel {
namespace {

using platform::TcpConnection;
using platform::TcpListener;
using namespace std::chrono_literals;

// A socket under test connected to a peer of the test.
class SocketTest : public ::testing::Test {
protected:
    // Runs once more for each case of the table test, on top of gtest's own call, so it has to
    // replace a finished connection as well as make the first one.
    void SetUp() override {
        // The old socket goes before the log is replaced: it holds a bare pointer to that log and
        // writes its shut-down line there when destroyed.
        socket.reset();
        // Port 0 lets the system choose a free port, which listener.Port() then gives to the
        // client side.
        ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
        log = std::make_unique<myLog>(root.path() / "syslog.log");
        socket = std::make_unique<myTcpSocket>(listener.Port(), log.get());
        // One thread can connect and then accept, because the system completes the connection in
        // the listener's queue before Accept takes it.
        ASSERT_TRUE(socket->connectToServer("127.0.0.1", myHostInfo::kEither));
        peer = listener.Accept(10000);
        ASSERT_TRUE(peer.IsOpen());
        socket->setReceiveTimeout(10000);
    }
    // Everything the peer receives until the socket under test closes.
    std::string PeerReceivesAll() {
        std::string all;
        char buffer[256];
        for (;;) {
            // Both a close and a timeout or error end the loop, so the helper returns whatever has
            // come instead of hanging.
            long n = peer.ReceiveSome(buffer, sizeof buffer, 10000);
            if (n <= 0)
                return all;
            all.append(buffer, static_cast<size_t>(n));
        }
    }
    void PeerSends(const std::string& bytes) {
        ASSERT_EQ(peer.Send(bytes.data(), bytes.size()), bytes.size());
    }

    // Members are destroyed from the last to the first: the socket goes before the log it writes
    // to, and the log before the folder that holds its file.
    testkit::TempRoot root;
    TcpListener listener;
    std::unique_ptr<myLog> log;
    std::unique_ptr<myTcpSocket> socket;
    TcpConnection peer;
};

// A message is six characters of right-aligned length and then the body: "     5hello" gives 5 and
// "hello". The twelve-byte body with a zero byte inside still counts 12, but the text ends at that
// byte. Where the header is no positive number the peer stays open, so the -1 there does not come
// from a close.
TEST_F(SocketTest, ReceivesOneFramedMessage) {
    enum Then { kKeep, kClose, kReset };
    struct Case {
        std::string bytes;
        Then then;
        int result;
        std::string text;
    } cases[] = {
        {"     5hello", kKeep, 5, "hello"},
        {"    12" + std::string("ab\0cdefghijk", 12), kKeep, 12, "ab"},
        {"999999", kClose, -1, ""},  // announced, never sent
        {"   abc", kKeep, -1, ""},
        {"     0", kKeep, -1, ""},
        {"    -5", kKeep, -1, ""},
        {"    10abc", kClose, -1, ""},
        {"   ", kClose, -1, ""},
        {"    10abc", kReset, myTcpSocket::kReset, ""},
    };
    for (const Case& c : cases) {
        // A new connection for each case, so unread bytes or a close of one case cannot reach the
        // next.
        SetUp();
        PeerSends(c.bytes);
        // After an orderly close the bytes already sent still arrive, followed by the end of the
        // stream; CloseHard has to show as a reset, which has its own result.
        if (c.then == kClose)
            peer.Close();
        else if (c.then == kReset)
            peer.CloseHard();
        // Starts non-empty to show that a failed receive clears the text and does not leave the
        // previous message in it.
        std::string text = "old";
        EXPECT_EQ(socket->receiveMessage(text), c.result) << c.bytes;
        EXPECT_EQ(text, c.text) << c.bytes;
    }
}

TEST_F(SocketTest, HeaderAndBodyInPiecesAreReadWhole) {
    std::thread sender([this] {
        // The first three pieces make up the header "     4" (1 + 2 + 3 characters), the last two
        // the body. The sleeps keep them from arriving together.
        for (std::string piece : {" ", "  ", "  4", "qu", "it"}) {
            peer.Send(piece.data(), piece.size());
            std::this_thread::sleep_for(20ms);
        }
    });
    std::string text;
    // EXPECT and not ASSERT: a return before join() would destroy a running std::thread, which
    // terminates the program.
    EXPECT_EQ(socket->receiveMessage(text), 4);
    EXPECT_EQ(text, "quit");
    sender.join();
}

TEST_F(SocketTest, SilentPeerTimesOut) {
    // Replaces the long limit from SetUp. The result is the same -1 as for a bad header; only
    // GetLastError tells a timeout apart.
    socket->setReceiveTimeout(100);
    std::string text;
    EXPECT_EQ(socket->receiveMessage(text), -1);
    EXPECT_EQ(socket->GetLastError(), TcpConnection::kTimedOut);
}

TEST_F(SocketTest, SendsTheHeaderBeforeTheBody) {
    // A null or empty C string sends nothing, whereas an empty std::string is a message of its
    // own: the header "     0", six bytes.
    EXPECT_EQ(socket->sendMessage(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(socket->sendMessage(""), 0);
    EXPECT_EQ(socket->sendMessage(std::string()), 6);
    std::string body =
        "<Vistrel><WRITE>X<_...=..._>5<_..._NEXT_..._>Y<_...=..._>on</WRITE></Vistrel>";
    // The result counts the header too: 6 + 77 = 83.
    EXPECT_EQ(socket->sendMessage(body), 83);
    // A body the header cannot announce is not sent.
    EXPECT_EQ(socket->sendMessage(std::string(myTcpSocket::kMaxBody + 1, 'x')), -1);
    // Closing ends the peer's read. What it got shows that the refused body left not even a header
    // on the wire, and that the socket alone sends no "quit".
    socket.reset();
    EXPECT_EQ(PeerReceivesAll(), "     0    77" + body);
}

TEST_F(SocketTest, ClosingAWorkerSendsExactlyTheCloseMessage) {
    // The fixture's own connection is dropped so that the next one accepted is the worker's.
    socket.reset();
    peer.Close();
    CVistrelWorker worker;
    ASSERT_TRUE(testkit::OpenText(worker, vistrel::ReadVistrelText,
                                  "127.0.0.1," + std::to_string(listener.Port()), false));
    EXPECT_TRUE(worker.IsConnected());
    peer = listener.Accept(10000);
    ASSERT_TRUE(peer.IsOpen());
    EXPECT_TRUE(worker.Disconnect());
    EXPECT_FALSE(worker.IsConnected());
    EXPECT_EQ(PeerReceivesAll(), "     4quit");
}

TEST_F(SocketTest, FailedConnectLeavesTheWorkerInError) {
    // Taken before the close; with the listener gone, a connect to this port is refused.
    const int port = listener.Port();
    listener.Close();
    CVistrelWorker worker;
    EXPECT_FALSE(testkit::OpenText(worker, vistrel::ReadVistrelText,
                                   "127.0.0.1," + std::to_string(port), false));
    EXPECT_FALSE(worker.IsConnected());
    EXPECT_EQ(worker.GetState(), driverkit::CXWorker::kStateError);
    EXPECT_EQ(worker.GetLastError(), -1);
    // An unknown host name fails the same way.
    CVistrelWorker nameless;
    // The top-level name "invalid" is reserved and never resolves.
    EXPECT_FALSE(
        testkit::OpenText(nameless, vistrel::ReadVistrelText, "no-such-host.invalid,2200", false));
    EXPECT_EQ(nameless.GetLastError(), -1);
}

TEST_F(SocketTest, SysLogHeaderAndShutDownLines) {
    std::filesystem::path path = root.path() / "syslog.log";
    // Destroying the socket writes the shut-down line while the log is still open, so the text
    // read next must already have reached the file.
    socket.reset();
    std::string text = testkit::ReadFile(path);
    // "DATE: mm/dd/yy - hh:mm:ss" and the file name right-aligned in 30 characters.
    ASSERT_GE(text.size(), 57u) << text;
    EXPECT_EQ(text.substr(0, 6), "DATE: ");
    EXPECT_EQ(text[8], '/');
    EXPECT_EQ(text[11], '/');
    EXPECT_EQ(text.substr(14, 3), " - ");
    // The name field takes 30 characters, 20 blanks and the 10 of "syslog.log"; with two line ends
    // the header is 25 + 30 + 2 = 57 long.
    EXPECT_EQ(text.substr(25, 32), std::string(20, ' ') + "syslog.log\n\n");
    EXPECT_EQ(text.substr(57), "\nsystem shut down ...successful\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Closing the log adds a second DATE block and the running time, which follows the file name
    // with no line end between them.
    log.reset();
    text = testkit::ReadFile(path);
    EXPECT_NE(text.find("successful\n\nDATE: "), std::string::npos) << text;
    EXPECT_NE(text.find("syslog.log"
                        "Execution time: 0 minutes "),
              std::string::npos)
        << text;
}

TEST(SysLog, ALinkInItsPlaceIsNotFollowed) {
    testkit::TempRoot root;
    std::filesystem::path target = root.path() / "elsewhere.txt";
    { std::ofstream(target) << "keep"; }
    std::filesystem::create_symlink(target, root.path() / "syslog.log");
    {
        // The inner scope ends the log before the target is read, so its closing lines are covered
        // as well as the header and "lost".
        myLog log(root.path() / "syslog.log");
        EXPECT_EQ(log.GetState(), myLog::kQuiet);
        log.Write("lost");
    }
    EXPECT_EQ(testkit::ReadFile(target), "keep");
}

TEST(SysLog, ReplacesAnEarlierFile) {
    testkit::TempRoot root;
    std::filesystem::path path = root.path() / "syslog.log";
    { std::ofstream(path) << std::string(500, 'x'); }
    { myLog log(path); }
    // Overwriting from the start without emptying the file would leave a tail of the old x's.
    EXPECT_EQ(testkit::ReadFile(path).find("xxxx"), std::string::npos);
}

// A host that is not found has an empty address. An unknown type, here 7, finds nothing even for a
// name that resolves.
TEST(HostInfo, LookUps) {
    struct Case {
        const char* host;
        int type;
        bool found;
        const char* address;
    } cases[] = {
        {"127.0.0.1", myHostInfo::kEither, true, "127.0.0.1"},
        {"localhost", myHostInfo::kEither, true, "127.0.0.1"},
        {"localhost", myHostInfo::kByName, true, "127.0.0.1"},
        {"no-such-host.invalid", myHostInfo::kEither, false, ""},
        {"300.1.2.3", myHostInfo::kByAddress, false, ""},
        {"", myHostInfo::kEither, false, ""},
        {"localhost", 7, false, ""},
    };
    for (const Case& c : cases) {
        myHostInfo info(c.host, c.type);
        EXPECT_EQ(info.HasEntry(), c.found) << c.host;
        EXPECT_EQ(info.getHostIPAddress(), c.address) << c.host;
    }
}

}  // namespace
}  // namespace vistrel
