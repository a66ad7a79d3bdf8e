// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "automaton/run.h"

#include "midi/register.h"
#include "midi/vocabulary.h"

#include <algorithm>
#include <utility>

namespace automaton {

void ResetRun(AutomatonState& state, RunView& view)
{
    seedFromTimeOfDay(state);
    view.clearGrid();
    state.Generation = 0;
    view.showGeneration(0);
    FillRandomRow(state);
}

namespace {

// Steps 1 to 4 of one generation: count it, compute it, sound and draw it,
// keep it.
void DrawGeneration(AutomatonState& state, midi::MidiState& midi, RunView& view)
{
    state.Generation += 1;
    view.showGeneration(state.Generation);
    StepRow(state);
    for (int j = 0; j < CellCount; ++j) {
        const CellState cell{state.NextCells[static_cast<std::size_t>(j)] == 1, isSampled(j, state.SamplingInterval)};
        // The note of a cell goes out before the cell is shown.
        if (cell.live && cell.sampled) {
            midi.MidiMessage.Status = midi::statusByte(midi::Status::NoteOn);
            midi.MidiMessage.Data1 = static_cast<std::uint8_t>(j + midi::FirstNote);
            midi::SendShortMessage(midi, midi.MidiMessage.packed());
        }
        view.showCell(j, state.Generation, cell);
    }
    state.Cells = state.NextCells;
}

} // namespace

void RunGenerations(AutomatonState& state, midi::MidiState& midi, RunView& view)
{
    // A list of its own: a run started from this run's view, as a test's
    // view does, runs to its end inside the pause, on the call stack.
    NestedRuns().start(state, midi, view);
}

void NestedRuns::start(AutomatonState& state, midi::MidiState& midi, RunView& view)
{
    const bool insideARun = !generationsDrawn_.empty();
    // A new run takes the shared state over: halted runs cannot go on.
    halted_ = {};
    // Each run counts a generation before drawing it, so that the count
    // stays with its run even if a run were started while it draws.
    generationsDrawn_.push_back(1);
    deepest_ = std::max(deepest_, depth());
    ResetRun(state, view);
    DrawGeneration(state, midi, view);
    if (insideARun) {
        // Pressed in the pause of the run below, which is over now: the loop
        // of the outermost run pauses for this run next.
        view.endPause();
        return;
    }
    carryOn(state, midi, view);
}

void NestedRuns::resume(AutomatonState& state, midi::MidiState& midi, RunView& view)
{
    if (halted_.empty() || !generationsDrawn_.empty())
        return;
    generationsDrawn_ = std::exchange(halted_, {});
    if (drawNext(state, midi, view))
        carryOn(state, midi, view);
    generationsDrawn_ = {};
}

bool NestedRuns::drawNext(AutomatonState& state, midi::MidiState& midi, RunView& view)
{
    // A run that has drawn all its generations returns, and so does each run
    // below that was at its last pause when the run above it started.
    while (!generationsDrawn_.empty() && generationsDrawn_.back() == GenerationsPerRun)
        generationsDrawn_.pop_back();
    if (generationsDrawn_.empty())
        return false;
    ++generationsDrawn_.back();
    DrawGeneration(state, midi, view);
    return true;
}

void NestedRuns::carryOn(AutomatonState& state, midi::MidiState& midi, RunView& view)
{
    while (true) {
        const std::size_t before = generationsDrawn_.size();
        if (!view.pauseBetweenGenerations()) {
            // A clock's Stop keeps the runs as they stand, for its Continue.
            if (view.halted())
                halted_ = generationsDrawn_;
            break;
        }
        // A run started in the pause has drawn its first generation and now
        // has its own pause.
        if (generationsDrawn_.size() > before)
            continue;
        // The innermost run's pause is over.
        if (!drawNext(state, midi, view))
            break;
    }
    // Stopped by closing, every run in progress ends here. The list gives its
    // memory back, so that none stays taken once the runs have ended.
    generationsDrawn_ = {};
}

} // namespace automaton
