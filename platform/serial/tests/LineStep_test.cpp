// The line discipline on the fake line, its pauses and tick driven: what loses the step, how a
// drain ends, how long an answer waits for quiet behind it, and when the line counts as in step.
#include "platform/serial/LineStep.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/serial/FakeLine.h"
#include "testkit/DrivenSleep.h"
#include "testkit/TempRoot.h"

namespace platform {
namespace {

class LineStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        line_ = FakeLine::Create("step");
        port_ = OpenFakePort("step", nullptr);
        ASSERT_TRUE(port_);
    }
    std::uint32_t Now() { return TickCount(); }

    testkit::TempRoot root_;
    testkit::DrivenSleep sleep_;
    std::shared_ptr<FakeLine> line_;
    std::unique_ptr<SerialPort> port_;
};

// A drain drops what comes until the line was quiet for the quiet span: bytes coming in bursts
// with shorter pauses keep it on, up to its limit on a line that never falls quiet; what it
// dropped is told. Before a request, bytes that wait lose the step and are drained; a quiet line
// in step is left alone.
TEST_F(LineStepTest, ADrainEndsOnceTheLineWasQuietForTheQuietSpan) {
    struct Case {
        const char* what;
        int bursts;           // "xy" bursts, each after a pause
        std::uint32_t pause;  // before each burst
        std::size_t dropped;  // bytes the drain drops
        std::uint32_t takesAtLeast, takesAtMost;
    };
    const Case cases[] = {
        {"a quiet line", 0, 0, 0, 100, 110},
        {"bursts within the quiet span", 3, 60, 6, 280, 290},
        {"a line that never falls quiet", 100, 40, 14, 300, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LineStep step(100);
        for (int i = 0; i < c.bursts; ++i) {
            line_->InjectSilence(c.pause);
            line_->Inject("xy");
        }
        const std::uint32_t start = Now();
        const LineStep::Dropped d = step.Drain(*port_, 4);
        const std::uint32_t took = Now() - start;
        EXPECT_EQ(d.count, c.dropped);
        EXPECT_EQ(d.bytes.size(), std::min<std::size_t>(c.dropped, 4));
        EXPECT_GE(took, c.takesAtLeast);
        EXPECT_LE(took, c.takesAtMost);
        line_ = FakeLine::Create("step");
        port_ = OpenFakePort("step", nullptr);
    }
    LineStep step(100);
    EXPECT_EQ(step.Prepare(*port_).count, 0u);
    EXPECT_TRUE(step.InStep());
    line_->Inject("late");
    EXPECT_EQ(step.Prepare(*port_, 8).count, 4u);
    EXPECT_FALSE(step.InStep());
    EXPECT_FALSE(step.MustDrain());
    EXPECT_EQ(step.LostSteps(), 1u);
}

// An answer waits for quiet behind it: 20 ms in step, 250 ms out of step; a byte coming within
// that time loses the step. An answer taken with its quiet puts the line in step since its
// exchange's first try; a repetition does not move that.
TEST_F(LineStepTest, AnAnswerIsTheExchangesOwnOnceQuietFollowsIt) {
    struct Case {
        const char* what;
        bool outOfStep;
        std::uint32_t byteAfter;  // ms; 0: none comes
        bool own;
        std::uint32_t waited;
    };
    const Case cases[] = {
        {"in step, quiet", false, 0, true, LineStep::kSettleMs},
        {"in step, a doubled telegram right behind", false, 5, false, 5},
        {"out of step, quiet", true, 0, true, LineStep::kSettleOutOfStepMs},
        {"out of step, the next buffered answer after a turnaround", true, 100, false, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LineStep step(50);
        if (c.outOfStep) {
            step.Lose();
            step.Drain(*port_);
        }
        step.Asked(true);
        const std::uint64_t asked = step.AskedAt();
        sleep_.tick().Advance(30);
        step.Asked(false);  // a repetition
        EXPECT_EQ(step.AskedAt(), asked);
        if (c.byteAfter) {
            line_->InjectSilence(c.byteAfter);
            line_->Inject("\x02");
        }
        const std::uint32_t start = Now();
        const bool quiet = step.Settle(*port_);
        EXPECT_EQ(quiet, c.own);
        if (quiet)
            step.Own();
        EXPECT_NEAR(Now() - start, c.waited, 2);
        EXPECT_EQ(step.InStep(), c.own);
        EXPECT_EQ(step.InStepSince(), c.own ? asked : 0u);
        EXPECT_EQ(step.MustDrain(), !c.own);
        port_->Purge(PurgeQueue::Input);
    }
}

}  // namespace
}  // namespace platform
