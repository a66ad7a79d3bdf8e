// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "threads/ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace {

using SmallRing = threads::Ring<std::uint32_t, 64, 8>;

TEST(Ring, TheReserveTakesOnlyWhatMustArriveAndATakenWordIsNotReplaced)
{
    SmallRing ring;
    std::uint32_t word = 1;
    while (ring.put(word, false))
        ++word;
    EXPECT_EQ(word - 1, SmallRing::capacity - SmallRing::reserve);
    for (std::size_t i = 0; i < SmallRing::reserve; ++i)
        EXPECT_TRUE(ring.put(1000 + static_cast<std::uint32_t>(i), true));
    EXPECT_FALSE(ring.put(2000, true)) << "a full ring took a word";
    // The second word waits: it can be replaced, until the reader takes it.
    EXPECT_TRUE(ring.replace(1, 2, 77));
    EXPECT_FALSE(ring.replace(1, 2, 78)) << "replaced what no longer waits there";
    std::vector<std::uint32_t> taken;
    const auto keep = [&](std::uint32_t each, std::size_t) {
        taken.push_back(each);
        return true;
    };
    EXPECT_EQ(ring.take(2, keep), 2u);
    EXPECT_EQ(taken, (std::vector<std::uint32_t>{1, 77}));
    EXPECT_FALSE(ring.replace(1, 77, 79)) << "replaced a word the reader took";
    EXPECT_EQ(ring.take(SmallRing::capacity, keep), SmallRing::capacity - 2);
    EXPECT_TRUE(ring.empty());
}

// The writer fills the ring to the last place again and again while the
// reader takes a few at a time: every word the ring took comes out once, in
// order, as it stood when taken (a replaced word as its newest value), and a
// word that must arrive always finds its place once the reader has made one.
// The ThreadSanitizer build watches the two.
TEST(Ring, FullWithTwoThreadsLosesNothingItTook)
{
    SmallRing ring;
    constexpr std::uint32_t Words = 200000;
    // The writer's: each word the ring took, at its place, as it was last
    // replaced.
    std::vector<std::uint32_t> took;
    took.reserve(Words);
    std::size_t refused = 0, replaced = 0, full = 0;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::mt19937 random(2027);
        std::size_t lastValue = 0;
        bool valueWaits = false;
        for (std::uint32_t word = 1; word <= Words; ++word) {
            const bool mustArrive = word % 3 == 0;
            if (!mustArrive && valueWaits && random() % 4 == 0 && ring.replace(lastValue, took[lastValue], word)) {
                took[lastValue] = word;
                ++replaced;
                continue;
            }
            if (!ring.hasRoom(true))
                ++full;
            // What must arrive waits here for a place; nothing of the ring's
            // own ever waits.
            while (mustArrive && !ring.put(word, true))
                std::this_thread::yield();
            if (!mustArrive && !ring.put(word, false)) {
                ++refused;
                continue;
            }
            valueWaits = !mustArrive;
            lastValue = took.size();
            took.push_back(word);
        }
        done.store(true, std::memory_order_release);
    });

    std::vector<std::uint32_t> heard;
    heard.reserve(Words);
    std::mt19937 random(7);
    std::size_t expectedPlace = 0;
    bool inOrder = true;
    const auto hear = [&](std::uint32_t word, std::size_t place) {
        inOrder = inOrder && place == expectedPlace++;
        heard.push_back(word);
        return true;
    };
    while (!done.load(std::memory_order_acquire)) {
        ring.take(1 + random() % 7, hear);
        if (random() % 16 == 0)
            std::this_thread::yield();
    }
    ring.take(SmallRing::capacity, hear);
    writer.join();

    EXPECT_TRUE(inOrder);
    EXPECT_EQ(heard, took);
    EXPECT_GT(full, 0u) << "the ring was never full";
    EXPECT_GT(refused, 0u) << "the reserve was never reached";
    EXPECT_GT(replaced, 0u) << "no waiting word was replaced";
    for (std::uint32_t word = 3; word <= Words; word += 3)
        ASSERT_TRUE(std::binary_search(heard.begin(), heard.end(), word)) << "word " << word << " was lost";
}

} // namespace
