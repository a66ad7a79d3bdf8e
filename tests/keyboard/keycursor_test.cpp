// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keyboard/geometry.h"
#include "keyboard/keycursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace keyboard;

// Checks the names of the keys, the mapping between key index and note, the cursor that moves over
// the keys and the rectangle of each key, all for notes 35 to 81. Case tables drive the name and
// cursor tests, and loops over the whole range drive the others. The rectangles are held against
// lightedPart and noteAt, so the three must agree on where a key lies.
struct NameCase {
    int note;
    std::string name;
};

// 34 and 82 are the first notes past either end, so a bound that is off by one shows here.
constexpr int NoKeys[] = {0, 34, 82, 127, -1};

TEST(KeyNames, NameEachKeyByItsNoteWithOctavesFromC4At60)
{
    // The octave number changes at C, not at A: 71 is B4 and 72 is C5.
    const NameCase cases[] = {
        {35, "B1, 35"},        {36, "C2, 36"},        {37, "C sharp 2, 37"}, {59, "B3, 59"},
        {60, "C4, 60"},        {61, "C sharp 4, 61"}, {63, "D sharp 4, 63"}, {66, "F sharp 4, 66"},
        {68, "G sharp 4, 68"}, {70, "A sharp 4, 70"}, {71, "B4, 71"},        {72, "C5, 72"},
        {80, "G sharp 5, 80"}, {81, "A5, 81"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyName(c.note), c.name);
    for (const int note : NoKeys)
        EXPECT_EQ(keyName(note), "") << note;
}

// Every key's name is its own, and ends in its note's number.
TEST(KeyNames, AreDistinctAndEndInTheNote)
{
    std::vector<std::string> names;
    for (int note = 35; note <= 81; ++note) {
        const std::string name = keyName(note);
        EXPECT_TRUE(name.ends_with(", " + std::to_string(note))) << name;
        // Counted before the name is added below, or each name would find itself.
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
        names.push_back(name);
    }
}

TEST(KeyIndices, RunFromTheLowestKeyUpAndBack)
{
    for (int i = 0; i < KeyCount; ++i) {
        ASSERT_EQ(noteOfKeyIndex(i), 35 + i);
        EXPECT_EQ(keyIndexOfNote(35 + i), i);
    }
    // Index 46 is note 81, so 47 is the first index past the end.
    for (const int index : {-1, 47, 1000})
        EXPECT_EQ(noteOfKeyIndex(index), std::nullopt) << index;
    for (const int note : NoKeys)
        EXPECT_EQ(keyIndexOfNote(note), std::nullopt) << note;
}

struct MoveCase {
    int from;
    CursorMove move;
    int to;
    // False when the cursor already stands at the end it is sent to; it does not wrap round.
    bool moved;
};

TEST(KeyCursor, StartsAt60AndMovesOneKeyOrToTheEndsWithoutLeavingThem)
{
    EXPECT_EQ(KeyCursor{}.note, 60);
    EXPECT_FALSE(KeyCursor{}.shown);
    const MoveCase cases[] = {
        {60, CursorMove::Down, 59, true},    {60, CursorMove::Up, 61, true},       {35, CursorMove::Down, 35, false},
        {81, CursorMove::Up, 81, false},     {60, CursorMove::Lowest, 35, true},   {60, CursorMove::Highest, 81, true},
        {35, CursorMove::Lowest, 35, false}, {81, CursorMove::Highest, 81, false}, {36, CursorMove::Down, 35, true},
    };
    for (const auto& c : cases) {
        KeyCursor cursor{c.from, true};
        EXPECT_EQ(moveCursor(cursor, c.move), c.moved) << c.from << " " << static_cast<int>(c.move);
        EXPECT_EQ(cursor.note, c.to) << c.from << " " << static_cast<int>(c.move);
        EXPECT_TRUE(cursor.shown);
    }
}

// A key's whole rectangle holds its lighted part, the hit test plays the key
// there, and it reaches to the keys' top edge.
TEST(KeyRects, HoldTheKeysLightedPartAndStartBelowTheFrameLine)
{
    for (int note = 35; note <= 81; ++note) {
        const PixelRect r = keyRect(note);
        const PixelRect lit = lightedPart(note);
        ASSERT_GT(r.width, 0) << note;
        EXPECT_EQ(r.top, KeysTop + 1) << note;
        EXPECT_LE(r.left, lit.left) << note;
        EXPECT_GE(r.left + r.width, lit.left + lit.width) << note;
        EXPECT_GE(r.top + r.height, lit.top + lit.height) << note;
        // The middle of a white key's lighted part must therefore lie clear of the black keys,
        // where noteAt gives the black note.
        EXPECT_EQ(noteAt(lit.left + lit.width / 2, lit.top + lit.height / 2), note);
    }
    // A width of 0 is the answer for a note without a key.
    EXPECT_EQ(keyRect(34).width, 0);
    EXPECT_EQ(keyRect(82).width, 0);
}

} // namespace
