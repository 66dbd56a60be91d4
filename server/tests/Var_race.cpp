#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/opc/Entry.h"
#include "server/Var.h"
#include "server/tests/ItemFixture.h"
#include "xtarvo/XTarvo.h"

using namespace quorvix;
namespace opc = platform::opc;

using ItemRace = itemtest::ItemTest;

// The cycle thread replaces an item's text and array while toolkit threads read them: every
// read sees one whole value, never a torn or freed one.
TEST_F(ItemRace, ValuesUpdatedWhileClientsRead) {
    CVar* text = NewItem("T", "TEXT1");
    CVar* array = NewItem("A", "WORDS1");
    text->Start();
    array->Start();
    text->SetState(3);
    array->SetState(3);
    auto textTag = std::static_pointer_cast<opc::Tag>(text->shared_from_this());
    auto arrayTag = std::static_pointer_cast<opc::Tag>(array->shared_from_this());
    opc::Entry entry;

    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread cycle([&] {
        for (int i = 0; !stop; ++i) {
            const int n = i % 7 + 1;
            text->SetCurrentText(std::string(n * 10, static_cast<char>('a' + n)));
            array->SetCurrentArray(std::vector<double>(n * 4, n));
            text->SetStatus(i % 2 ? -45 : 0);
            array->SetState(i % 3 + 1);
        }
    });
    auto reader = [&] {
        for (int round = 0; round < 2000; ++round) {
            opc::ValueQT out;
            if (entry.ReadTag(textTag, opc::VT_EMPTY, out) == opc::S_OK && !out.value.IsEmpty()) {
                const std::string& s = out.value.GetString();
                ASSERT_EQ(s.size() % 10, 0u);
                for (char c : s)
                    ASSERT_EQ(c, s[0]);
            }
            if (entry.ReadTag(arrayTag, opc::VT_EMPTY, out) == opc::S_OK && !out.value.IsEmpty()) {
                const std::size_t n = out.value.Size();
                ASSERT_EQ(n % 4, 0u);
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_EQ(out.value.Element(i).GetUInt(), n / 4);
            }
            std::string shown;
            array->FormatValue(shown);
            text->GetStatusText(shown, true);
            ++rounds;
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back(reader);
    for (auto& r : readers)
        r.join();
    stop = true;
    cycle.join();
    EXPECT_EQ(rounds.load(), 6000);
}

// Client writes hand over through the marks: whoever takes the write-requested mark finds the
// desired value of that write (or a later one) in place.
TEST_F(ItemRace, ClientWritesMeetTheWritePass) {
    CVar* v = NewItem("W", "MD4");
    v->Start();
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    std::thread pass([&] {
        // After the clients the last write's mark is still there to take.
        while (!stop || v->HasFlagsB(kVarWriteRequested)) {
            if (v->HasFlagsB(kVarWriteRequested)) {
                v->ClearFlagsB(kVarWriteRequested);
                const double d = v->GetValues().desired.number;
                ASSERT_GE(d, 1);
                ++taken;
            }
        }
    });
    std::vector<std::thread> clients;
    for (int c = 0; c < 3; ++c)
        clients.emplace_back([&, c] {
            for (int i = 1; i <= 2000; ++i) {
                const opc::Value value = opc::Value::I4(i + c);
                ASSERT_EQ(v->WriteValue(value), platform::S_OK);
            }
        });
    for (auto& t : clients)
        t.join();
    stop = true;
    pass.join();
    EXPECT_GT(taken.load(), 0);
}

namespace {

// Holds the thread that reaches a step of one item until the test lets it go.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    CVar* item = nullptr;
    CVar::Step step{};
    bool reached = false, open = false;

    static Gate& Of() {
        static Gate gate;
        return gate;
    }
    static void Hook(CVar& item, CVar::Step step) {
        Gate& g = Of();
        std::unique_lock lock(g.m);
        if (&item != g.item || step != g.step || g.reached)
            return;
        g.reached = true;
        g.cv.notify_all();
        g.cv.wait_for(lock, std::chrono::seconds(30), [&] { return g.open; });
    }
    void Arm(CVar* at, CVar::Step s) {
        std::lock_guard lock(m);
        item = at;
        step = s;
        reached = open = false;
        CVar::SetStepHookForTest(&Gate::Hook);
    }
    bool AwaitReached() {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return reached; });
    }
    void Open() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
    ~Gate() { CVar::SetStepHookForTest(nullptr); }
};

}  // namespace

// A read answer and a client's write meet on one item: whichever thread is held at its step,
// the client's value stays the desired one and goes out with the next write pass; the PLC's old
// value never replaces it.
TEST_F(ItemRace, AReadAnswerNeverReplacesAClientWriteUnderWay) {
    for (const CVar::Step held : {CVar::Step::RecordToStore, CVar::Step::ClientValueTaken}) {
        SCOPED_TRACE(held == CVar::Step::RecordToStore ? "reader held" : "writer held");
        CVar* v = NewItem(held == CVar::Step::RecordToStore ? "R" : "W", "MD4");
        v->Start();
        xtarvo::XValue old{};
        old.u32 = 5018;
        ASSERT_TRUE(v->SetValueFromRecord(9, old, 1));
        v->AddFlagsB(kVarAnswered);
        ASSERT_EQ(v->GetValues().desired.number, 5018);

        Gate& gate = Gate::Of();
        gate.Arm(v, held);
        auto read = [&] { v->SetValueFromRecord(9, old, 2); };
        auto write = [&] { EXPECT_EQ(v->WriteValue(opc::Value::I4(5020)), platform::S_OK); };
        std::thread first(held == CVar::Step::RecordToStore ? std::function<void()>(read)
                                                            : std::function<void()>(write));
        ASSERT_TRUE(gate.AwaitReached());
        // The other side runs whole while the first is held.
        if (held == CVar::Step::RecordToStore)
            write();
        else
            read();
        gate.Open();
        first.join();
        CVar::SetStepHookForTest(nullptr);

        EXPECT_EQ(v->GetValues().desired.number, 5020);
        EXPECT_TRUE(v->HasFlagsB(kVarWriteRequested));
        std::int32_t type = 0;
        xtarvo::XValue out{};
        double time = 0;
        ASSERT_TRUE(v->FillWriteValue(type, out, time));
        EXPECT_EQ(out.u32, 5020u);
        // Only the write's own answer ends it; a later read shows the PLC's value again.
        EXPECT_EQ(v->GetValues().current.number, 5018);
    }
}
