// The settings dialog's binding of S-Comm's own channel dialog, against the stand-in
// user-interface library: a confirmed dialog's fields reach the connection text, any other
// answer and a missing library or entry leave the record alone.

#include "drivers/saia/SCommUi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "SaiaFixture.h"

namespace saia::test {
namespace {

struct UiStandIn {
    void (*reset)() = nullptr;
    int32_t (*setBytes)(int32_t, const uint8_t*, int32_t) = nullptr;
    void (*setResult)(int32_t) = nullptr;
    int32_t (*calls)() = nullptr;

    static const UiStandIn& Get() {
        static UiStandIn s = [] {
            UiStandIn c;
            void* lib = platform::LoadSharedLibrary(SCOMMUSR_STAND_IN);
            auto sym = [&](auto& f, const char* name) {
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
        ui.reset();
        const uint16_t port = 7;
        ui.setBytes(0, reinterpret_cast<const uint8_t*>(&port), 2);
        ui.setBytes(56, reinterpret_cast<const uint8_t*>("PCD1"), 4);
        ui.setResult(c.result);

        SCommChannelRecord record;
        uint32_t pause = 0;
        bool simulation = false;
        CSCOMMWorker::ParseConnectionString("1,2,3,,,,,,,,,,,,old,,,,,,,,,,,,,,,,,,,,40", record,
                                            pause, simulation);
        CSCommUi dialog;
        EXPECT_EQ(dialog.IsBound(), c.bound) << c.name;
        EXPECT_EQ(dialog.ShowConnectionDialog(0, record), c.confirmed) << c.name;
        EXPECT_EQ(ui.calls(), c.calls) << c.name;
        std::string text;
        CSCOMMWorker::FormatConnectionString(record, pause, simulation, text);
        EXPECT_EQ(text.substr(0, text.find(",0,0,0")), c.confirmed ? "7,2,1" : "1,2,1") << c.name;
        EXPECT_NE(text.find(c.confirmed ? ",PCD1," : ",old,"), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with(",40,ONLINE")) << text;
    }
}

}  // namespace
}  // namespace saia::test
