// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "diagnostics/logger.h"

#include <mutex>
#include <string>
#include <vector>

namespace test {

// The lines the logger says while it lives, instead of on standard error.
class SaidLines {
public:
    SaidLines()
    {
        diagnostics::logger().setSink([this](const std::string& line) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
        diagnostics::logger().forget();
    }
    ~SaidLines() { diagnostics::logger().setSink(nullptr); }
    SaidLines(const SaidLines&) = delete;
    SaidLines& operator=(const SaidLines&) = delete;

    // What has been said so far, once the logger has said what waits.
    std::vector<std::string> lines()
    {
        diagnostics::logger().flush();
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace test
