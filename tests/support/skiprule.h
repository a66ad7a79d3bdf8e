// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

namespace test {

// Whether the tests run under CI (CI=true), where a test that did not run
// fails instead of being skipped.
bool underContinuousIntegration();

// RUN_ALL_TESTS() with the skip rule of tests/CMakeLists.txt: under CI, a
// case that calls GTEST_SKIP() fails, with a line "SKIPPED: reason", which
// CTest lets through as skipped only for a reason that no machine of ours can
// provide.
int runAllTests();

} // namespace test
