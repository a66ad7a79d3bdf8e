// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The audio buffer.

#include "bench/groups.h"
#include "bench/measure.h"
#include "bench/report.h"

#include "app/application.h"
#include "app/outputs.h"
#include "midi/instruments.h"
#include "synth/fluidsynthoutput.h"

#include <QApplication>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

// Measures three set-ups in turn, one after another in each round: the built-in synth, the
// fluidsynth program with its defaults, and the same program with a shorter buffer. The first two
// each give a latency sample and an underrun count per round, the third underruns only. Latencies
// are kept as samples for a median and a worst, while underruns are summed over the rounds. A
// missing log or stream returns 1 before the row is written, so a broken run reports no partial
// figures.
int buffer(int repeats)
{
    const bench::ServerLog log;
    if (!log.available()) {
        reportProblem("no server log (ZANDREL_BENCH_PULSE_LOG)");
        return 1;
    }
    std::vector<double> program, baseline;
    int programUnderruns = 0, baselineUnderruns = 0, tenUnderruns = 0;
    double configured = 0;
    constexpr int WindowMs = 5000;
    for (int i = 0; i < repeats; ++i) {
        {
            auto options = app::programSynthOptions();
            options.loadInBackground = false;
            // Taken before the synth is created, so that the wait and the latency look only at log
            // lines of this round's stream and not at one from an earlier round.
            const auto mark = log.mark();
            auto synth = synth::FluidSynthOutput::create(options);
            if (!synth->hasAudio() || !log.waitForStream(mark, 5000)) {
                reportProblem("the built-in synth opened no PulseAudio stream: " + synth->problem());
                return 1;
            }
            // Overwritten each round, so the detail line below shows the last round's value.
            configured = synth->bufferMilliseconds();
            program.push_back(log.finalLatencySince(mark));
            // A held organ chord keeps the stream playing: a silent synth
            // would rest and pause its stream, and a paused stream never
            // runs dry.
            synth->send(midi::makeMessage(0xC0, 19));
            for (const int note : {48, 55, 60, 64})
                synth->send(midi::makeMessage(0x90, static_cast<std::uint8_t>(note), 60));
            bench::sleepMilliseconds(1000);
            // A second mark, a second into the chord: underruns while the stream starts up stay
            // out of the count, whereas the latency above needs the log from the stream's opening
            // on.
            const auto window = log.mark();
            bench::sleepMilliseconds(WindowMs);
            programUnderruns += log.underrunsSince(window);
        }
        {
            bench::Child cli;
            const auto mark = log.mark();
            if (!startFluidSynthProgram(cli, log)) {
                reportProblem("the fluidsynth program opened no PulseAudio stream");
                return 1;
            }
            baseline.push_back(log.finalLatencySince(mark));
            bench::sleepMilliseconds(500);
            const auto window = log.mark();
            bench::sleepMilliseconds(WindowMs);
            baselineUnderruns += log.underrunsSince(window);
            // The program is told to quit and waited for, so that its stream doesn't run on into
            // the next set-up.
            cli.writeLine("quit");
            cli.wait();
        }
        {
            // FluidSynth's own PulseAudio driver with a buffer of 10 ms as
            // well (one period of 480 frames at 48 kHz), beside the
            // program's stream, for the underruns.
            bench::Child cli;
            if (!startFluidSynthProgram(cli, log, {"-r", "48000", "-z", "480"})) {
                reportProblem("the fluidsynth program opened no PulseAudio stream");
                return 1;
            }
            // No mark is needed before the start here, as this set-up's latency isn't read.
            const auto window = log.mark();
            bench::sleepMilliseconds(WindowMs);
            tenUnderruns += log.underrunsSince(window);
            cli.writeLine("quit");
            cli.wait();
        }
    }
    const Summary p = bench::summarize(program);
    const Summary b = bench::summarize(baseline);
    detail(format("configured buffer of the built-in synth: %.2f ms", configured));
    detail("server's final latency, built-in synth: " + format("%.2f ms", p.median)
           + "; fluidsynth defaults: " + format("%.2f ms", b.median));
    // The sums cover all rounds: 3 repeats print as "3 x 5 s", 15 s per set-up. The division is
    // whole, so a window of 5500 ms would also print as 5.
    detail("underruns in " + std::to_string(repeats) + " x " + std::to_string(WindowMs / 1000) + " s: built-in synth "
           + std::to_string(programUnderruns) + ", fluidsynth defaults " + std::to_string(baselineUnderruns)
           + ", fluidsynth's driver at 10 ms " + std::to_string(tenUnderruns));
    row("Audio buffer on PulseAudio (server's final latency)", "<= 10 ms, no underruns", format("%.2f ms", p.median),
        format("%.2f ms", p.worst), format("%.2f ms (fluidsynth defaults)", b.median), ratioText(p.median, b.median),
        "underruns with a chord held: " + std::to_string(programUnderruns) + "; defaults "
            + std::to_string(baselineUnderruns) + "; fluidsynth's driver at 10 ms " + std::to_string(tenUnderruns));
    // Success means the measurement ran, not that the target was met: underruns or a latency above
    // 10 ms still return 0.
    return 0;
}

} // namespace bench
