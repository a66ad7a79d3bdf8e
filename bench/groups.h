// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The groups of figures that zandrel_bench measures, one file each. Every
// group prints its rows for bench/run.sh (report.h) and returns the process's
// exit code.

#include <filesystem>

namespace bench {

// The audio buffer on the PulseAudio server.
int buffer(int repeats);
// Underruns of the program's stream with a chord held for the given seconds.
int hold(int seconds);
// Click to audio onset through the null sink.
int onset(int argc, char** argv, int clicks);

struct RunOptions {
    int runs = 1;
    int load = 0;
    bool programChanges = false;
    bool whole = false;
};
// Runs of 40 generations with the real 200 ms pause.
int run(int argc, char** argv, const RunOptions& options);

// Start to window painted, memory and idle CPU, watched from this process;
// child() is the program's start that startup() watches.
int startup(int rounds);
int child(int argc, char** argv);

// Runs back to back for the given minutes, writing what it measures into out.
int soak(int argc, char** argv, double minutes, const std::filesystem::path& out);

// Note-on -> key lit on screen, for clicks and a run's chords.
int keylight(int argc, char** argv, int clicks);

// Rounds of the soak's eight instruments on the synth alone, and memory.
int programs(int rounds);

// The peak of a 47-note chord on every program, rendered offline.
int gain();

} // namespace bench
