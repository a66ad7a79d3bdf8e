// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The soak's instruments changed over and over on the real synth, without the
// window: how the program's memory moves with many program changes, quickly.
// Prints resident memory and the C library's own account of the heap after
// each round of the eight instruments.

#include "bench/groups.h"
#include "bench/measure.h"
#include "bench/report.h"

#include "app/outputs.h"
#include "midi/instruments.h"
#include "midi/shortmessage.h"
#include "synth/fluidsynthoutput.h"

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace bench {

namespace {

// The soak's instruments, entries of the list.
constexpr int ChurnEntries[] = {0, 19, 30, 48, 61, 81, 52, 16};

// The same notes on every run of the figure.
struct Random {
    std::uint32_t state = 12345;
    std::uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

double megabytes(std::size_t bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

} // namespace

int programs(int rounds)
{
    auto options = app::programSynthOptions();
    options.loadInBackground = false;
    auto synth = synth::FluidSynthOutput::create(options);
    if (!synth->hasSoundFont()) {
        reportProblem("the built-in synth has no soundfont: " + synth->problem());
        return 1;
    }
    const auto show = [](const std::string& when) {
        const struct mallinfo2 heap = mallinfo2();
        std::printf("%s: resident %.1f MB; heap %.1f MB from sbrk, %.1f MB mmapped, %.1f MB in use, %.1f MB free\n",
                    when.c_str(), static_cast<double>(residentKilobytes()) / 1024.0, megabytes(heap.arena),
                    megabytes(heap.hblkhd), megabytes(heap.uordblks), megabytes(heap.fordblks));
        std::fflush(stdout);
    };
    // The heap in use, large blocks (which the C library maps one by one)
    // included.
    const auto inUse = [] {
        const struct mallinfo2 heap = mallinfo2();
        return megabytes(heap.uordblks + heap.hblkhd);
    };
    show("start");
    const double atStart = inUse();
    const double residentAtStart = static_cast<double>(residentKilobytes()) / 1024.0;
    Random random;
    for (int round = 0; round < rounds; ++round) {
        for (const int entry : ChurnEntries) {
            const auto program = static_cast<std::uint8_t>(midi::programForEntry(entry));
            synth->send(midi::makeMessage(0xC0, 0));
            synth->send(midi::makeMessage(0xC0, program));
            synth->waitForPrograms();
            // Different keys and loudnesses each time, as a soak plays them,
            // so that every sample of an instrument comes to be used; the
            // notes still sound at the next change.
            for (int i = 0; i < 12; ++i) {
                const auto note = static_cast<std::uint8_t>(35 + random.next() % 47);
                const auto velocity = static_cast<std::uint8_t>(20 + random.next() % 108);
                synth->send(midi::makeMessage(0x90, note, velocity));
            }
            sleepMilliseconds(50);
        }
        show("round " + std::to_string(round + 1));
    }
    // Quiet, then the piano alone again once every note has died away.
    for (int note = 0; note < 128; ++note)
        synth->send(midi::makeMessage(0x80, static_cast<std::uint8_t>(note), 0));
    synth->send(midi::makeMessage(0xC0, 0));
    synth->waitForPrograms();
    sleepMilliseconds(3000);
    synth->send(midi::makeMessage(0xC0, 0));
    synth->waitForPrograms();
    show("piano again");
    const double again = inUse();
    const double residentAgain = static_cast<double>(residentKilobytes()) / 1024.0;
    // What the synth holds with the piano alone, before the changes and after
    // them: the same, once the other instruments have been let go of.
    row("Program changes: heap in use with the piano alone again", "as at the start", format("%.1f MB", again), "-",
        format("%.1f MB (at the start)", atStart), format("%.2f", again / atStart),
        std::to_string(rounds) + " rounds of 8 instruments, " + std::to_string(rounds * 16) + " changes; resident "
            + format("%.1f", residentAgain) + " MB, at the start " + format("%.1f", residentAtStart) + " MB");
    return 0;
}

} // namespace bench
