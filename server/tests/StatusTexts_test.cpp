/*
 * Checks the texts an item shows for its status and its device's state, first the plain lookups
 * and then what GetStatusText makes of both together. The lookups are pinned byte for byte because
 * the same English texts serve as keys into a translation catalogue. The item tests set a status
 * and a state and compare the finished text, with and without the device suffix. TranslatedTexts
 * puts its own strings into the program's resources, loads a catalogue from them and hangs it on
 * the document, so Load has to run before an item is asked for a translated text.
 */
#include "server/StatusTexts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/Texte.h"
#include "platform/resources/Resources.h"
#include "server/Var.h"
#include "server/tests/ItemFixture.h"

using namespace quorvix;

// Driver codes run downwards from zero, so the loop decrements from the first code to the last.
// The set refuses a second insert of the same text, which shows two codes sharing one.
TEST(DriverErrorTexts, OneDistinctTextForEachCode) {
    std::set<std::string> seen;
    for (int code = kFirstDriverError; code >= kLastDriverError; --code) {
        const char* text = DriverErrorText(code);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_TRUE(seen.insert(text).second) << "duplicate text at " << code;
    }
    // Codes outside the range must give null, not an empty text: 0 and 1 lie above it, -67
    // directly below -66, the lowest code with a text here. The smallest int is written as
    // -2147483647 - 1 because the literal 2147483648 does not fit an int.
    for (int code : {0, 1, -67, -1000, 2147483647, -2147483647 - 1})
        EXPECT_EQ(DriverErrorText(code), nullptr) << code;
}

// The texts are catalogue keys: the odd spellings are part of the key.
TEST(DriverErrorTexts, KeysStayByteExact) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {-1, "Failed to create connection.\nCould not establish connection to PLC."},
        {-2, "General communication problems occured."},
        {-6, "Selected data block is too small in PLC."},
        {-33, "Selected datatype not supported."},
        {-35, "IP-Socket errors occurs."},
        {-41,
         "A general write error has occured.\nPossible reasons are:\n - the PLC is turned off\n - "
         "the PLC is not connected\n - the cable is faulty\n - the interface is faulty"},
        {-45,
         "Timeout reading the PLC.\nPossible reasons are:\n - bad or no PLC connection\n - wrong "
         "PLC interface parameters\n - wrong or faulty cable\n - PC interface faulty (device "
         "conflicts)"},
        {-46, "The necessary SUCOMA32.DLL couldn`t be found."},
        {-52, "A allocation error has occured."},
        {-55, "Can't get a free acknowledge nummber."},
        {-60, "Failed to create connection.\nInternal problem: T3964 is already used."},
        {-64, "Failed to create connection.\nUnknown variablename."},
        {-65,
         "The write was sent, but no answer came.\nWhether the PLC carried it out is unknown."},
        {-66,
         "Part of the write landed, then a later piece of it failed.\nWhat the PLC holds of it "
         "is unknown."},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(DriverErrorText(c.code), c.text) << c.code;
    EXPECT_STREQ(DeviceStateText(1), "disconnected");
    EXPECT_STREQ(DeviceStateText(2), "Waiting for connection...");
    EXPECT_STREQ(DeviceStateText(3), "Connected");
    // State 0 and a negative state such as -4 share one text here, yet through an item state -1
    // shows an empty text, as the table of the next test has it.
    EXPECT_STREQ(DeviceStateText(0), "Connection error");
    EXPECT_STREQ(DeviceStateText(-4), "Connection error");
    EXPECT_STREQ(kDeviceSuffixFormat, "\nDevice: %s - %s");
}

using StatusText = itemtest::ItemTest;

// A negative status with a text of its own wins over the state: -1 shows its error even in state
// 1. A negative status without one, such as -67, gives "Connection error" in states 2 and 3 but
// leaves "disconnected" in state 1. Zero and positive statuses leave the choice to the state.
TEST_F(StatusText, ByStatusAndState) {
    const struct {
        int status, state;
        const char* text;
    } cases[] = {
        {-33, 3, "Selected datatype not supported."},
        {-1, 3, "Failed to create connection.\nCould not establish connection to PLC."},
        {-1, 1, "Failed to create connection.\nCould not establish connection to PLC."},
        {-67, 3, "Connection error"},
        {-67, 2, "Connection error"},
        {-67, 1, "disconnected"},
        {0, 2, "Waiting for connection..."},
        {0, 3, "Connected"},
        {5, 3, "Connected"},
        {0, 1, "disconnected"},
        {0, 0, "Connection error"},
        {0, 7, ""},
        {0, -1, ""},
        {-70, 7, ""},
    };
    CVar* v = NewItem("I", ",r");
    for (const auto& c : cases) {
        v->SetStatus(c.status);
        v->SetState(c.state);
        // The old content makes the rows with an empty text meaningful: GetStatusText has to
        // overwrite the string, not just leave it alone.
        std::string text = "stale";
        EXPECT_TRUE(v->GetStatusText(text, false));
        EXPECT_EQ(text, c.text) << c.status << "/" << c.state;
    }
}

TEST_F(StatusText, DeviceSuffixNamesDeviceAndAddress) {
    CVar* v = NewItem("I", ",r");
    v->SetState(3);
    std::string text;
    v->GetStatusText(text, true);
    EXPECT_EQ(text, "Connected\nDevice: D - ,r");

    // A percent sign in the data is not a format.
    v->SetDeviceName("D%s%n");
    // State 7 has no text, so only the suffix is left, and it still starts with its line break.
    v->SetState(7);
    v->GetStatusText(text, true);
    EXPECT_EQ(text, "\nDevice: D%s%n - ,r");
}

// With a catalogue the texts are looked up under "Var::" and the English text; a translated
// suffix is filled without printf, and one that lacks its two inserts falls back to English.
class TranslatedTexts : public itemtest::ItemTest {
protected:
    void SetUp() override {
        ItemTest::SetUp();
        { xbase::CTexte first; }  // the base texts join the resources once, before the reset
        platform::ProgramResources().Clear();
    }
    // The resources are shared by the whole process and the base texts join them by themselves
    // only once, so they are added again by hand after the clearing. Without that, later tests
    // would run without them.
    void TearDown() override {
        platform::ProgramResources().Clear();
        xbase::AddBaseResources();
        ItemTest::TearDown();
    }
    // Each string is a key and its translation, parted by a real line break; breaks inside either
    // are written as a backslash and an n. The ids count up from 15000, and the strings must be in
    // the resources before LoadDefaults runs.
    void Load(const std::vector<std::string>& strings) {
        unsigned id = 15000;
        for (const std::string& s : strings)
            platform::ProgramResources().AddString(id++, s);
        texts.LoadDefaults();
        texts.SetLanguage(0);
        document.texts = &texts;
    }
    xbase::CTexte texts;
};

// The order of the strings matters: "Hot" is the fourth and gets resource id 15003, which the
// items below address as text number 60003. Number 60999 has no string behind it.
TEST_F(TranslatedTexts, StatusTextsAndStartTexts) {
    Load({"Var::Connected\nVerbunden",
          "Var::Failed to create connection.\\nCould not establish connection to PLC.\nVerbindung "
          "fehlgeschlagen.",
          "Var::\\nDevice: %s - %s\n\\nGeraet: %s - %s", "Var::Hot\nHeiss"});
    CVar* v = NewItem("I", ",r");
    v->SetState(3);
    std::string text;
    v->GetStatusText(text, true);
    EXPECT_EQ(text, "Verbunden\nGeraet: D - ,r");
    v->SetStatus(-1);
    v->GetStatusText(text, false);
    EXPECT_EQ(text, "Verbindung fehlgeschlagen.");

    CVar* t = NewInternal("T");
    t->SetValueKind(kVarText);
    t->SetAccess(2);
    t->AddFlagsA(kVarHasStartValue);
    t->SetStartTextNumber(60003);
    t->Start();
    EXPECT_EQ(t->GetValues().current.text, "Heiss");
    EXPECT_EQ(t->GetTextNumberInUse(), 60003);

    // A later run without the start value takes the start text in use again.
    t->Stop();
    t->ClearFlagsA(kVarHasStartValue);
    // Both texts are emptied so that "Heiss" after the next Start can only come from the text
    // number still in use.
    t->ModifyValues([](CVarValues& values) {
        values.current.text.clear();
        values.desired.text.clear();
    });
    t->Start();
    EXPECT_EQ(t->GetValues().current.text, "Heiss");
    EXPECT_EQ(t->GetValues().desired.text, "Heiss");

    // A start text the catalogue lacks sets nothing and is not taken into use.
    CVar* m = NewInternal("M");
    m->SetValueKind(kVarText);
    m->SetAccess(2);
    m->AddFlagsA(kVarHasStartValue);
    m->SetStartTextNumber(60999);
    m->Start();
    EXPECT_EQ(m->GetValues().current.text, "");
    EXPECT_EQ(m->GetValues().desired.time.GetStatus(), xbase::CXDateTime::invalid);
    EXPECT_EQ(m->GetTextNumberInUse(), 0);

    // The substitute text of a text item while its device is away.
    CVar* s = NewItem("S", "TEXT1");
    s->Start();
    s->SetState(1);
    s->AddFlagsA(kVarHasSubstitute);
    s->SetSubstituteTextNumber(60003);
    platform::opc::Value value;
    uint16_t quality = 0;
    s->ReadValue(platform::opc::VT_BSTR, value, quality);
    EXPECT_EQ(value.GetString(), "Heiss");
    EXPECT_EQ(quality, 0x08);
}

// The translated suffix holds %n where two %s are needed. The whole suffix then comes from the
// English format, while the device name and address are still filled in.
TEST_F(TranslatedTexts, SuffixTranslationWithoutInsertsFallsBack) {
    Load({"Var::\\nDevice: %s - %s\n\\nGeraet: %n"});
    CVar* v = NewItem("I", ",r");
    v->SetState(3);
    std::string text;
    v->GetStatusText(text, true);
    EXPECT_EQ(text, "Connected\nDevice: D - ,r");
}
