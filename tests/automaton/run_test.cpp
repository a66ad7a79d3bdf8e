// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "automaton/gridcells.h"
#include "automaton/run.h"
#include "midi/register.h"
#include "tests/support/recordingoutput.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <vector>

using automaton::CellState;
using automaton::Square;

namespace {

// Keeps what a run shows and when, in order: the generation box, the grid's
// cells, and, at each pause, the messages sent so far and the row just drawn.
class RecordingView : public automaton::RunView {
public:
    // One showCell call. messagesBefore is the recorder's message count at that moment, so a test
    // can tell whether a cell's note went out before the cell was shown.
    struct Drawn {
        int column;
        int generation;
        CellState cell;
        std::size_t messagesBefore;
    };

    explicit RecordingView(const test::RecordingPort& port)
        : port_(port)
    {
    }

    void showGeneration(int generation) override { shown.push_back(generation); }
    void clearGrid() override { ++clears; }
    void showCell(int column, int generation, CellState cell) override
    {
        drawn.push_back({column, generation, cell, port_.messages().size()});
    }
    // The count goes up before the hook is called, so onPause sees 1 at the first pause. With no
    // hook set the answer is true and the run carries on.
    bool pauseBetweenGenerations() override
    {
        ++pauses;
        if (onPause)
            return onPause();
        return true;
    }

    std::vector<int> shown;
    std::vector<Drawn> drawn;
    int clears = 0;
    int pauses = 0;
    // Runs inside each pause and may change the state or start another run. Its return value is
    // handed to the run, and false ends it.
    std::function<bool()> onPause;

private:
    // Held by reference, so the port has to outlive the view; in RunTest the recorder is declared
    // first and is destroyed after it.
    const test::RecordingPort& port_;
};

class RunTest : public ::testing::Test {
protected:
    void SetUp() override { midi::FormCreate(midiState, devices); }
    test::RecordingPort recorder;
    midi::MidiPort* devices[1] = {&recorder.port};
    midi::MidiState midiState;
    automaton::AutomatonState state;
    RecordingView view{recorder};
};

// Each pause copies the row and the message count, which cuts the recorded messages into one slice
// per generation. The slices start at message 0, so anything sent before the first generation
// would fail generation 1.
TEST_F(RunTest, EachGenerationSoundsItsLiveSampledCellsBeforeDrawingThem)
{
    state.RuleIndex = 8; // "1 or 3 NEIGHBORS" keeps a lively mix
    std::vector<automaton::Row> rows;
    std::vector<std::size_t> sentAtPause;
    view.onPause = [&] {
        rows.push_back(state.Cells);
        sentAtPause.push_back(recorder.messages().size());
        return true;
    };
    automaton::RunGenerations(state, midiState, view);

    ASSERT_EQ(view.clears, 1);
    ASSERT_EQ(view.shown.size(), 41u);
    EXPECT_EQ(view.shown.front(), 0);
    EXPECT_EQ(view.shown.back(), 40);
    ASSERT_EQ(rows.size(), 40u);
    // These sizes are asserted rather than expected because the loops below index by them.
    ASSERT_EQ(view.drawn.size(), 40u * 47u);

    std::size_t sent = 0;
    for (int g = 0; g < 40; ++g) {
        std::vector<int> expected;
        for (int j = 0; j < 47; ++j) {
            const bool live = rows[g][j] == 1;
            const bool sampled = j % 5 == 0;
            // The cells are recorded row after row, 47 to a generation: g = 2, j = 3 is entry 97,
            // shown as generation 3.
            const auto& shown = view.drawn[g * 47 + j];
            EXPECT_EQ(shown.column, j);
            EXPECT_EQ(shown.generation, g + 1);
            EXPECT_EQ(shown.cell, (CellState{live, sampled}));
            if (live && sampled) {
                // Column 0 sounds note 35 and column 45, the last one sampled at interval 5, note
                // 80.
                expected.push_back(j + 35);
                // The note is out before its cell is shown.
                EXPECT_EQ(shown.messagesBefore, sent + expected.size());
            }
        }
        const auto& messages = recorder.messages();
        // Holds everything sent from the previous pause to this one, so a message too many fails
        // as well as a missing one.
        const std::vector<midi::MidiBytes> generation(messages.begin() + static_cast<std::ptrdiff_t>(sent),
                                                      messages.begin() + static_cast<std::ptrdiff_t>(sentAtPause[g]));
        std::vector<midi::MidiBytes> expectedMessages;
        expectedMessages.reserve(expected.size());
        for (int note : expected)
            expectedMessages.push_back(midi::makeMessage(0x90, static_cast<std::uint8_t>(note), 50));
        EXPECT_EQ(test::hex(generation), test::hex(expectedMessages)) << "generation " << g + 1;
        sent = sentAtPause[g];
        // The first recorded row has no recorded predecessor. Later ones are recomputed in a fresh
        // state, which leaves the run's own state alone.
        if (g > 0) {
            automaton::AutomatonState replay;
            replay.RuleIndex = 8;
            replay.Cells = rows[g - 1];
            automaton::StepRow(replay);
            EXPECT_EQ(replay.NextCells, rows[g]) << "generation " << g + 1 << " follows from the one before";
        }
    }
    EXPECT_EQ(state.Generation, 40);
}

// Rule 14 makes every cell live whatever the random start was, so the notes depend on the interval
// alone.
TEST_F(RunTest, IntervalAndRuleChangesTakeEffectFromTheNextGeneration)
{
    state.RuleIndex = 14;
    view.onPause = [&] {
        // A change made at pause n first shows in generation n + 1, so generation 1 still uses
        // interval 5.
        if (view.pauses == 1)
            state.SamplingInterval = 1;
        if (view.pauses == 2)
            state.SamplingInterval = 10;
        if (view.pauses == 3)
            state.RuleIndex = -1;
        return true;
    };
    automaton::RunGenerations(state, midiState, view);
    const auto notes = test::noteOnNotes(recorder.messages());
    // Generation 1 samples columns 0, 5, ... 45, ten notes; generation 2 samples all 47 columns,
    // notes 35 to 81; generation 3 samples columns 0, 10, ... 40.
    std::vector<int> expected = {35, 40, 45, 50, 55, 60, 65, 70, 75, 80};
    for (int n = 35; n <= 81; ++n)
        expected.push_back(n);
    for (int n : {35, 45, 55, 65, 75})
        expected.push_back(n);
    EXPECT_EQ(notes, expected) << "interval 5, then 1, then 10, then no rule: silence";
    // The last cell drawn is column 46, which interval 10 does not sample, and without a rule it
    // is dead.
    EXPECT_EQ(view.drawn.back().cell, (CellState{false, false}));
}

TEST_F(RunTest, ARunInsideTheRunCarriesOnCountingPast40)
{
    int nested = 0;
    view.onPause = [&] {
        // The count keeps rising through the inner run, whose first pause is number 4, so the hook
        // starts a single inner run.
        if (view.pauses == 3 && nested++ == 0)
            automaton::RunGenerations(state, midiState, view);
        return true;
    };
    automaton::RunGenerations(state, midiState, view);
    EXPECT_EQ(view.clears, 2);
    EXPECT_EQ(view.pauses, 80);
    // The inner run counts from 1 to 40 in the shared state; the outer one then does its remaining
    // 37 generations, 41 to 77. Together they pause 3 + 40 + 37 = 80 times.
    EXPECT_EQ(state.Generation, 77) << "the outer run resumes at 41 after 3 of its own";
    EXPECT_EQ(view.drawn.back().column, 46);
    EXPECT_EQ(view.drawn.back().generation, 77);
}

TEST_F(RunTest, StopsAtAPauseThatSaysTheProgramIsClosing)
{
    view.onPause = [&] {
        // True at pause 1 and false at pause 2, so no third generation is computed and the counter
        // stays at 2.
        return view.pauses < 2;
    };
    automaton::RunGenerations(state, midiState, view);
    EXPECT_EQ(view.pauses, 2);
    EXPECT_EQ(state.Generation, 2);
}

TEST(Squares, CornersOfTheGrid)
{
    // These two squares measure 10 by 9 and 9 by 10: the sides are not all equal, so edges can't
    // be worked out from one fixed cell size.
    EXPECT_EQ(automaton::squareOf(46, 40), (Square{450, 392, 460, 401}));
    EXPECT_EQ(automaton::squareOf(0, 1), (Square{0, 9, 9, 19}));
    // Neighbouring squares meet without gap or overlap.
    for (int j = 0; j < 46; ++j)
        EXPECT_EQ(automaton::squareOf(j, 5).x2, automaton::squareOf(j + 1, 5).x1);
}

} // namespace
