// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "automaton/rules.h"

#include <algorithm>
#include <vector>

namespace midi {
struct MidiState;
}

namespace automaton {

constexpr bool isSampled(int j, int samplingInterval)
{
    return samplingInterval > 0 && j % samplingInterval == 0;
}

// What a run tells its view of one cell of a generation. A live sampled
// cell is one whose note sounds.
struct CellState {
    bool live = false;
    bool sampled = false;
    bool operator==(const CellState&) const = default;
};

// What a run needs from the window: the generation box, the grid's cells
// and the pause between generations.
class RunView {
public:
    virtual ~RunView() = default;
    virtual void showGeneration(int generation) = 0;
    // Clears the grid of every cell and shows that at once.
    virtual void clearGrid() = 0;
    // Cell column (0 to 46) of generation (1 and up) is now as cell says.
    virtual void showCell(int column, int generation, CellState cell) = 0;
    // Waits between generations while the window goes on answering events.
    // Returns false when the program is closing and the run is to stop.
    virtual bool pauseBetweenGenerations() = 0;
    // Ends the pause in progress at once, if there is one. A run started in
    // a pause takes over from the run that was pausing, and its own pause
    // comes after its first generation.
    virtual void endPause() {}
    // Whether the pause that said to stop was ended by a clock's Stop rather
    // than by closing: the runs are then kept, to go on at a Continue.
    virtual bool halted() const { return false; }
};

void ResetRun(AutomatonState& state, RunView& view);
// One run of 40 generations. A Run press inside the pause starts another run
// inside this one, on the same state.
void RunGenerations(AutomatonState& state, midi::MidiState& midi, RunView& view);

// The runs in progress, one inside the other, for a window whose Run button
// can be pressed again in every pause: a run started inside another goes on
// this list instead of on the call stack, so no amount of pressing can
// overflow the stack.
// See docs/architecture.md, "A run and its pacing".
class NestedRuns {
public:
    // A press of Run. Outside any run it runs until every run started meanwhile
    // has ended, or until a pause says the program is closing, and returns
    // then. Inside a run's pause it resets the shared state as every run
    // does, draws the new run's first generation, ends that pause and
    // returns at once.
    void start(AutomatonState& state, midi::MidiState& midi, RunView& view);
    // The runs a halt stopped go on, from their next generation, drawn now;
    // returns, as start() does, when they have ended. Without halted runs it
    // does nothing.
    void resume(AutomatonState& state, midi::MidiState& midi, RunView& view);
    bool halted() const { return !halted_.empty(); }
    // Whether the pause in progress is the last: every run in progress has
    // drawn all its generations, so that unless a run starts in it, the
    // runs end when it does.
    bool atLastPause() const
    {
        return !generationsDrawn_.empty()
            && std::all_of(generationsDrawn_.begin(), generationsDrawn_.end(),
                           [](int drawn) { return drawn == GenerationsPerRun; });
    }
    // How many runs are in progress, and the most there have been at once.
    int depth() const { return static_cast<int>(generationsDrawn_.size()); }
    int deepest() const { return deepest_; }

private:
    // For each run in progress, outermost first: how many of its generations
    // it has drawn.
    std::vector<int> generationsDrawn_;
    std::vector<int> halted_; // the runs a halt stopped, as they stood
    int deepest_ = 0;

    // Pauses and draws until every run has ended or a pause stops them.
    void carryOn(AutomatonState& state, midi::MidiState& midi, RunView& view);
    // After a pause: the next generation of the innermost run that has one.
    bool drawNext(AutomatonState& state, midi::MidiState& midi, RunView& view);
};

} // namespace automaton
