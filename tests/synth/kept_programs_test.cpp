#include "keptprograms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace {

using synth::KeptPrograms;
using Ids = std::vector<KeptPrograms::VoiceId>;

constexpr KeptPrograms::Program Piano{1, 0, 0};
constexpr KeptPrograms::Program Organ{1, 0, 19};
const KeptPrograms::Clock::time_point Start{};

TEST(KeptPrograms, AProgramsOwnNotesAreThoseStartedSinceItWasChosen)
{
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
        std::sort(own.begin(), own.end());
        EXPECT_EQ(own, c.ownAtSecond) << c.name;
    }
}

TEST(KeptPrograms, EachChannelCountsItsOwnChanges)
{
    KeptPrograms kept;
    EXPECT_EQ(kept.leave(0, {1, 2}), (Ids{1, 2}));
    EXPECT_EQ(kept.leave(1, {1, 2, 3}), (Ids{1, 2, 3}));
    EXPECT_EQ(kept.leave(0, {1, 2, 3}), (Ids{3}));
    EXPECT_TRUE(kept.leave(KeptPrograms::Channels, {1}).empty());
    EXPECT_TRUE(kept.leave(-1, {1}).empty());
}

TEST(KeptPrograms, AProgramIsLetGoOnceEveryNoteItWaitsForHasEnded)
{
    KeptPrograms kept;
    EXPECT_TRUE(kept.empty());
    kept.keep(Piano, {}, Start);
    EXPECT_TRUE(kept.empty()) << "nothing to wait for";

    kept.keep(Piano, {1, 2}, Start);
    kept.keep(Organ, {3}, Start);
    kept.keep(Piano, {2, 4}, Start); // chosen again and left again
    EXPECT_TRUE(kept.kept(Piano));
    EXPECT_TRUE(kept.kept(Organ));

    Ids playing = {1, 2, 3, 4};
    const auto plays = [&](KeptPrograms::VoiceId id) { return std::count(playing.begin(), playing.end(), id) > 0; };
    EXPECT_TRUE(kept.release(plays, Start).empty());
    playing = {2, 4};
    EXPECT_EQ(kept.release(plays, Start), (std::vector<KeptPrograms::Program>{Organ}));
    EXPECT_FALSE(kept.kept(Organ));
    playing = {4};
    EXPECT_TRUE(kept.release(plays, Start).empty()) << "the piano still waits for note 4";
    playing = {};
    EXPECT_EQ(kept.release(plays, Start), (std::vector<KeptPrograms::Program>{Piano}));
    EXPECT_TRUE(kept.empty());
}

TEST(KeptPrograms, AProgramIsKeptForAWhileAtMostFromTheLastTimeItWasLeft)
{
    using std::chrono::seconds;
    KeptPrograms kept;
    kept.keep(Organ, {1}, Start);
    kept.keep(Piano, {2}, Start);
    kept.keep(Piano, {3}, Start + seconds(20)); // chosen again and left again
    const auto plays = [](KeptPrograms::VoiceId) { return true; };
    EXPECT_TRUE(kept.release(plays, Start + KeptPrograms::KeptAtMost - seconds(1)).empty());
    EXPECT_EQ(kept.release(plays, Start + KeptPrograms::KeptAtMost), (std::vector<KeptPrograms::Program>{Organ}));
    EXPECT_TRUE(kept.release(plays, Start + seconds(20) + KeptPrograms::KeptAtMost - seconds(1)).empty());
    EXPECT_EQ(kept.release(plays, Start + seconds(20) + KeptPrograms::KeptAtMost),
              (std::vector<KeptPrograms::Program>{Piano}));
    EXPECT_TRUE(kept.empty());
}

TEST(KeptPrograms, EverythingKeptIsLetGoWhenTheSynthGoes)
{
    KeptPrograms kept;
    kept.keep(Piano, {1}, Start);
    kept.keep(Organ, {2}, Start);
    EXPECT_EQ(kept.releaseAll(), (std::vector<KeptPrograms::Program>{Piano, Organ}));
    EXPECT_TRUE(kept.empty());
}

} // namespace
