#include "xtarvo/Outcome.h"

#include <gtest/gtest.h>

using namespace xtarvo;

namespace {

constexpr int32_t kQueued = 1;  // the write is not answered: it waits for the line

int32_t WriteAnswer(const TransferEnd& end) {
    const Outcome o = OutcomeOf(end, true);
    return StaysQueued(o) ? kQueued : WriteCode(o);
}

}  // namespace

// The decisions every family leaves to the table: what a device may hold decides before why it
// failed, and a write is answered only when something of it happened.
TEST(OutcomeTable, AWriteIsToldWhatBecameOfIt) {
    const struct {
        const char* what;
        TransferEnd end;
        int32_t write, read;
    } cases[] = {
        {"answered as carried out", {true, false, false, false, false, 0}, 0, 0},
        {"refused with a reason", {false, true, false, false, false, -19}, -19, -19},
        {"refused without one", {false, true, false, false, false, 0}, -41, -42},
        {"a later piece refused after part landed", {false, true, true, true, false, -4}, -66, -4},
        {"the line lost after part landed", {false, false, false, true, true, -30}, -66, -30},
        {"no answer of its own", {false, false, true, false, false, -59}, -65, -59},
        {"no answer, and the line went", {false, false, true, false, true, -30}, -65, -30},
        {"the line went before any of it left",
         {false, false, false, false, true, -30},
         kQueued,
         -30},
        {"never left, the line stands", {false, false, false, false, false, -33}, -33, -33},
        {"never left, no reason", {false, false, false, false, false, 0}, -41, -42},
        // A line that cannot tell a changed word: the write read back.
        {"read back other values", {false, false, false, false, false, 0, true}, -41, -42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WriteAnswer(c.end), c.write);
        EXPECT_EQ(ReadCode(OutcomeOf(c.end, false)), c.read);
    }
    EXPECT_EQ(WriteCode(Outcome::NotLanded()), kGeneralWriteError);
    EXPECT_TRUE(IsFateUnknown(kWriteUnanswered) && IsFateUnknown(kWriteInPart));
    EXPECT_FALSE(IsFateUnknown(kGeneralWriteError));
    // The item's text says which of the two happened.
    EXPECT_STRNE(OwnCodeText(kWriteUnanswered), OwnCodeText(kWriteInPart));
    EXPECT_EQ(OwnCodeText(kGeneralWriteError), nullptr);
}
