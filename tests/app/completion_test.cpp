// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/completion.h"

#include <gtest/gtest.h>

namespace {

TEST(Completion, FirstEntryStartingWithTheTextIgnoringCase)
{
    // Two entries begin with "1", so their order decides: "1" gives index 1, and only the longer
    // "1 o" gets past that entry to index 2.
    const std::vector<std::string_view> entries = {"0 NEIGHBORS", "1 NEIGHBOR", "1 or 2 NEIGHBORS", "any neighbors"};
    EXPECT_EQ(app::firstEntryStartingWith(entries, "1"), 1);
    EXPECT_EQ(app::firstEntryStartingWith(entries, "1 o"), 2);
    EXPECT_EQ(app::firstEntryStartingWith(entries, "ANY"), 3);
    EXPECT_EQ(app::firstEntryStartingWith(entries, "0 NEIGHBORS!"), -1);
    EXPECT_EQ(app::firstEntryStartingWith(entries, "x"), -1);
    // Empty text is a prefix of every entry, yet it must give -1 and not index 0.
    EXPECT_EQ(app::firstEntryStartingWith(entries, ""), -1);
}

TEST(Completion, TellsTypingFromDeleting)
{
    EXPECT_TRUE(app::editInsertsText(u"", u"a"));
    EXPECT_TRUE(app::editInsertsText(u"A", u"Ac")) << "typing over the completed part";
    // Equal texts count as no insertion, so a deletion that leaves just the typed part is not
    // taken for typing.
    EXPECT_FALSE(app::editInsertsText(u"A", u"A")) << "deleting the completed part";
    EXPECT_TRUE(app::editInsertsText(u"abc", u"abXc"));
    EXPECT_TRUE(app::editInsertsText(u"aaa", u"aaaa"));
    EXPECT_FALSE(app::editInsertsText(u"abc", u"ab"));
    EXPECT_FALSE(app::editInsertsText(u"abc", u"ac"));
    EXPECT_FALSE(app::editInsertsText(u"aaa", u"aa"));
    EXPECT_FALSE(app::editInsertsText(u"abc", u""));
}

} // namespace
