// Client writes through the device proxy to the scripted fake server: a boolean item hands
// every write over, one after the other; any other item hands over its latest value.

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "platform/opc/OpcResult.h"
#include "platform/opc/Value.h"
#include "server/tests/DeviceFixture.h"
#include "xtarvo/Outcome.h"

using namespace quorvix;
using namespace devicetest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace opc = platform::opc;

namespace {

// The values of the item's handle in the fake's Write lines, in order.
std::vector<std::string> WrittenValues(const std::vector<std::string>& writes, const CVar& item) {
    const std::string handle = std::to_string(item.GetHandle()) + ":";
    std::vector<std::string> values;
    for (const std::string& line : writes)
        for (const std::string& word : Words(line))
            if (word.rfind(handle, 0) == 0)
                values.push_back(word.substr(word.rfind(':') + 1));
    return values;
}

}  // namespace

TEST_F(DeviceTest, ABooleanItemHandsEveryWriteOverInTurnOthersTheirLatest) {
    struct Case {
        const char* address;
        std::vector<double> writes;
        std::vector<std::string> sent;  // the values handed over, pass by pass
    };
    const Case cases[] = {
        {"4:Pulse,rw", {1, 0, 1, 1}, {"0x1", "0x0", "0x1", "0x1"}},
        {"22:Bits:2,rw", {1, 0}, {"[0x1,0x0]", "[0x0,0x0]"}},
        {"8:Word,rw", {5, 6, 7}, {"0x7"}},
        {"9:Long,rw", {1, 0}, {"0x0"}},
    };
    std::vector<CVar*> made;
    for (const Case& c : cases)
        made.push_back(NewItem(std::string("I") + c.address, c.address));
    ASSERT_TRUE(StartAll());
    made[1]->SetValueKind(kVarArray);
    for (std::size_t i = 0; i < made.size(); ++i) {
        for (double w : cases[i].writes) {
            const opc::Value value = made[i]->GetValueKind() == kVarArray
                                         ? opc::Value::RealArray(opc::VT_R8, {w, 0})
                                         : opc::Value::R8(w);
            ASSERT_EQ(made[i]->WriteValue(value), platform::S_OK) << cases[i].address;
        }
    }
    ClearCalls();
    for (int pass = 0; pass < 6; ++pass)
        device.WritePass();
    const std::vector<std::string> writes = Calls("Write ");
    for (std::size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(cases[i].address);
        // Each pass hands over at most one write of an item: the next waits for its answer.
        EXPECT_THAT(WrittenValues(writes, *made[i]), ElementsAreArray(cases[i].sent));
        EXPECT_FALSE(made[i]->HasFlagsB(kVarWriteRequested));
        EXPECT_EQ(made[i]->QueuedWrites(), 0u);
    }
}

// 16 writes wait: the next is refused at once and changes nothing; once one went out, one more
// finds room, and every write taken goes out in turn.
TEST_F(DeviceTest, ABooleanItemRefusesAWriteThatFindsItsQueueFull) {
    CVar* pulse = NewItem("Pulse", "4:Pulse,rw");
    ASSERT_TRUE(StartAll());
    for (std::size_t i = 0; i < CVar::kQueuedWritesMax; ++i)
        ASSERT_EQ(pulse->WriteValue(opc::Value::Bool(i % 2 == 0)), platform::S_OK) << i;
    EXPECT_EQ(pulse->WriteValue(opc::Value::Bool(true)), opc::OPC_E_BUSY);
    EXPECT_FALSE(pulse->SetDesiredFromText("1"));
    EXPECT_EQ(pulse->QueuedWrites(), CVar::kQueuedWritesMax);
    // The last write taken stays the desired value; the refused ones left no trace.
    EXPECT_EQ(pulse->GetValues().desired.number, 0);

    ClearCalls();
    device.WritePass();
    EXPECT_EQ(pulse->QueuedWrites(), CVar::kQueuedWritesMax - 1);
    EXPECT_EQ(pulse->WriteValue(opc::Value::Bool(true)), platform::S_OK);
    for (int pass = 0; pass < 20; ++pass)
        device.WritePass();
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < CVar::kQueuedWritesMax; ++i)
        expected.push_back(i % 2 == 0 ? "0x1" : "0x0");
    expected.push_back("0x1");
    EXPECT_THAT(WrittenValues(Calls("Write "), *pulse), ElementsAreArray(expected));
}

// A boolean write lost with its server may have been carried out: it never goes to the new
// server, its item shows so, and the write made after it goes out and clears that.
TEST_F(DeviceTest, ABooleanWriteLostWithItsServerIsNotSentAgainButTheNextOneGoes) {
    Script({"writehold Pulse"});
    CVar* pulse = NewItem("Pulse", "4:Pulse,rw");
    ASSERT_TRUE(StartAll());
    ASSERT_EQ(pulse->WriteValue(opc::Value::Bool(true)), platform::S_OK);
    ASSERT_EQ(pulse->WriteValue(opc::Value::Bool(false)), platform::S_OK);
    device.WritePass();
    ASSERT_EQ(pulse->GetWritePending(), 1);
    KillServer();
    Script({});
    device.ReadPass();  // a new server
    ASSERT_NE(pulse->GetHandle(), 0);
    EXPECT_EQ(pulse->GetWriteError(), xtarvo::kWriteUnanswered);
    ClearCalls();
    for (int pass = 0; pass < 4; ++pass)
        device.WritePass();
    EXPECT_THAT(WrittenValues(Calls("Write "), *pulse), ElementsAre("0x0"));
    EXPECT_EQ(pulse->GetWriteError(), 0);
}

// Two boolean items naming one address share the server's channel: each write reaches it on
// its own, in the order taken, never two in one call where the later would replace the first.
TEST_F(DeviceTest, BooleanWritesOfTwoItemsOfOneAddressGoInTurn) {
    CVar* a = NewItem("A", "4:Bit,rw");
    CVar* b = NewItem("B", "4:Bit,rw");
    ASSERT_TRUE(StartAll());
    ASSERT_EQ(a->GetHandle(), b->GetHandle());
    ASSERT_EQ(a->WriteValue(opc::Value::Bool(true)), platform::S_OK);
    ASSERT_EQ(b->WriteValue(opc::Value::Bool(false)), platform::S_OK);
    ASSERT_EQ(a->WriteValue(opc::Value::Bool(true)), platform::S_OK);
    ClearCalls();
    for (int pass = 0; pass < 5; ++pass)
        device.WritePass();
    const std::vector<std::string> writes = Calls("Write ");
    EXPECT_THAT(WrittenValues(writes, *a), ElementsAre("0x1", "0x0", "0x1"));
    EXPECT_EQ(writes.size(), 3u);
}

// A boolean item's write that waits for the one before it holds back the writes made after it
// to other items, as any waiting write does: a word written after a bit of it lands after.
TEST_F(DeviceTest, AWaitingBooleanWriteHoldsBackLaterWritesOfOtherItems) {
    CVar* bit = NewItem("Bit", "4:Bit,rw");
    CVar* word = NewItem("Word", "8:Word,rw");
    ASSERT_TRUE(StartAll());
    ASSERT_EQ(bit->WriteValue(opc::Value::Bool(true)), platform::S_OK);
    ASSERT_EQ(bit->WriteValue(opc::Value::Bool(false)), platform::S_OK);
    ASSERT_EQ(word->WriteValue(opc::Value::R8(5)), platform::S_OK);
    ClearCalls();
    for (int pass = 0; pass < 3; ++pass)
        device.WritePass();
    const std::vector<std::string> writes = Calls("Write ");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_THAT(WrittenValues({writes[0]}, *bit), ElementsAre("0x1"));
    EXPECT_TRUE(WrittenValues({writes[0]}, *word).empty());
    EXPECT_THAT(WrittenValues({writes[1]}, *bit), ElementsAre("0x0"));
    EXPECT_THAT(WrittenValues({writes[1]}, *word), ElementsAre("0x5"));
}
