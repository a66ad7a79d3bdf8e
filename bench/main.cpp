// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The benchmark driver: measures what a player feels of the program, each
// figure beside its baseline in the same run. Every mode prints its rows as
//   ROW <tab> figure <tab> target <tab> median <tab> worst <tab> baseline <tab> ratio <tab> note
// for bench/run.sh to gather into one table, and other lines as details.
//
//   zandrel_bench buffer  [repeats]       audio buffer on the PulseAudio server
//   zandrel_bench onset   [clicks]        click -> audio onset through the null sink
//   zandrel_bench run     [options]       40 generations with the real 200 ms pause
//        --runs N  --load N  --program-changes  --whole
//   zandrel_bench startup [rounds]        start to window painted, memory, idle CPU
//   zandrel_bench child   [--stay S] [--whole]   (started by startup)
//   zandrel_bench hold    [seconds]       underruns of a chord held on the program's stream
//   zandrel_bench soak    [minutes] [dir] runs back to back (default 60 min), figures into dir
//   zandrel_bench programs [rounds]       the soak's instruments in turn, memory each round
//   zandrel_bench gain                    peak of a 47-note chord, offline
//   zandrel_bench keylight [clicks]       note-on -> key lit on screen
//
// The audio figures need a PulseAudio server (PULSE_SERVER) with a null sink
// whose monitor is ZANDREL_BENCH_MONITOR, logging at debug level to the file
// ZANDREL_BENCH_PULSE_LOG; bench/run.sh starts one.

#include "bench/groups.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: zandrel_bench buffer|hold|onset|run|startup|child|soak|programs|gain|keylight [options]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string mode = argv[1];
    const auto count = [&](int fallback) {
        return argc > 2 ? std::max(1, std::atoi(argv[2])) : fallback;
    };
    setenv("JACK_NO_START_SERVER", "1", 0);
    if (mode == "buffer")
        return bench::buffer(count(3));
    if (mode == "onset")
        return bench::onset(argc, argv, count(60));
    if (mode == "run") {
        bench::RunOptions options;
        for (int i = 2; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--runs" && i + 1 < argc)
                options.runs = std::max(1, std::atoi(argv[++i]));
            else if (a == "--load" && i + 1 < argc)
                options.load = std::max(0, std::atoi(argv[++i]));
            else if (a == "--program-changes")
                options.programChanges = true;
            else if (a == "--whole")
                options.whole = true;
        }
        return bench::run(argc, argv, options);
    }
    if (mode == "startup")
        return bench::startup(count(15));
    if (mode == "child")
        return bench::child(argc, argv);
    if (mode == "hold")
        return bench::hold(count(60));
    if (mode == "soak")
        return bench::soak(argc, argv, argc > 2 ? std::max(0.1, std::atof(argv[2])) : 60.0,
                           argc > 3 ? argv[3] : "soak");
    if (mode == "programs")
        return bench::programs(count(100));
    if (mode == "gain")
        return bench::gain();
    if (mode == "keylight")
        return bench::keylight(argc, argv, count(200));
    return usage();
}
