// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
#include <cstddef>

namespace keyboard {

inline constexpr int PictureWidth = 525;
inline constexpr int PictureHeight = 140;

// The whole white keys from left to right, B (35) to A (81).
inline constexpr std::array<int, 28> WhiteKeyNotes
    = {35, 36, 38, 40, 41, 43, 45, 47, 48, 50, 52, 53, 55, 57, 59, 60, 62, 64, 65, 67, 69, 71, 72, 74, 76, 77, 79, 81};

// The separator lines of the white keys; key i lies between entries i and i+1.
inline constexpr std::array<int, 29> WhiteKeySeparators
    = {32,  49,  65,  82,  98,  115, 131, 148, 165, 181, 198, 214, 231, 247, 264,
       280, 297, 314, 330, 347, 363, 380, 396, 413, 430, 446, 463, 479, 496};

// A black key's hit zone holds for left < x < right.
struct BlackKeyZone {
    int note;
    int left;
    int right;
};

inline constexpr std::array<BlackKeyZone, 19> BlackKeyZones = {{
    {37, 61, 70},   {39, 78, 87},   {42, 111, 120}, {44, 127, 136}, {46, 144, 153}, {49, 177, 186}, {51, 194, 203},
    {54, 227, 236}, {56, 243, 252}, {58, 260, 269}, {61, 293, 302}, {63, 309, 318}, {66, 343, 352}, {68, 359, 368},
    {70, 376, 385}, {73, 409, 418}, {75, 425, 434}, {78, 459, 468}, {80, 475, 484},
}};

// The black keys cut off at the two ends of the keyboard, drawn from x = left
// to x = right inclusive. They are not playable: the hit test gives the white
// key beneath them.
struct DrawnKey {
    int left;
    int right;
};

inline constexpr std::array<DrawnKey, 2> PartialBlackKeys = {{{28, 36}, {492, 500}}};

// The key area: white keys for 32 < x < 496 and 59 < y < 126, black zones
// for 59 < y < 105.
inline constexpr int KeysLeft = 32;
inline constexpr int KeysRight = 496;
inline constexpr int KeysTop = 59;
inline constexpr int KeysBottom = 126;
inline constexpr int BlackKeysBottom = 105;

// The hit test stops at the first zone that holds, which is right only while
// the zones lie from left to right without overlapping: then at most one of
// them holds for any x.
constexpr bool zonesInOrder()
{
    for (std::size_t i = 0; i < BlackKeyZones.size(); ++i) {
        if (BlackKeyZones[i].left >= BlackKeyZones[i].right)
            return false;
        if (i > 0 && BlackKeyZones[i - 1].right > BlackKeyZones[i].left + 1)
            return false;
    }
    return true;
}
static_assert(zonesInOrder());
static_assert(WhiteKeySeparators.front() == 32 && WhiteKeySeparators.back() == 496);

// A rectangle of whole picture pixels.
struct PixelRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// What lights of a key while its note sounds: a white key's face below the
// black keys, between its separators; a black key's body. Outlines,
// separators and writing lie outside these or are drawn over them. An empty
// rectangle for a note without a key.
constexpr PixelRect lightedPart(int note)
{
    for (std::size_t i = 0; i < WhiteKeyNotes.size(); ++i) {
        if (WhiteKeyNotes[i] == note) {
            const int left = WhiteKeySeparators[i] + 1;
            return {left, BlackKeysBottom, WhiteKeySeparators[i + 1] - left, KeysBottom - BlackKeysBottom};
        }
    }
    for (const auto& zone : BlackKeyZones) {
        if (zone.note == note)
            return {zone.left + 1, KeysTop + 1, zone.right - zone.left - 1, BlackKeysBottom - KeysTop - 1};
    }
    return {};
}

// The whole of a key, its part under the black keys included: between a
// white key's separators, or a black key's body. An empty rectangle for a
// note without a key.
constexpr PixelRect keyRect(int note)
{
    for (std::size_t i = 0; i < WhiteKeyNotes.size(); ++i) {
        if (WhiteKeyNotes[i] == note) {
            const int left = WhiteKeySeparators[i] + 1;
            return {left, KeysTop + 1, WhiteKeySeparators[i + 1] - left, KeysBottom - KeysTop - 1};
        }
    }
    return lightedPart(note);
}

// The letter name of a white key's note, written at the foot of the key.
constexpr char whiteKeyLetter(int note)
{
    constexpr std::array<char, 12> Letters = {'C', 0, 'D', 0, 'E', 'F', 0, 'G', 0, 'A', 0, 'B'};
    return Letters[static_cast<std::size_t>(note % 12)];
}

// The note of the key at picture position x, y, or 0 where there is no key.
constexpr int noteAt(int x, int y)
{
    int note = 0;
    if (x > KeysLeft && x < KeysRight && y > KeysTop && y < KeysBottom) {
        // 464 / 28 is the key width; (x - 32) * 28 / 464 truncates exactly
        // as the division by 16.57142857 does for every x from 33 to 495.
        const int i = (x - KeysLeft) * 28 / 464;
        note = WhiteKeyNotes[static_cast<std::size_t>(i)];
    }
    if (y > KeysTop && y < BlackKeysBottom) {
        for (const auto& zone : BlackKeyZones) {
            if (x > zone.left && x < zone.right) {
                note = zone.note;
                break; // the zones do not overlap
            }
        }
    }
    return note;
}

} // namespace keyboard
