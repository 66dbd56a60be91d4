// The settings dialog's binding of S-Comm's own channel dialog, against the stand-in
// user-interface library: a confirmed dialog's fields reach the connection text, any other
// answer and a missing library or entry leave the record alone.

#include "drivers/saia/SCommUi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "SaiaFixture.h"
#include "drivers/saia/SCOMMDlgLogic.h"

namespace saia::test {
namespace {

struct UiStandIn {
    void (*reset)() = nullptr;
    // Takes an offset into the channel record, the bytes and their number. The dialog puts them
    // into the record it is given.
    int32_t (*setBytes)(int32_t, const uint8_t*, int32_t) = nullptr;
    void (*setResult)(int32_t) = nullptr;
    int32_t (*calls)() = nullptr;

    static const UiStandIn& Get() {
        // Loaded at the first use and kept for the rest of the process, so the function pointers
        // stay valid from row to row.
        static UiStandIn s = [] {
            UiStandIn c;
            // This is the path that the rows also give to SaiaRoot. The settings made here reach
            // the dialog only because both sides use the same loaded library.
            void* lib = platform::LoadSharedLibrary(SCOMMUSR_STAND_IN);
            auto sym = [&](auto& f, const char* name) {
                // decltype(f) is a reference to the member's pointer type. The reference has to be
                // removed before the found address can be cast to it.
                f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(
                    platform::FindSymbol(lib, name));
            };
            sym(c.reset, "SCommUiTestReset");
            sym(c.setBytes, "SCommUiTestSetBytes");
            sym(c.setResult, "SCommUiTestSetResult");
            sym(c.calls, "SCommUiTestCalls");
            return c;
        }();
        return s;
    }
};

TEST(SCommUi, TheChannelDialogEditsTheRecordOnlyWhenConfirmed) {
    struct Case {
        const char* name;
        const char* library;
        int32_t result;
        bool bound;
        bool confirmed;
        int calls;
    };
    // Only the answer 1 confirms; 2 counts as a cancel. The last row names a library that loads
    // but lacks the dialog's entry, which must end like a missing one: unbound and without a call.
    const Case cases[] = {
        {"confirmed", SCOMMUSR_STAND_IN, 1, true, true, 1},
        {"cancelled", SCOMMUSR_STAND_IN, 0, true, false, 1},
        {"another answer", SCOMMUSR_STAND_IN, 2, true, false, 1},
        {"no library", "/nonexistent/SCommUsr.so", 1, false, false, 0},
        {"no dialog in the library", SCOMM_STAND_IN, 1, false, false, 0},
    };
    for (const Case& c : cases) {
        SaiaRoot root(SCOMM_STAND_IN, c.library);
        const UiStandIn& ui = UiStandIn::Get();
        // The library outlives the rows, so the call count and the bytes of the row before have to
        // be cleared.
        ui.reset();
        const uint16_t port = 7;
        ui.setBytes(0, reinterpret_cast<const uint8_t*>(&port), 2);
        // Offset 56 is the text field that holds old in the connection text below.
        ui.setBytes(56, reinterpret_cast<const uint8_t*>("PCD1"), 4);
        ui.setResult(c.result);

        SCommChannelRecord record;
        uint32_t pause = 0;
        bool simulation = false;
        // The pause and the switch are parsed into variables beside the record. The dialog sees
        // the record alone, so it cannot change these two.
        CSCOMMWorker::ParseConnectionString("1,2,3,,,,,,,,,,,,old,,,,,,,,,,,,,,,,,,,,40", record,
                                            pause, simulation);
        CSCommUi dialog;
        EXPECT_EQ(dialog.IsBound(), c.bound) << c.name;
        EXPECT_EQ(dialog.ShowConnectionDialog(0, record), c.confirmed) << c.name;
        EXPECT_EQ(ui.calls(), c.calls) << c.name;
        std::string text;
        CSCOMMWorker::FormatConnectionString(record, pause, simulation, text);
        // Cutting at the first run of zero fields leaves the first three. The third was given as 3
        // and is written back as 1 in every row, so only the 7 comes from the dialog.
        EXPECT_EQ(text.substr(0, text.find(",0,0,0")), c.confirmed ? "7,2,1" : "1,2,1") << c.name;
        EXPECT_NE(text.find(c.confirmed ? ",PCD1," : ",old,"), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with(",40,ONLINE")) << text;
    }
}

TEST(SCOMMDlgLogic, OkWritesTheTextFromTheRecordNeverTheTypedOne) {
    SaiaRoot root;
    const std::string start = "1,2,3,,,,,,,,,,,,old,,,,,,,,,,,,,,,,,,,,40";
    std::string formatted;
    {
        SCommChannelRecord record;
        uint32_t pause = 0;
        bool simulation = false;
        CSCOMMWorker::ParseConnectionString(start, record, pause, simulation);
        // The start text as parsing and formatting rewrite it. Apart from the last two fields,
        // each accepted text below must equal it.
        CSCOMMWorker::FormatConnectionString(record, 40, simulation, formatted);
    }
    struct Case {
        const char* name;
        const char* typed;  // into the connection edit
        const char* pause;
        bool simulation;
        bool ok;
        const char* ends;  // of the new text
    };
    // A pause from 1 to 1000 is accepted, both ends included, and blanks around the number are
    // ignored.
    const Case cases[] = {
        {"unchanged", nullptr, "40", false, true, ",40,ONLINE"},
        {"typed text ignored", "9,9,9", "40", false, true, ",40,ONLINE"},
        {"pause and simulation", nullptr, " 1000 ", true, true, ",1000,OFFLINE"},
        {"pause 1", nullptr, "1", false, true, ",1,ONLINE"},
        {"pause 0", nullptr, "0", false, false, ""},
        {"pause 1001", nullptr, "1001", false, false, ""},
        {"pause not a number", nullptr, "2x", false, false, ""},
        {"pause empty", nullptr, "", false, false, ""},
    };
    for (const Case& c : cases) {
        CSCOMMDlgLogic logic(start);
        EXPECT_EQ(logic.Values().connection, start) << c.name;
        EXPECT_EQ(logic.Values().pause, "40") << c.name;
        EXPECT_FALSE(logic.Values().simulation) << c.name;
        if (c.typed)
            logic.Values().connection = c.typed;
        logic.Values().pause = c.pause;
        logic.Values().simulation = c.simulation;
        // A refused Ok must leave the caller's string as it was, and this value makes a change
        // visible.
        std::string text = "caller's";
        EXPECT_EQ(logic.Ok(text), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(text, "caller's") << c.name;
            continue;
        }
        EXPECT_TRUE(text.ends_with(c.ends)) << c.name << ": " << text;
        // The inner search finds the last comma, the outer one the comma before it, so the pause
        // and the switch are cut off: a text ending in ,40,ONLINE loses just that. What remains
        // must come from the record, even where 9,9,9 was typed.
        EXPECT_EQ(text.substr(0, text.rfind(',', text.rfind(',') - 1)),
                  formatted.substr(0, formatted.rfind(',', formatted.rfind(',') - 1)))
            << c.name;
    }
    // The empty text: the defaults.
    CSCOMMDlgLogic empty("");
    EXPECT_EQ(empty.Values().pause, "25");
    EXPECT_FALSE(empty.Values().simulation);
}

TEST(SCOMMDlgLogic, TheChannelButtonAppliesTheLibrarysFields) {
    struct Case {
        const char* name;
        const char* library;
        int32_t result;
        bool changed;
    };
    const Case cases[] = {
        {"confirmed", SCOMMUSR_STAND_IN, 1, true},
        {"cancelled", SCOMMUSR_STAND_IN, 0, false},
        {"no library", "/nonexistent/SCommUsr.so", 1, false},
    };
    for (const Case& c : cases) {
        SaiaRoot root(SCOMM_STAND_IN, c.library);
        const UiStandIn& ui = UiStandIn::Get();
        ui.reset();
        const uint16_t port = 7;
        ui.setBytes(0, reinterpret_cast<const uint8_t*>(&port), 2);
        ui.setBytes(56, reinterpret_cast<const uint8_t*>("PCD1"), 4);
        ui.setResult(c.result);
        // OFFLINE is given on purpose: a switch that was lost would come back as ONLINE.
        const std::string start = "1,2,3,,,,,,,,,,,,old,,,,,,,,,,,,,,,,,,,,40,OFFLINE";
        CSCOMMDlgLogic logic(start);
        EXPECT_EQ(logic.ChannelDialog(0), c.changed) << c.name;
        const std::string& shown = logic.Values().connection;
        if (c.changed) {
            EXPECT_EQ(shown.substr(0, 6), "7,2,1,") << shown;
            EXPECT_NE(shown.find(",PCD1,"), std::string::npos) << shown;
            // The pause and the switch stay as the text had them.
            EXPECT_TRUE(shown.ends_with(",40,OFFLINE")) << shown;
            EXPECT_EQ(logic.Values().pause, "40");
            EXPECT_TRUE(logic.Values().simulation);
        } else {
            // Without a confirmation the shown text stays as it was given, character for
            // character, and is not even reformatted.
            EXPECT_EQ(shown, start) << c.name;
        }
        std::string text;
        ASSERT_TRUE(logic.Ok(text)) << c.name;
        // Ok formats the record and not the shown text, so this proves that a confirmed dialog
        // changed the record itself and a cancelled one did not.
        EXPECT_EQ(text.find(",PCD1,") != std::string::npos, c.changed) << text;
    }
}

}  // namespace
}  // namespace saia::test
