/*
 * Checks the element tree of the parser: named nodes, attributes with text or integer values, and
 * lookup by path. An element owns its children and attributes; the add calls return plain pointers
 * into it and set the parent. Lookups take a flag for matching case and return null when nothing
 * fits.
 */
#include "base/XParserElement.h"

#include <gtest/gtest.h>

using namespace xbase;

TEST(XParserElement, SetAttributeFindsIgnoringCaseAndTakesTheNewSpelling) {
    CXParserElement e(nullptr, "Item");
    e.AddAttribute("Name", "old");
    CXAttribute* a = e.SetAttribute("name", "new");
    // Stops the test before AttributeAt(0) if the count is wrong. A count of 1 shows that the
    // existing attribute was changed and none added.
    ASSERT_EQ(e.AttributeCount(), 1u);
    EXPECT_EQ(a, e.AttributeAt(0));
    EXPECT_EQ(a->Name(), "name");
    EXPECT_EQ(a->GetValue(), "new");
    EXPECT_EQ(a->Parent(), &e);

    e.SetIntAttribute("READRATE", 250);
    ASSERT_EQ(e.AttributeCount(), 2u);
    EXPECT_EQ(e.AttributeAt(1)->GetIntValue(), 250);
}

TEST(XParserElement, AddAttributeKeepsDuplicatesAndFindReturnsTheFirst) {
    CXParserElement e(nullptr, "a");
    CXAttribute* first = e.AddAttribute("x", "1");
    e.AddAttribute("x", "2");
    EXPECT_EQ(e.AttributeCount(), 2u);
    EXPECT_EQ(e.FindAttribute("x", true), first);
    EXPECT_EQ(e.FindAttribute("X", false), first);
    EXPECT_EQ(e.FindAttribute("X", true), nullptr);
    EXPECT_EQ(e.FindAttribute("", false), nullptr);
}

TEST(XParserElement, AttributeValues) {
    CXAttribute a;
    EXPECT_EQ(a.ValueType(), CXAttribute::kNoValue);
    EXPECT_EQ(a.GetValue(), "");
    EXPECT_EQ(a.GetIntValue(), 0);

    a.SetIntValue(5);
    // An integer value reads back as text with quotation marks around it, while a text value comes
    // back exactly as it was set.
    EXPECT_EQ(a.GetValue(), "\"5\"");
    EXPECT_EQ(a.GetIntValue(), 5);
    // Written as a subtraction because 2147483648 doesn't fit a 32-bit int before the minus sign
    // is applied.
    a.SetIntValue(-2147483647 - 1);
    EXPECT_EQ(a.GetValue(), "\"-2147483648\"");

    // Reading a number skips leading blanks, accepts a sign and stops at the first other
    // character, so "12abc" gives 12. Text without digits gives 0, and values out of range end at
    // the nearest 32-bit limit.
    struct Case {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"12abc", 12},
        {"  -7", -7},
        {"+3", 3},
        {"abc", 0},
        {"", 0},
        {"2147483647", 2147483647},
        {"99999999999999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const Case& c : cases) {
        a.SetValue(c.text);
        EXPECT_EQ(a.ValueType(), CXAttribute::kTextValue);
        EXPECT_EQ(a.GetValue(), c.text);
        EXPECT_EQ(a.GetIntValue(), c.value) << c.text;
    }
}

TEST(XParserElement, NameEquals) {
    CXParserObject unnamed;
    EXPECT_EQ(unnamed.Kind(), CXParserObject::kPlain);
    // An object without a name matches nothing, not even an empty name.
    EXPECT_FALSE(unnamed.NameEquals("", true));
    EXPECT_FALSE(unnamed.NameEquals("", false));

    CXParserObject named(nullptr, CXParserObject::kText, "Gruppe_Ä");
    // The Ä is the same in both spellings, so this covers folding of the G only.
    EXPECT_TRUE(named.NameEquals("gruppe_Ä", false));
    EXPECT_FALSE(named.NameEquals("gruppe_Ä", true));
    EXPECT_FALSE(named.NameEquals("Gruppe", false));
    EXPECT_FALSE(named.NameEquals("", false));
}

TEST(XParserElement, FindElementFollowsBackslashPaths) {
    CXParserElement root(nullptr, "[Root]");
    CXParserElement* command = root.AddElement("command");
    root.AddChild(std::make_unique<CXParserObject>(nullptr, CXParserObject::kText, "Config"));
    CXParserElement* config = command->AddElement("OnConfigConnection");
    // A second element of the same name, added to show that a path leads to the first one.
    CXParserElement* second = command->AddElement("OnConfigConnection");
    ASSERT_NE(config, second);

    EXPECT_EQ(root.FindElement("command", true), command);
    // Each part between backslashes is looked up among the children of the element found before
    // it, and the case flag applies to all parts.
    EXPECT_EQ(root.FindElement("Command\\onconfigconnection", false), config);
    // A backslash at the end is ignored, but one at the start makes the search fail, as the
    // "\\command" check shows.
    EXPECT_EQ(root.FindElement("command\\OnConfigConnection\\", true), config);
    EXPECT_EQ(root.FindElement("Command", true), nullptr);
    EXPECT_EQ(root.FindElement("missing\\OnConfigConnection", false), nullptr);
    EXPECT_EQ(root.FindElement("command\\missing", false), nullptr);
    EXPECT_EQ(root.FindElement("", false), nullptr);
    EXPECT_EQ(root.FindElement("\\command", false), nullptr);
    // A text node of the same name is no element.
    EXPECT_EQ(root.FindElement("Config", false), nullptr);
}

TEST(XParserElement, AddOperationsSetParentsAndDeleteEmpties) {
    CXParserElement root;
    EXPECT_EQ(root.Kind(), CXParserObject::kElement);
    auto node = std::make_unique<CXParserObject>();
    node->SetKind(CXParserObject::kProcessing);
    node->SetName("xml version=\"1.0\"");
    // The move hands the node to root and leaves the local pointer empty, so the node is reached
    // through the returned pointer from here on.
    CXParserObject* added = root.AddChild(std::move(node));
    EXPECT_EQ(added->Parent(), &root);
    EXPECT_EQ(root.AddChild(nullptr), nullptr);
    CXParserElement* child = root.AddElement("a");
    child->AddElement("b")->AddElement("c");
    EXPECT_EQ(child->Parent(), &root);
    // The null child wasn't stored, and "b" and "c" belong to deeper levels, so only the
    // processing node and "a" count.
    EXPECT_EQ(root.ChildCount(), 2u);
    EXPECT_EQ(root.ChildAt(1), child);

    root.AddAttribute("x", "1");
    // This destroys the nodes behind added and child, so neither pointer may be used afterwards.
    root.DeleteChildren();
    root.DeleteAttributes();
    EXPECT_EQ(root.ChildCount(), 0u);
    EXPECT_EQ(root.AttributeCount(), 0u);
}
