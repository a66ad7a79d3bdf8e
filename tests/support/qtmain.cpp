// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/skiprule.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

// Widget tests run on the offscreen platform unless a display is chosen.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return test::runAllTests();
}
