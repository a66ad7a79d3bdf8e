// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "threads/wakeup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A wait long enough that a missed wake-up shows, and never reached when
// the wake-up works.
constexpr int Long = 10'000;

TEST(WakeUpTest, ASignalBeforeTheWaitIsKeptAndTakenOnce)
{
    const threads::WakeUp wake;
    ASSERT_TRUE(wake.usable());
    wake.signal();
    wake.signal();
    const auto start = Clock::now();
    wake.wait(-1, Long);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(Long / 2));

    // Both signals were taken by that wait: the next one sleeps its time.
    const auto again = Clock::now();
    wake.wait(-1, 50);
    EXPECT_GE(Clock::now() - again, std::chrono::milliseconds(45));
}

TEST(WakeUpTest, AnotherThreadWakesAWait)
{
    const threads::WakeUp wake;
    std::jthread signaller([&wake] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        wake.signal();
    });
    const auto start = Clock::now();
    wake.wait(-1, Long);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(Long / 2));
}

} // namespace
