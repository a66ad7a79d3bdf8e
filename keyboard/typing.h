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
    int offset; // semitones above the C of the home row's first key
};

inline constexpr std::array<TypingKey, 18> TypingKeys = {{
    // Home row: A S D F G H J K L ; '
    {38, 0}, {39, 2}, {40, 4}, {41, 5}, {42, 7}, {43, 9}, {44, 11}, {45, 12}, {46, 14}, {47, 16}, {48, 17},
    // The row above: W E T Y U O P
    {25, 1}, {26, 3}, {28, 6}, {29, 8}, {30, 10}, {32, 13}, {33, 15},
}};

inline constexpr int OctaveDownKeycode = 52; // Z
inline constexpr int OctaveUpKeycode = 53;   // X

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

// A key pressed on the computer keyboard: the note to strike, or none when
// the key plays nothing (not a playing key, an octave key, or a note that
// lies outside the picture's keys). An octave key moves the base.
std::optional<int> typedNote(TypingState& state, int keycode);

} // namespace keyboard
