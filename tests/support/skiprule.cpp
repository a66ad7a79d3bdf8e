// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/skiprule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace test {

namespace {

// Turns a skip into a failure of the same case once it has ended: gtest
// lets a listener report failures there, not while a result is reported.
class SkipRule : public testing::EmptyTestEventListener {
private:
    void OnTestStart(const testing::TestInfo&) override { skip_.reset(); }
    void OnTestPartResult(const testing::TestPartResult& result) override
    {
        if (result.skipped() && !skip_)
            skip_ = Skip{result.file_name() ? result.file_name() : "", result.line_number(), result.message()};
    }
    void OnTestEnd(const testing::TestInfo& info) override
    {
        if (!skip_ || !info.result()->Skipped())
            return;
        ADD_FAILURE_AT(skip_->file.c_str(), skip_->line)
            << "SKIPPED: " << (skip_->reason.empty() ? "(no reason given)" : skip_->reason)
            << "\nNot run, which under CI=true fails unless the reason is an allowed one";
    }

    struct Skip {
        std::string file;
        int line = 0;
        std::string reason;
    };
    std::optional<Skip> skip_;
};

} // namespace

bool underContinuousIntegration()
{
    const char* ci = std::getenv("CI");
    if (ci == nullptr)
        return false;
    const std::string_view value(ci);
    return value == "1" || value == "true" || value == "TRUE" || value == "True";
}

int runAllTests()
{
    if (underContinuousIntegration())
        testing::UnitTest::GetInstance()->listeners().Append(new SkipRule); // gtest owns its listeners
    return RUN_ALL_TESTS();
}

} // namespace test
