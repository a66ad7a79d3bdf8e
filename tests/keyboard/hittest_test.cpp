// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keyboard/geometry.h"
#include "keyboard/strike.h"
#include "midi/register.h"
#include "tests/support/recordingoutput.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using keyboard::KeyboardState;
using keyboard::StrikeMode;

struct HitCase {
    int x;
    int y;
    int note;
};

// The edges of the key area and of the black zones: every bound is strict.
constexpr HitCase HitCases[] = {
    {40, 110, 35}, // first white key
    {495, 110, 81}, // last white key, i = 27
    {32, 110, 0}, // on the left separator
    {496, 110, 0}, // on the right separator
    {33, 60, 35}, // top-left corner of the key area
    {495, 125, 81}, // bottom-right corner of the key area
    {65, 80, 37}, // black zone
    {62, 80, 37}, // first x of the zone
    {69, 80, 37}, // last x of the zone
    {61, 80, 36}, // left bound, not in the zone: the white key beneath
    {70, 80, 38}, // right bound, not in the zone
    {65, 60, 37}, // top row of the zone
    {65, 104, 37}, // bottom row of the zone
    {65, 105, 36}, // below the black zones: white key i = 1
    {34, 80, 35}, // under the partial black key at the left end
    {494, 80, 81}, // under the partial black key at the right end
    {40, 59, 0}, // the frame lines
    {65, 59, 0},    {40, 126, 0},  {65, 126, 0}, {40, 20, 0}, // the number labels above the keys
    {66, 30, 0},    {40, 118, 35}, // a letter name is part of its key
    {-65, 80, 0}, // left of the picture, as while a button is held
    {65, -80, 0}, // above it
    {600, 80, 0}, // right of it
};

TEST(KeyNoteAt, EdgeCasesAndCurrentNote)
{
    for (const auto& c : HitCases) {
        KeyboardState state;
        state.CurrentNote = -1;
        EXPECT_EQ(keyboard::KeyNoteAt(state, c.x, c.y), c.note) << "at " << c.x << ", " << c.y;
        EXPECT_EQ(state.CurrentNote, c.note) << "at " << c.x << ", " << c.y;
    }
}

// The key width is 16.57142857 pixels; the hit test must give the white key
// that the plain division by it gives, and so must the product with its
// reciprocal in extended precision, for every x of the key area.
TEST(KeyNoteAt, WhiteKeyIsThePlainDivisionByTheKeyWidth)
{
    for (int x = 33; x <= 495; ++x) {
        const auto divided = static_cast<std::size_t>((x - 32) / 16.57142857);
        const auto multiplied = static_cast<std::size_t>((x - 32) * 0.060344827591409042835L);
        ASSERT_LT(divided, keyboard::WhiteKeyNotes.size());
        EXPECT_EQ(multiplied, divided) << "x = " << x;
        EXPECT_EQ(keyboard::noteAt(x, 110), keyboard::WhiteKeyNotes[divided]) << "x = " << x;
    }
}

TEST(WhiteKeyLetter, NamesEveryWhiteKey)
{
    std::string letters;
    for (const int note : keyboard::WhiteKeyNotes)
        letters += keyboard::whiteKeyLetter(note);
    EXPECT_EQ(letters, "BCDEFGABCDEFGABCDEFGABCDEFGA");
}

// A strike off the keys sends nothing and leaves the note struck last as it
// was, in both modes, so that coming back onto that key in Move mode is silent.
TEST(PlayKeyAt, OffTheKeysChangesNothing)
{
    test::RecordingPort recorder;
    midi::MidiPort* devices[] = {&recorder.port};
    midi::MidiState midi;
    midi::FormCreate(midi, devices);
    KeyboardState state;

    keyboard::PlayKeyAt(state, midi, StrikeMode::Click, 65, 80);
    ASSERT_EQ(state.LastKeyNote, 37);
    for (const auto mode : {StrikeMode::Click, StrikeMode::Move}) {
        keyboard::PlayKeyAt(state, midi, mode, 65, 59);
        keyboard::PlayKeyAt(state, midi, mode, 20, 80);
        EXPECT_EQ(state.CurrentNote, 0);
        EXPECT_EQ(state.LastKeyNote, 37);
    }
    keyboard::PlayKeyAt(state, midi, StrikeMode::Move, 66, 90);
    EXPECT_EQ(test::hex(recorder.messages()), (std::vector<std::string>{"90 25 32"}));
}

} // namespace
