// The AS511, 3964R and MPI/PPI libraries against their simulators as programs on pseudo-terminals,
// the way TarvoSiemens meets them: real time, real descriptors, faults set through the simulators'
// command lines. The byte-level cases run in process on the fake line (AS511_test.cpp,
// RK512_test.cpp, MPI_test.cpp); here the line recovers after each fault.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/siemens/As511.h"
#include "drivers/siemens/Mpi.h"
#include "drivers/siemens/Rk512.h"
#include "platform/registry/Registry.h"
#include "sim/as511/As511SimProcess.h"
#include "sim/rk512/Rk512SimProcess.h"
#include "sim/s7serial/S7SerialSimProcess.h"
#include "sim/s7server/S7TestServerProcess.h"
#include "testkit/TempRoot.h"

using namespace siemens;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The port opens in this file take no device path, so each test starts its simulator, stores the
// pseudo-terminal's path here under COM1, and only then opens. A failed ASSERT in this void helper
// returns from the helper alone; the calling test is marked failed but runs on.
void MapCom1(const std::string& path) {
    ASSERT_TRUE(platform::Registry::SetString(platform::Hive::LocalMachine,
                                              "SOFTWARE\\Quorvix\\Serial", "COM1", path));
}

// One connection lives through the whole table: each round sets a fault, checks the result of a
// read, clears the fault and reads again without reopening. A library that lost step with the line
// would fail in the second read.
TEST(SerialPlcs, As511RecoversFromEachFault) {
    // Declared first, so it is destroyed last, after the simulator and the connection that are
    // used under it.
    testkit::TempRoot root;
    sim::As511SimProcess plc;
    ASSERT_TRUE(plc.Start({"--kind", "3", "--db", "16:64"})) << plc.Error();
    MapCom1(plc.DevicePath());
    As511Connection c;
    ASSERT_EQ(As511Open(c), 1);
    EXPECT_EQ(As511CpuKind(c), 3);
    // 0x10 is DLE, the protocol's control character, so data holding it must come through the
    // framing unchanged. Words are sent high byte first: 0x10 0x10 reads back as 0x1010 and 0xAB
    // 0xCD as 0xABCD.
    ASSERT_TRUE(plc.Set("DB", 16, 0, {0x10, 0x10, 0xAB, 0xCD}));
    struct Case {
        const char* fault;
        std::uint16_t status;
    } cases[] = {{"nakstx 1", kAs511Good},
                 {"nakstx 2", kAs511WrongByte},
                 {"refuse 28", kAs511Refused28},
                 {"refuse 33", kAs511Refused},
                 {"wrong", kAs511WrongByte}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.fault);
        ASSERT_TRUE(plc.Fault(k.fault));
        std::uint16_t words[2] = {};
        EXPECT_EQ(As511ReadDB(c, 16, 0, 2, words), k.status == kAs511Good ? 1 : 0);
        EXPECT_EQ(c.status, k.status);
        ASSERT_TRUE(plc.Fault("none"));
        ASSERT_EQ(As511ReadDB(c, 16, 0, 2, words), 1);
        EXPECT_EQ(words[0], 0x1010);
        EXPECT_EQ(words[1], 0xABCD);
    }
    // The second word puts 0x10 0x03 on the line, which is DLE ETX, the end of a block, unless the
    // DLE is doubled.
    const std::uint16_t write[2] = {0x0102, 0x1003};
    ASSERT_EQ(As511WriteFlags(c, 4, 2, write), 1);
    // Flags are written by word but fetched from the simulator by byte: word 4 starts at byte 4 *
    // 2 = 8, and two words fill 4 bytes.
    EXPECT_EQ(plc.Get("M", 0, 8, 4), (Bytes{0x01, 0x02, 0x10, 0x03}));
    EXPECT_EQ(As511Close(c), 1);
}

TEST(SerialPlcs, Rk512ServesThePartnerAndRecovers) {
    testkit::TempRoot root;
    sim::Rk512SimProcess plc;
    ASSERT_TRUE(plc.Start({"--db", "5:64"})) << plc.Error();
    MapCom1(plc.DevicePath());
    T3964Context c;
    ASSERT_TRUE(T3964Open(c, 0, 19200, 90));
    ASSERT_TRUE(plc.Set("DB", 5, 0, {0x10, 0x10, 0xAB, 0xCD}));
    std::uint16_t words[2] = {};
    // The partner starts a request of its own: it is served first, refused.
    ASSERT_TRUE(plc.Request());
    ASSERT_TRUE(T3964FetchDB(c, 5, 0, 2, words)) << c.status;
    EXPECT_EQ(words[0], 0x1010);
    EXPECT_EQ(plc.Replies(), Bytes{kRk512Refused});
    // Both sides now want the line at once. The fetch must still succeed, and the partner's
    // request must again be answered with one refusal.
    ASSERT_TRUE(plc.Fault("collide"));
    ASSERT_TRUE(T3964FetchDB(c, 5, 0, 2, words));
    EXPECT_EQ(plc.Replies(), Bytes{kRk512Refused});
    struct Case {
        const char* fault;
        std::uint16_t status;
    } cases[] = {{"error 5", k3964ReplyError}, {"wrongcheck", k3964Timeout}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.fault);
        ASSERT_TRUE(plc.Fault(k.fault));
        EXPECT_FALSE(T3964FetchDB(c, 5, 0, 2, words));
        EXPECT_EQ(c.status, k.status);
        ASSERT_TRUE(plc.Fault("none"));
        ASSERT_TRUE(T3964FetchDB(c, 5, 0, 2, words));
        EXPECT_EQ(words[1], 0xABCD);
    }
    const std::uint16_t write[2] = {0x0102, 0x1003};
    ASSERT_TRUE(T3964SendFlags(c, 4, 2, write));
    EXPECT_EQ(plc.Get("M", 0, 8, 4), (Bytes{0x01, 0x02, 0x10, 0x03}));
    EXPECT_TRUE(T3964Close(c));
}

// The stand-in as adapter and as PPI station, snap7's server behind it.
TEST(SerialPlcs, S7OverMpiAndPpiRecovers) {
    if (!sim::S7TestServerProcess::Available())
        GTEST_SKIP() << "no snap7";
    testkit::TempRoot root;
    sim::S7TestServerProcess server;
    ASSERT_TRUE(server.Start({"--address", "127.0.0.34", "--port", "0", "--db", "1:512"}))
        << server.Error();
    // Port 0 lets the system choose a free port, so the real number is known only after Start and
    // must be asked from the server.
    std::string behind = server.Address() + ":" + std::to_string(server.Port());
    struct Case {
        const char* mode;
        std::vector<const char*> faults;
    } cases[] = {{"mpi", {"nak 3", "wrongcheck", "silent"}}, {"ppi", {"e5", "silent"}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.mode);
        // Each mode gets a new adapter and a new connection, so COM1 has to be mapped again before
        // the open.
        sim::S7SerialSimProcess adapter;
        ASSERT_TRUE(adapter.Start(k.mode, behind)) << adapter.Error();
        MapCom1(adapter.DevicePath());
        bool ppi = std::string(k.mode) == "ppi";
        MpiConnection c;
        ASSERT_EQ(ppi ? PpiOpen(c, 0, 2, 0, 19200) : MpiOpen(c, 0, 2, 0, 19200, 0), 1);
        ASSERT_TRUE(server.Set("DB", 1, 0, {0x10, 0x10, 0xAB, 0xCD}));
        std::uint16_t words[2] = {};
        ASSERT_EQ(MpiReadDB(c, 1, 0, 2, words), 1) << c.status;
        EXPECT_EQ(words[0], 0x1010);
        EXPECT_EQ(words[1], 0xABCD);
        for (const char* fault : k.faults) {
            SCOPED_TRACE(fault);
            ASSERT_TRUE(adapter.Fault(fault));
            EXPECT_EQ(MpiReadDB(c, 1, 0, 2, words), 0);
            // Only failure is required here, not a particular status, since one check covers all
            // the faults of both modes.
            EXPECT_NE(c.status, kMpiGood);
            ASSERT_TRUE(adapter.Fault("none"));
            // Clears the value left by the earlier good read, so that 0xABCD below can only come
            // from the new one.
            words[1] = 0;
            ASSERT_EQ(MpiReadDB(c, 1, 0, 2, words), 1) << c.status;
            EXPECT_EQ(words[1], 0xABCD);
        }
        const std::uint16_t write[2] = {0x0102, 0x1003};
        ASSERT_EQ(MpiWriteDB(c, 1, 100, 2, write), 1) << c.status;
        // Word 100 of the block is byte 200, hence the doubled offset.
        EXPECT_EQ(server.Get("DB", 1, 200, 4), (Bytes{0x01, 0x02, 0x10, 0x03}));
        EXPECT_EQ(MpiClose(c), 1);
    }
}

}  // namespace
