// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "threads/keepuntilopen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// What a sender sends while the output opens on another thread reaches the
// output once, in the order sent, before anything sent after it opened.
TEST(KeepUntilOpen, HandsOverEverythingInOrderAcrossTheOpening)
{
    for (int round = 0; round < 50; ++round) {
        threads::KeepUntilOpen<int> kept;
        std::vector<int> delivered;
        std::atomic<bool> go{false};
        std::thread opener([&] {
            while (!go.load()) {}
            kept.open([&](int item) { delivered.push_back(item); });
        });
        std::vector<int> sentAfter;
        for (int item = 0; item < 2000; ++item) {
            if (item == 50)
                go.store(true);
            if (!kept.keep(item))
                sentAfter.push_back(item);
        }
        opener.join();
        EXPECT_TRUE(kept.isOpen());
        EXPECT_FALSE(kept.keep(-1));
        // Kept first, then whatever came after the opening, without a gap.
        delivered.insert(delivered.end(), sentAfter.begin(), sentAfter.end());
        ASSERT_EQ(delivered.size(), 2000u) << "round " << round;
        for (int item = 0; item < 2000; ++item)
            ASSERT_EQ(delivered[static_cast<std::size_t>(item)], item) << "round " << round;
    }
}

} // namespace
