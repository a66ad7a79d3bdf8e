// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// A chord held for a minute on the program's own audio stream: does the
// stream run dry, and does it grow its buffer?

#include "bench/groups.h"
#include "bench/measure.h"
#include "bench/report.h"

#include "app/outputs.h"
#include "midi/shortmessage.h"
#include "synth/fluidsynthoutput.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace bench {

int hold(int seconds)
{
    const bench::ServerLog log;
    const char* server = std::getenv("ZANDREL_BENCH_SERVER");
    const std::string on = server ? server : "PulseAudio";
    auto options = app::programSynthOptions();
    options.loadInBackground = false;
    std::string grown = "not grown";
    options.onBufferGrown = [&grown](const std::string& notice) {
        grown = notice;
    };
    auto synth = synth::FluidSynthOutput::create(options);
    if (!synth->hasAudio()) {
        reportProblem("the built-in synth opened no audio stream: " + synth->problem());
        return 1;
    }
    const double first = synth->bufferMilliseconds();
    // An organ chord holds as long as its keys are down, so the stream never
    // rests.
    synth->send(midi::makeMessage(0xC0, 19));
    for (const int note : {48, 55, 60, 64})
        synth->send(midi::makeMessage(0x90, static_cast<std::uint8_t>(note), 60));
    bench::sleepMilliseconds(1000);
    const int before = synth->underruns();
    const auto mark = log.mark();
    // The baseline: how often, in the same minute, this machine keeps a
    // real-time thread (at the priority FluidSynth gives its audio threads)
    // from running for longer than a short buffer lasts.
    bench::WakeWatch watch(std::chrono::milliseconds(1), 60);
    bench::sleepMilliseconds(seconds * 1000);
    const auto stalls = watch.stop();
    const int over2 = watch.stallsLongerThan(2.5);
    const int over5 = watch.stallsLongerThan(5.0);
    const int counted = synth->underruns() - before;
    const int logged = log.available() ? log.underrunsSince(mark) : -1;
    detail("held chord on " + on + " (" + synth->audioDriverName() + " stream): buffer " + format("%.1f", first)
           + " ms at the start, " + format("%.1f", synth->bufferMilliseconds()) + " ms at the end (" + grown
           + "); underruns counted by the stream " + std::to_string(counted)
           + (logged >= 0 ? ", in the server's log " + std::to_string(logged) : std::string()));
    detail(std::string("a thread waking every 1 ms meanwhile (") + (stalls.realtime ? "SCHED_FIFO 60" : "not real-time")
           + "): late by " + format("%.3f", stalls.late.median) + " ms median, " + format("%.3f", stalls.late.p95)
           + " ms p95, " + format("%.1f", stalls.late.worst) + " ms worst; stalled longer than 2.5 ms "
           + std::to_string(over2) + " times, longer than 5 ms " + std::to_string(over5) + " times");
    row("Underruns in " + std::to_string(seconds) + " s of a held chord, " + on, "0",
        std::to_string(logged >= 0 ? logged : counted), "-",
        "real-time thread stalled > 2.5 ms " + std::to_string(over2) + ", > 5 ms " + std::to_string(over5)
            + format(" times (worst %.1f ms)", stalls.late.worst),
        "-",
        (logged >= 0 ? "server's log; " : "counted by the stream; ") + format("buffer %.1f ms", first) + " -> "
            + format("%.1f ms", synth->bufferMilliseconds()));
    return 0;
}

} // namespace bench
