// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
#include <optional>

namespace keyboard {

// Musical typing: the computer keyboard plays the keys. The home row plays
// the white keys from C, the row above it the black keys between them, and
// two keys of the row below move the whole by an octave. Keys are taken by
// where they lie, not by what they are labelled, so that every layout plays
// from the same places: the codes are XKB keycodes (the Linux input code plus
// 8), which X11 and Wayland both report.
struct TypingKey {
    int keycode;
    char usLabel; // what the key says on a US keyboard
    int offset; // semitones above the C of the home row's first key
};

inline constexpr std::array<TypingKey, 18> TypingKeys = {{
    // Home row: A S D F G H J K L ; '
    {38, 'A', 0},
    {39, 'S', 2},
    {40, 'D', 4},
    {41, 'F', 5},
    {42, 'G', 7},
    {43, 'H', 9},
    {44, 'J', 11},
    {45, 'K', 12},
    {46, 'L', 14},
    {47, ';', 16},
    {48, '\'', 17},
    // The row above: W E T Y U O P
    {25, 'W', 1},
    {26, 'E', 3},
    {28, 'T', 6},
    {29, 'Y', 8},
    {30, 'U', 10},
    {32, 'O', 13},
    {33, 'P', 15},
}};

// The keys of the row below that move the whole by an octave.
struct OctaveKey {
    int keycode;
    char usLabel;
    int step; // semitones
};

inline constexpr std::array<OctaveKey, 2> OctaveKeys = {{{52, 'Z', -12}, {53, 'X', 12}}};

// Where the home row's first key can stand: C2 to C5, C4 at start.
inline constexpr int LowestTypingBase = 36;
inline constexpr int HighestTypingBase = 72;
inline constexpr int StartTypingBase = 60;

// The computer keyboard's part of the keyboard's state. A test makes a fresh
// one.
struct TypingState {
    int base = StartTypingBase; // the note of the home row's first key
};

// Whether a key plays or moves the octave.
bool isTypingKey(int keycode);

// The keycode of the playing or octave key with this label on a US keyboard,
// or 0: for a platform that reports no keycode.
int keycodeOfUsLabel(char label);

// A key pressed on the computer keyboard: the note to strike, or none when
// the key plays nothing (not a playing key, an octave key, or a note that
// lies outside the picture's keys). An octave key moves the base.
std::optional<int> typedNote(TypingState& state, int keycode);

} // namespace keyboard
