// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/keptprograms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using synth::KeptPrograms;
using Ids = std::vector<KeptPrograms::VoiceId>;

// Two programs alike but for their last number, so that a release naming the wrong one shows.
constexpr KeptPrograms::Program Piano{1, 0, 0};
constexpr KeptPrograms::Program Organ{1, 0, 19};

TEST(KeptPrograms, AProgramsOwnNotesAreThoseStartedSinceItWasChosen)
{
    // Each case leaves channel 0 twice; the second answer is the notes sounding then, less those
    // sounding at the first change. With {4, 5} and then {5, 7, 9}, 5 was there before and 4 has
    // ended, which leaves {7, 9}.
    struct Case {
        std::string name;
        Ids atFirstChange, atSecondChange, ownAtSecond;
    };
    const std::vector<Case> cases = {
        {"nothing sounds", {}, {}, {}},
        {"the earlier program's notes are not its own", {4, 5}, {4, 5}, {}},
        {"notes started since are", {4, 5}, {5, 7, 9}, {7, 9}},
        {"in any order", {9, 2}, {11, 2, 10}, {10, 11}},
    };
    for (const Case& c : cases) {
        KeptPrograms kept;
        kept.leave(0, c.atFirstChange);
        Ids own = kept.leave(0, c.atSecondChange);
        // Sorted because the order of the answer is not part of what is checked.
        std::sort(own.begin(), own.end());
        EXPECT_EQ(own, c.ownAtSecond) << c.name;
    }
}

TEST(KeptPrograms, EachChannelCountsItsOwnChanges)
{
    KeptPrograms kept;
    EXPECT_EQ(kept.leave(0, {1, 2}), (Ids{1, 2}));
    EXPECT_EQ(kept.leave(1, {1, 2, 3}), (Ids{1, 2, 3}));
    // Note 3 is new on channel 0, though channel 1 has already answered with it.
    EXPECT_EQ(kept.leave(0, {1, 2, 3}), (Ids{3}));
    // A channel number out of range, at either end, owns no notes even while one sounds.
    EXPECT_TRUE(kept.leave(KeptPrograms::Channels, {1}).empty());
    EXPECT_TRUE(kept.leave(-1, {1}).empty());
}

TEST(KeptPrograms, AProgramIsLetGoOnceEveryNoteItWaitsForHasEnded)
{
    KeptPrograms kept;
    EXPECT_TRUE(kept.empty());
    kept.keep(Piano, {});
    EXPECT_TRUE(kept.empty()) << "nothing to wait for";

    kept.keep(Piano, {1, 2});
    kept.keep(Organ, {3});
    // The piano now waits for 1, 2 and 4 together, and is still let go only once.
    kept.keep(Piano, {2, 4}); // chosen again and left again
    EXPECT_TRUE(kept.kept(Piano));
    EXPECT_TRUE(kept.kept(Organ));

    Ids playing = {1, 2, 3, 4};
    // Reads playing by reference, so each assignment below changes what release() finds sounding.
    const auto plays = [&](KeptPrograms::VoiceId id) {
        return std::count(playing.begin(), playing.end(), id) > 0;
    };
    EXPECT_TRUE(kept.release(plays).empty());
    // Notes 1 and 3 have ended: all that the organ waited for, but only one of the piano's.
    playing = {2, 4};
    EXPECT_EQ(kept.release(plays), (std::vector<KeptPrograms::Program>{Organ}));
    EXPECT_FALSE(kept.kept(Organ));
    playing = {4};
    EXPECT_TRUE(kept.release(plays).empty()) << "the piano still waits for note 4";
    playing = {};
    EXPECT_EQ(kept.release(plays), (std::vector<KeptPrograms::Program>{Piano}));
    EXPECT_TRUE(kept.empty());
}

TEST(KeptPrograms, EverythingKeptIsLetGoWhenTheSynthGoes)
{
    KeptPrograms kept;
    kept.keep(Piano, {1});
    kept.keep(Organ, {2});
    EXPECT_EQ(kept.releaseAll(), (std::vector<KeptPrograms::Program>{Piano, Organ}));
    EXPECT_TRUE(kept.empty());
}

} // namespace
