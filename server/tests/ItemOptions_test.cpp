// The defaults of new items: read from the profile (a value that is missing or empty gets its
// default written back), held by the document and replaced whole when the options change.

#include "server/ItemOptions.h"

#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "server/Data.h"
#include "server/DocumentEnvironment.h"
#include "server/Identifier.h"
#include "server/QuorvixDoc.h"
#include "server/Var.h"
#include "testkit/TempRoot.h"

namespace quorvix {
namespace {

using platform::Hive;
using platform::Registry;

const char* const kKey = "Software\\Quorvix\\Quorvix\\Options - ItemTable";

std::string Stored(const char* value) {
    return Registry::GetString(Hive::CurrentUser, kKey, value).value_or("<none>");
}
void Store(const char* value, const std::string& text) {
    ASSERT_TRUE(Registry::SetString(Hive::CurrentUser, kKey, value, text));
}

class ItemOptionsTest : public ::testing::Test {
protected:
    ItemOptionsTest() { SetItemEnvironment(&environment); }
    ~ItemOptionsTest() override { SetItemEnvironment(nullptr); }

    testkit::TempRoot root;
    CDocumentEnvironment environment;
};

TEST_F(ItemOptionsTest, AFreshProfileGetsTheDefaultsAtTheFirstDocument) {
    EXPECT_EQ(Stored("Name"), "<none>");
    CQuorvixDoc document(nullptr);  // headless
    EXPECT_EQ(Stored("Name"), "NewItem");
    EXPECT_EQ(Stored("Readrate(ms)"), "250");
    EXPECT_EQ(Stored("ReadOnly(0/1)"), "0");
    auto holder = CurrentItemOptions();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->readRate, 250u);
}

TEST_F(ItemOptionsTest, StoredValuesAreReadAsTheirLeadingNumbers) {
    const struct {
        const char* name;
        const char* rate;
        const char* readOnly;
        const char* expectName;
        uint32_t expectRate;
        int32_t expectReadOnly;
    } cases[] = {
        {"Valve", "500", "1", "Valve", 500, 1},
        {"", "300ms", "0", "NewItem", 300, 0},  // an empty name gets its default back
        {"T", "abc", "x", "T", 0, 0},
        {"T", "1500", " 2", "T", 1500, 2},
    };
    for (const auto& c : cases) {
        Store("Name", c.name);
        Store("Readrate(ms)", c.rate);
        Store("ReadOnly(0/1)", c.readOnly);
        const CItemTableOptions options = LoadItemTableOptions();
        EXPECT_EQ(options.name, c.expectName) << c.rate;
        EXPECT_EQ(options.readRate, c.expectRate) << c.rate;
        EXPECT_EQ(options.readOnly, c.expectReadOnly) << c.rate;
        EXPECT_EQ(Stored("Name"), c.expectName) << c.rate;
    }
}

TEST_F(ItemOptionsTest, NewItemsTakeTheHolderThatTheDocumentRebuilds) {
    CQuorvixDoc document(nullptr);
    document.OnNewDocument();
    CIdentifier group;
    group.SetDocument(&document);
    CVar* first = group.CreateNewVar();
    EXPECT_EQ(first->GetName(), "NewItem");
    EXPECT_EQ(first->GetReadRate(), 250);
    EXPECT_EQ(first->GetAddress(), ",rw");

    CItemTableOptions changed;
    changed.name = "Valve";
    changed.readOnly = 1;
    changed.readRate = 1500;
    SaveItemTableOptions(changed);
    auto old = CurrentItemOptions();
    CVar* before = group.CreateNewVar();  // the holder is not read again by itself
    EXPECT_EQ(before->GetReadRate(), 250);
    document.RecreateOptions();
    EXPECT_EQ(old->readRate, 250u);  // a holder in use stays as it was
    CVar* after = group.CreateNewVar();
    EXPECT_EQ(after->GetName(), "Valve");
    EXPECT_EQ(after->GetReadRate(), 1500);
    EXPECT_EQ(after->GetAddress(), "");
    // Names stay unique in the group.
    CVar* again = group.CreateNewVar();
    EXPECT_NE(again->GetName(), after->GetName());
}

TEST_F(ItemOptionsTest, TheDocumentTakesItsHolderAlong) {
    {
        CQuorvixDoc document(nullptr);
        EXPECT_NE(CurrentItemOptions(), nullptr);
    }
    EXPECT_EQ(CurrentItemOptions(), nullptr);
    EXPECT_EQ(NewItemName(), "NewItem");
}

}  // namespace
}  // namespace quorvix
