#include "xtarvo/HandleTable.h"

#include <gtest/gtest.h>

using xtarvo::HandleTable;

TEST(HandleTable, StaleForeignAndZeroHandlesAreNotFound) {
    int a = 1, b = 2;
    HandleTable<int> mine, other;
    std::int32_t ha = mine.Add(&a);
    std::int32_t hb = other.Add(&b);
    EXPECT_GT(ha, 0);
    EXPECT_NE(ha, hb);
    EXPECT_EQ(mine.Find(ha), &a);
    EXPECT_EQ(mine.Find(hb), nullptr);  // another table's handle
    EXPECT_EQ(mine.Find(0), nullptr);
    EXPECT_EQ(mine.Find(-1), nullptr);
    EXPECT_TRUE(mine.Remove(ha));
    EXPECT_EQ(mine.Find(ha), nullptr);  // stale
    std::int32_t again = mine.Add(&a);
    EXPECT_NE(again, ha);  // a removed id is not handed out again at once
    EXPECT_FALSE(mine.Remove(ha));
}
