#include "run.h"

#include "register.h"

namespace automaton {

void ResetRun(AutomatonState& state, RunView& view)
{
    seedFromTimeOfDay(state);
    view.clearGrid();
    state.Generation = 0;
    view.showGeneration(0);
    FillRandomRow(state);
}

void RunGenerations(AutomatonState& state, midi::MidiState& midi, RunView& view)
{
    ResetRun(state, view);
    for (int step = 0; step < GenerationsPerRun; ++step) {
        state.Generation += 1;
        view.showGeneration(state.Generation);
        StepRow(state);
        for (int j = 0; j < CellCount; ++j) {
            const bool live = state.NextCells[static_cast<std::size_t>(j)] == 1;
            const bool sampled = isSampled(j, state.SamplingInterval);
            // The note of a square goes out before the square is drawn.
            if (live && sampled) {
                midi.MidiMessage.Status = 0x90;
                midi.MidiMessage.Data1 = static_cast<std::uint8_t>(j + midi::FirstNote);
                midi::SendShortMessage(midi, midi.MidiMessage.packed());
            }
            view.drawSquare(squareOf(j, state.Generation), cellColour(live, sampled));
        }
        state.Cells = state.NextCells;
        if (!view.pauseBetweenGenerations())
            return;
    }
}

} // namespace automaton
