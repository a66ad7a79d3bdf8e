// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "threads/sharedslot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Marks itself dead when it goes, so that a use after its end shows.
struct Tracked {
    explicit Tracked(std::atomic<int>& alive)
        : alive_(alive)
    {
        // Adds one here and takes one off in the destructor; with copying deleted, the count
        // equals the objects alive.
        alive_.fetch_add(1);
    }
    ~Tracked() { alive_.fetch_sub(1); }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    // The test's own counter, which must outlive each object: the tests declare it before the
    // slot, whose destructor may still delete one.
    std::atomic<int>& alive_;
    int value = 0;
};

TEST(SharedSlot, UsesWhatIsThereAndNothingWhenEmpty)
{
    std::atomic<int> alive{0};
    threads::SharedSlot<Tracked> slot;
    int seen = -1;
    EXPECT_FALSE(slot.use([&seen](Tracked& object) { seen = object.value; }));
    EXPECT_EQ(seen, -1);
    auto object = std::make_unique<Tracked>(alive);
    object->value = 7;
    EXPECT_EQ(slot.replace(std::move(object)), nullptr);
    EXPECT_TRUE(slot.use([&seen](Tracked& tracked) { seen = tracked.value; }));
    EXPECT_EQ(seen, 7);
    // The old object comes back in a temporary that dies with this statement, so the count below
    // is already 0.
    EXPECT_NE(slot.replace(nullptr), nullptr);
    EXPECT_TRUE(slot.empty());
    EXPECT_EQ(alive.load(), 0);
}

TEST(SharedSlot, HandsBackTheOldOneOnlyOnceItsUseHasEnded)
{
    std::atomic<int> alive{0};
    threads::SharedSlot<Tracked> slot;
    slot.replace(std::make_unique<Tracked>(alive));
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> ended{false};
    std::thread user([&] {
        slot.use([&](Tracked& object) {
            inside.store(true);
            while (!release.load())
                std::this_thread::yield();
            object.value = 1; // still alive here
            ended.store(true);
        });
    });
    // The replacer starts only once the use is counted in; otherwise replace() could return before
    // the use began, with ended still false.
    while (!inside.load())
        std::this_thread::yield();
    std::thread replacer([&] {
        auto old = slot.replace(std::make_unique<Tracked>(alive));
        EXPECT_TRUE(ended.load());
        // The 1 written by the use marks this as the old object; the new one still holds 0.
        EXPECT_EQ(old->value, 1);
    });
    // Must precede both joins: the use spins until this is set, and replace() until the use ends.
    release.store(true);
    user.join();
    replacer.join();
    EXPECT_EQ(alive.load(), 1);
}

TEST(SharedSlot, ManyUsesWhileItIsReplacedAgainAndAgain)
{
    std::atomic<int> alive{0};
    threads::SharedSlot<Tracked> slot;
    std::atomic<bool> stop{false};
    std::atomic<long> uses{0};
    std::thread user([&] {
        while (!stop.load())
            slot.use([&](Tracked& object) {
                EXPECT_GE(object.alive_.load(), 1);
                uses.fetch_add(1);
            });
    });
    // Empties the slot at 0, 3, 6 and so on; each object handed back is destroyed at once, while
    // the user thread keeps going. The last round, 1999, leaves an object in, since 1999 % 3 is 1.
    for (int i = 0; i < 2000; ++i)
        slot.replace(i % 3 == 0 ? nullptr : std::make_unique<Tracked>(alive));
    stop.store(true);
    user.join();
    slot.replace(nullptr);
    EXPECT_EQ(alive.load(), 0);
}

} // namespace
