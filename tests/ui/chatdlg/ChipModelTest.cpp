/*
 * Checks the chip list behind an invite dialog. Fixed chips for people already in the room and
 * removable chips for picks share one list of unique ids, but the semicolon-joined invite string
 * is built from the picks alone.
 */
#include "ui/chat/dialogs/InviteChipModel.h"

#include <gtest/gtest.h>

namespace {

TEST(InviteChipModel, PicksAfterTheMembersMakeTheInviteListInOrder)
{
    TInviteChipModel chips;
    EXPECT_EQ(chips.add("m1", "Member", false), TInviteChipModel::arAdded);
    EXPECT_EQ(chips.InviteList(), QString());
    EXPECT_EQ(chips.add("a", "A", true), TInviteChipModel::arAdded);
    EXPECT_EQ(chips.add("b", "B", true), TInviteChipModel::arAdded);
    EXPECT_EQ(chips.add("a", "A", true), TInviteChipModel::arDuplicate);
    // Offering a member again as a pick is a duplicate and does not turn the fixed chip into a
    // removable one, as the remove call below confirms.
    EXPECT_EQ(chips.add("m1", "Member", true), TInviteChipModel::arDuplicate);
    EXPECT_EQ(chips.InviteList(), QStringLiteral("a;b"));

    // A member's chip stays; a pick can be taken back.
    EXPECT_FALSE(chips.remove("m1"));
    EXPECT_TRUE(chips.remove("a"));
    EXPECT_FALSE(chips.remove("a"));
    EXPECT_EQ(chips.InviteList(), QStringLiteral("b"));
    EXPECT_EQ(chips.Chips().size(), 2u);
}

TEST(InviteChipModel, TheLimitCountsTheMembersToo)
{
    struct Case {
        int Members;
        int Picks;
        int Added;
    };
    // With 99 members and 2 picks, the first pick takes the hundredth place and the second is
    // refused.
    for (const Case c : { Case { 100, 1, 0 }, Case { 99, 2, 1 }, Case { 0, 101, 100 } }) {
        TInviteChipModel chips;
        for (int i = 0; i < c.Members; ++i)
            chips.add(QStringLiteral("m%1").arg(i), QString(), false);
        int added = 0, refused = 0;
        for (int i = 0; i < c.Picks; ++i) {
            const auto result = chips.add(QStringLiteral("p%1").arg(i), QString(), true);
            added += result == TInviteChipModel::arAdded;
            refused += result == TInviteChipModel::arOverLimit;
        }
        EXPECT_EQ(added, c.Added) << c.Members;
        EXPECT_EQ(refused, c.Picks - c.Added) << c.Members;
        EXPECT_EQ(chips.InviteList().isEmpty(), c.Added == 0) << c.Members;
    }
}

} // namespace
