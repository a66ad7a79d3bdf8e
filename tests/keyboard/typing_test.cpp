// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keyboard/typing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using keyboard::typedNote;
using keyboard::TypingState;

// XKB keycodes of the keys by their place on a US keyboard.
constexpr int A = 38, S = 39, D = 40, F = 41, G = 42, H = 43, J = 44, K = 45, L = 46, Semicolon = 47, Apostrophe = 48;
constexpr int W = 25, E = 26, R = 27, T = 28, Y = 29, U = 30, I = 31, O = 32, P = 33;
constexpr int Z = 52, X = 53, Q = 24, Space = 65;

struct TypingCase {
    std::string name;
    std::vector<int> octaveKeys; // pressed first
    int keycode;
    std::optional<int> note;
};

class MusicalTyping : public testing::TestWithParam<TypingCase> {};

TEST_P(MusicalTyping, PlaysTheNoteOfTheKeysPlace)
{
    const TypingCase& c = GetParam();
    TypingState state;
    for (const int key : c.octaveKeys)
        EXPECT_EQ(typedNote(state, key), std::nullopt);
    EXPECT_EQ(typedNote(state, c.keycode), c.note);
}

std::vector<TypingCase> cases()
{
    std::vector<TypingCase> all;
    // At start A is C4: the home row plays C D E F G A B C D E F.
    const int home[] = {A, S, D, F, G, H, J, K, L, Semicolon, Apostrophe};
    const int white[] = {60, 62, 64, 65, 67, 69, 71, 72, 74, 76, 77};
    for (std::size_t i = 0; i < std::size(home); ++i)
        all.push_back({"Home" + std::to_string(i), {}, home[i], white[i]});
    // The row above plays the black keys between them; R and I have none.
    const int upper[] = {W, E, T, Y, U, O, P};
    const int black[] = {61, 63, 66, 68, 70, 73, 75};
    for (std::size_t i = 0; i < std::size(upper); ++i)
        all.push_back({"Upper" + std::to_string(i), {}, upper[i], black[i]});
    all.push_back({"RHasNoBlackKey", {}, R, std::nullopt});
    all.push_back({"IHasNoBlackKey", {}, I, std::nullopt});
    all.push_back({"QPlaysNothing", {}, Q, std::nullopt});
    all.push_back({"SpacePlaysNothing", {}, Space, std::nullopt});
    // Z and X move A by an octave, between 36 and 72.
    all.push_back({"OctaveDown", {Z}, A, 48});
    all.push_back({"TwoOctavesDown", {Z, Z}, A, 36});
    all.push_back({"NoLowerThan36", {Z, Z, Z, Z}, A, 36});
    all.push_back({"OctaveUp", {X}, A, 72});
    all.push_back({"NoHigherThan72", {X, X, X}, A, 72});
    all.push_back({"DownAndUpAgain", {Z, X}, A, 60});
    // A note outside the keys, 35 to 81, plays nothing.
    all.push_back({"HighestKey", {X}, H, 81});
    all.push_back({"AboveTheKeys", {X}, J, std::nullopt});
    all.push_back({"HighestBlackKey", {X}, Y, 80});
    all.push_back({"BlackAboveTheKeys", {X}, U, std::nullopt});
    all.push_back({"LowestOctaveBlackKey", {Z, Z}, W, 37});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Table, MusicalTyping, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<TypingCase>& info) { return info.param.name; });

TEST(MusicalTyping, EveryPlayingKeyIsKnownAndNothingElse)
{
    for (int keycode = 0; keycode < 256; ++keycode) {
        TypingState state;
        const bool plays = typedNote(state, keycode).has_value();
        const bool octave = keycode == Z || keycode == X;
        EXPECT_EQ(keyboard::isTypingKey(keycode), plays || octave) << keycode;
    }
}

// Where no keycode is reported, a key is found by its US label.
TEST(MusicalTyping, AUsLabelFindsItsKey)
{
    const std::pair<char, int> labels[] = {{'A', A}, {';', Semicolon}, {'\'', Apostrophe}, {'W', W}, {'P', P},
                                           {'Z', Z}, {'X', X},         {'Q', 0},           {'R', 0}, {'a', 0}};
    for (const auto& [label, keycode] : labels)
        EXPECT_EQ(keyboard::keycodeOfUsLabel(label), keycode) << label;
}

} // namespace
