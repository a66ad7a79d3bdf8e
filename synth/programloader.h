// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "midi/shortmessage.h"
#include "synth/keptprograms.h"
#include "synth/synthturn.h"

#include <atomic>
#include <functional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

struct _fluid_synth_t;
struct _fluid_voice_t;

namespace synth {

// Chooses instruments (program changes, a system reset), which with dynamic
// sample loading takes milliseconds, so never on the audio thread: that hands
// the change to the program thread ("zandrel-program"), which applies it with
// the turn and pins the instrument left while its notes sound.
// See docs/architecture.md, "The synth's parts".
class ProgramLoader {
public:
    // Says a line of the program's own, once: an instrument the soundfont
    // lacks.
    using Report = std::function<void(const std::string& line)>;

    ProgramLoader(SynthTurn& turn, bool dynamicSampleLoading, bool inBackground, Report report);
    // Stops the program thread; the instruments kept stay pinned until
    // releaseAll().
    ~ProgramLoader();
    ProgramLoader(const ProgramLoader&) = delete;
    ProgramLoader& operator=(const ProgramLoader&) = delete;

    // The synth the changes go into, with room to list its voices, and the
    // soundfont's name for what it lacks; before the first change.
    void attach(_fluid_synth_t* synth, int polyphony, const std::string& soundFont);
    bool inBackground() const { return thread_.joinable(); }

    // From a thread that holds the turn and is not real-time: the change goes
    // in here and now.
    void apply(const midi::MidiBytes& change);

    // The audio thread, with the turn: hands the change to the program
    // thread, which takes the turn once the block has given it back. Never
    // waits.
    void hand(const midi::MidiBytes& change) noexcept;
    // Whether a change handed over is not in the synth yet.
    bool loading() const noexcept { return handed_.load(std::memory_order_acquire); }

    // Stops the program thread, after the change it has in hand.
    void stop();
    // Lets every instrument kept go, once no block renders any more and the
    // program thread has stopped.
    void releaseAll();

private:
    void run();
    void change(int channel, int program);
    void keepLeftProgram(int channel);
    bool releaseKeptPrograms();
    void unpin(const KeptPrograms::Program& program);
    void tellMissing(int channel, int program);
    static void trimHeap();

    SynthTurn& turn_;
    bool dynamicSampleLoading_;
    Report report_;
    _fluid_synth_t* synth_ = nullptr;
    std::string soundFont_;

    // The instruments kept for their sounding notes, and the room to list the
    // voices: used only by whoever holds the turn.
    KeptPrograms kept_;
    std::vector<_fluid_voice_t*> voiceList_;
    // Whether any instrument is kept, for the program thread to look at
    // without the turn.
    std::atomic<bool> keeping_{false};

    // The hand-over: the change, written by the audio thread before handed_
    // is set and read by the program thread after.
    midi::MidiBytes request_{};
    std::atomic<bool> handed_{false};
    std::counting_semaphore<> work_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_; // last, so that it starts once the rest is in place
};

} // namespace synth
