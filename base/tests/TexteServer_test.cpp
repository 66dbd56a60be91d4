/*
 * Checks how a CTexte catalogue behaves under the Server build kind. Translations from a PO
 * resource keep their backslash escapes, and a language change goes to a registered callback
 * instead of being guarded by the catalogue's lock. The fixture switches the kind and empties the
 * program resources for each test, then restores both.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/BuildKind.h"
#include "base/Texte.h"
#include "platform/resources/Resources.h"

using namespace xbase;

namespace {

// -1 means the callback has not run since SetUp.
int g_switched = -1;
void RecordSwitch(int column) {
    g_switched = column;
}

class ServerCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        SetBuildKind(BuildKind::Server);
        { CTexte first; }
        platform::ProgramResources().Clear();
        SetLanguageSwitch(&RecordSwitch);
        g_switched = -1;
    }
    void TearDown() override {
        SetBuildKind(BuildKind::Program);
        SetLanguageSwitch(nullptr);
        platform::ProgramResources().Clear();
        // Puts the base texts back after the Clear for tests that follow in this process.
        AddBaseResources();
    }
};

}  // namespace

TEST_F(ServerCatalogue, TranslationsKeepTheirEscapes) {
    platform::ProgramResources().AddResource(
        "PO", "PO_I18N_DE",
        "msgid \"Texts::Two\\n\"\n      \"lines\"\nmsgstr \"Zwei\\n\"\n       \"Zeilen\\t!\"\n");
    CTexte t;
    t.LoadDefaults();
    // The line feed is looked up in the stored form, backslash and n.
    CText* e = t.FindByKey("Texts::Two\nlines");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetTextRef(0), "Zwei\\nZeilen\\t!");
    EXPECT_EQ(e->GetDocument(), nullptr);
    EXPECT_EQ(e->GetParent(), &t);
}

TEST_F(ServerCatalogue, LanguageSwitchesTheServersResources) {
    CTexte t;
    t.LoadDefaults();
    // An unknown column is refused before the callback is reached.
    EXPECT_FALSE(t.SetLanguage(7));
    EXPECT_EQ(g_switched, -1);
    ASSERT_TRUE(t.Lock(0));  // no lock is taken: a held lock does not stop the switch
    EXPECT_TRUE(t.SetLanguage(2));
    EXPECT_EQ(g_switched, 2);
    // -1 is accepted, yet it is not passed on as a column.
    EXPECT_TRUE(t.SetLanguage(-1));
    EXPECT_EQ(g_switched, 2);
    t.Unlock();
}
