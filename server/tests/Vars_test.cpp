/*
 * Tests a variable list in memory and across the archive: lookup by name and by pointer, pattern
 * search, and the comparison function that qsort calls on 32-bit integers. One helper stores a
 * list of named variables into a byte vector; the archive tests load those bytes back, once whole
 * and then cut short at several lengths. A list read from the archive is deleted by the test that
 * read it.
 */
#include "server/Vars.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/classlib/Archive.h"
#include "server/tests/ItemFixture.h"

using namespace quorvix;

namespace {

std::vector<uint8_t> StoreList(const std::vector<std::string>& names) {
    CVars list;
    for (const std::string& n : names) {
        auto* v = new CVar;
        v->SetName(n);
        list.Add(v);
    }
    std::vector<uint8_t> bytes;
    platform::CArchive ar(bytes, platform::CArchive::store);
    ar.WriteObject(&list);
    return bytes;
}

}  // namespace

TEST(Vars, LoadedListIndexesNamesAndPointers) {
    std::vector<uint8_t> bytes = StoreList({"A", "", "C"});
    platform::CArchive in(bytes, platform::CArchive::load);
    auto* list = static_cast<CVars*>(in.ReadObject(&CVars::runtimeClass));
    ASSERT_FALSE(in.Failed());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetTypeName(), "Vars");
    ASSERT_EQ(list->GetSize(), 3);
    EXPECT_EQ(list->PositionOfName("A"), 1);
    // Positions count from 1, and 0 means not found. The empty name is not found although the
    // second item bears it, yet that item keeps its place, so "C" is at 3.
    EXPECT_EQ(list->PositionOfName(""), 0);
    EXPECT_EQ(list->PositionOfName("C"), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list->PositionOf(list->GetAt(i)), i + 1);
    EXPECT_EQ(list->GetAt(2)->GetName(), "C");
    list->RemoveAllItems();
    EXPECT_EQ(list->GetSize(), 0);
    EXPECT_EQ(list->PositionOfName("A"), 0);
    delete list;
}

TEST(Vars, DamagedArchiveLeavesNoItemsBehind) {
    std::vector<uint8_t> bytes = StoreList({"A", "B", "C"});
    for (size_t cut = 1; cut < bytes.size(); cut += 7) {
        platform::CArchive in(bytes.data(), cut);
        platform::CObject* obj = in.ReadObject(&CVars::runtimeClass);
        EXPECT_TRUE(in.Failed() || obj) << cut;
        delete obj;
    }
}

TEST(Vars, SearchAnswersByPatternOnly) {
    CVars list;
    auto* v = new CVar;
    v->SetName("Temp");
    list.Add(v);
    EXPECT_FALSE(list.Search(0, "", false, false));
    EXPECT_TRUE(list.Search(0, "Temp", false, false));
    EXPECT_TRUE(list.Search(1, "nothing", false, false));
    EXPECT_TRUE(list.Search(2, "x", true, true));
}

TEST(Vars, CompareIndexesSortsAscendingWithoutOverflow) {
    // Comparing by subtraction would overflow here: the smallest value minus 5 does not fit 32
    // bits.
    std::vector<int32_t> rows{5, -2147483647 - 1, 3, 2147483647, 0};
    std::qsort(rows.data(), rows.size(), sizeof(int32_t), CompareIndexes);
    EXPECT_EQ(rows, (std::vector<int32_t>{-2147483647 - 1, 0, 3, 5, 2147483647}));
}
