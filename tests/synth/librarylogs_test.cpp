// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "diagnostics/logger.h"
#include "synth/librarylogs.h"
#include "tests/synth/saidlines.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// FluidSynth's errors, met where the program does not answer them itself,
// reach the logger and are said once each; what the program answers (here,
// a soundfont that cannot be read, in its own line) is not said besides.
TEST(LibraryLogs, FluidSynthsErrorsAreSaidOnceUnlessTheProgramAnswersThem)
{
    diagnostics::Logger& logger = diagnostics::logger();
    if (logger.debug())
        GTEST_SKIP() << "with ZANDREL_DEBUG set FluidSynth keeps its own log";
    test::SaidLines said;
    synth::routeLibraryLogs();
    fluid_settings_t* settings = new_fluid_settings();
    fluid_synth_t* synth = new_fluid_synth(settings);
    ASSERT_NE(synth, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fluid_synth_sfload(synth, "/nonexistent/zandrel.sf2", 1), FLUID_FAILED);
    {
        const diagnostics::AnsweredScope answered;
        EXPECT_EQ(fluid_synth_sfload(synth, "/nonexistent/answered.sf2", 1), FLUID_FAILED);
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    const std::vector<std::string> lines = said.lines();
    ASSERT_FALSE(lines.empty());
    bool named = false;
    for (const auto& line : lines) {
        EXPECT_EQ(line.rfind("zandrel: FluidSynth reports an error: ", 0), 0u) << line;
        EXPECT_EQ(line.find("answered"), std::string::npos) << line;
        named = named || line.find("/nonexistent/zandrel.sf2") != std::string::npos;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    }
    EXPECT_TRUE(named);
}

// Below an error FluidSynth has no function to call, so that it never puts
// together a line (on the audio thread, among others) that nobody hears;
// its panics and errors go to the program's own.
TEST(LibraryLogs, FluidSynthsLevelsBelowAnErrorAreSwitchedOff)
{
    if (diagnostics::logger().debug())
        GTEST_SKIP() << "with ZANDREL_DEBUG set FluidSynth keeps its own log";
    synth::routeLibraryLogs();
    struct Case {
        int level;
        bool heard;
    };
    for (const Case& each : {Case{FLUID_PANIC, true}, Case{FLUID_ERR, true}, Case{FLUID_WARN, false},
                             Case{FLUID_INFO, false}, Case{FLUID_DBG, false}}) {
        // Setting a function answers the one that was set; it is put back.
        const fluid_log_function_t set = fluid_set_log_function(each.level, nullptr, nullptr);
        fluid_set_log_function(each.level, set, nullptr);
        EXPECT_EQ(set != nullptr, each.heard) << "level " << each.level;
        EXPECT_NE(set, fluid_default_log_function) << "level " << each.level;
    }
}

} // namespace
