// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/skiprule.h"

#include <gtest/gtest.h>

// The tests without Qt: gtest's own main, with the skip rule.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return test::runAllTests();
}
