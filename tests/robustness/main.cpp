// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/application.h"
#include "tests/support/skiprule.h"

#include <gtest/gtest.h>

#include <cstdlib>

// These tests drive the window under the program's own application object,
// so that an exception reaching the event loop would show the program's own
// error box, which the tests watch for.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app::Application application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return test::runAllTests();
}
