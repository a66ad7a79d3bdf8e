// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "recording/runrecording.h"

#include <cstdint>
#include <string>
#include <vector>

// Takes as the program records them, each with the file (in
// tests/recording/files/) that the program wrote for it with libsmf: the
// MIDI file writer must give the same bytes.
namespace file_cases {

using recording::Take;
using recording::TimedMessage;

inline midi::MidiBytes message(int status, int data1, int data2 = -1)
{
    if (data2 < 0)
        return midi::makeMessage(static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data1));
    return midi::makeMessage(static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data1),
                             static_cast<std::uint8_t>(data2));
}

struct FileCase {
    const char* file;
    const char* what;
    Take take;
};

// A generation's chord as the "any" rule sounds it: every fifth note of the
// register.
inline void chord(Take& take, std::int64_t tick, int velocity)
{
    for (int note = 35; note <= 80; note += 5)
        take.sent.push_back({tick, message(0x90, note, velocity)});
}

// Quiet: a note-off for every key of the register.
inline void quiet(Take& take, std::int64_t tick)
{
    for (int note = 35; note <= 81; ++note)
        take.sent.push_back({tick, message(0x80, note, 0)});
}

inline Take take(std::vector<TimedMessage> sent, int steps)
{
    Take t;
    t.sent = std::move(sent);
    t.generationSteps = steps;
    t.endTick = std::int64_t{recording::TicksPerGeneration} * steps;
    return t;
}

// The run of the saving test: a press inside the run, a key before it,
// Quiet, another key, a change of instrument, the chords at loudness 0 and a
// last key at full loudness, 80 generations in all.
inline Take runWithARunInside()
{
    Take t = take({{0, message(0xC0, 0)}}, 80);
    for (int g = 1; g <= 80; ++g) {
        const std::int64_t tick = std::int64_t{120} * (g - 1);
        chord(t, tick, g <= 70 ? 50 : 0);
        if (g == 2)
            t.sent.push_back({150, message(0x90, 37, 50)});
        if (g == 10)
            quiet(t, 1092);
        if (g == 20)
            t.sent.push_back({2358, message(0x90, 42, 50)});
        if (g == 60) {
            for (const int program : {0, 11}) {
                t.sent.push_back({7140, message(0xC0, program)});
                t.sent.push_back({7140, message(0x90, 0, 0)});
            }
        }
        if (g == 76)
            t.sent.push_back({9024, message(0x90, 69, 100)});
    }
    return t;
}

// Notes whose deltas need one to four bytes, each at the edge of its length.
inline Take longDeltas()
{
    const std::vector<std::int64_t> deltas = {127, 128, 16383, 16384, 2097151, 2097152, 0x0FFFFFFF};
    Take t;
    std::int64_t tick = 0;
    int note = 40;
    for (std::size_t i = 0; i < deltas.size(); ++i) {
        tick += deltas[i];
        t.sent.push_back({tick, i % 2 == 0 ? message(0x90, note, 64) : message(0x80, note++, 0)});
    }
    t.endTick = tick + 2097152;
    t.generationSteps = static_cast<int>(t.endTick / recording::TicksPerGeneration);
    return t;
}

inline std::vector<FileCase> fileCases()
{
    Take normal = take({{0, message(0xC0, 0)}}, 4);
    for (int g = 0; g < 4; ++g)
        chord(normal, std::int64_t{120} * g, 50);
    normal.sent.push_back({30, message(0x90, 37, 50)});
    normal.sent.push_back({75, message(0x80, 37, 0)});
    normal.sent.push_back({410, message(0x90, 81, 50)});

    Take held = take({{0, message(0xC0, 0)}}, 3);
    chord(held, 0, 50);
    held.sent.push_back({60, message(0x90, 42, 50)});
    quiet(held, 130);
    chord(held, 240, 50);

    Take instruments = take({{0, message(0xC0, 5)}}, 3);
    chord(instruments, 0, 50);
    instruments.sent.push_back({119, message(0xC0, 19)});
    instruments.sent.push_back({119, message(0x90, 0, 0)});
    chord(instruments, 120, 50);
    instruments.sent.push_back({240, message(0xC0, 127)});
    instruments.sent.push_back({240, message(0x90, 0, 0)});
    chord(instruments, 240, 50);

    Take twice = take({{0, message(0xC0, 0)}, {0, message(0x90, 60, 50)}, {0, message(0x90, 60, 90)}}, 2);
    twice.sent.push_back({45, message(0x90, 60, 0)});
    twice.sent.push_back({120, message(0x90, 61, 50)});
    twice.sent.push_back({130, message(0x90, 61, 127)});
    twice.sent.push_back({140, message(0x80, 61, 64)});
    twice.sent.push_back({150, message(0x80, 61, 64)});

    // Every kind of channel message the port can pass on from the system
    // MIDI input, one after the other and each twice in a row.
    Take kinds = take({{0, message(0xC0, 0)}}, 1);
    for (const auto& m : {message(0x90, 60, 50), message(0xA0, 60, 20), message(0xA0, 60, 30), message(0xB0, 7, 100),
                          message(0xB0, 10, 64), message(0xC0, 3), message(0xC0, 4), message(0xD0, 90),
                          message(0xD0, 91), message(0xE0, 0, 64), message(0xE0, 127, 127), message(0x80, 60, 10)})
        kinds.sent.push_back({static_cast<std::int64_t>(kinds.sent.size() * 7), m});

    return {
        {"nothing.mid", "a take with nothing in it at all", Take{}},
        {"stopped.mid", "a run stopped at its first generation", take({{0, message(0xC0, 0)}}, 1)},
        {"normal.mid", "chords, keys and a note still sounding at the end", normal},
        {"quiet.mid", "notes held until Quiet, which also ends keys that were not sounding", held},
        {"instruments.mid", "changes of instrument, each with its silent note 0", instruments},
        {"twice.mid", "a note struck twice at one tick, and another struck again and ended twice", twice},
        {"kinds.mid", "every kind of channel message", kinds},
        {"deltas.mid", "deltas of one to four bytes", longDeltas()},
        {"inside.mid", "a run with a run inside, as the saving test makes it", runWithARunInside()},
    };
}

} // namespace file_cases
