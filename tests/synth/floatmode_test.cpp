// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/floatmode.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace {

// Products and sums computed in the thread, through volatile so that the
// compiler cannot fold them.
struct Results {
    float tinyProduct = 0.0f; // two normal floats whose product is subnormal
    float subnormalSum = 0.0f; // a subnormal input, added to zero
};

Results compute(bool flush)
{
    Results results;
    std::thread thread([&] {
        if (flush)
            synth::flushDenormalsToZero();
        volatile float small = 1e-30f;
        volatile float smaller = 1e-10f;
        volatile float subnormal = std::numeric_limits<float>::denorm_min();
        volatile float zero = 0.0f;
        results.tinyProduct = small * smaller;
        results.subnormalSum = subnormal + zero;
    });
    thread.join();
    return results;
}

TEST(FloatMode, ARenderThreadFlushesSubnormalsToZero)
{
    // The same arithmetic in a thread left as it starts keeps them: the
    // check could fail.
    const Results plain = compute(false);
    EXPECT_GT(plain.tinyProduct, 0.0f);
    EXPECT_GT(plain.subnormalSum, 0.0f);
    const Results flushed = compute(true);
    EXPECT_EQ(flushed.tinyProduct, 0.0f);
    EXPECT_EQ(flushed.subnormalSum, 0.0f);
}

} // namespace
