// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "midi/shortmessage.h"
#include "synth/keptprograms.h"
#include "synth/synthturn.h"
#include "synth/voicesnapshot.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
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

    // How often a change whose instruments could not be pinned is tried
    // again, and how many times before it is given up (the channel keeps
    // the instrument it had).
    static constexpr auto RetryPause = std::chrono::milliseconds(50);
    static constexpr int Tries = 20;

    ProgramLoader(SynthTurn& turn, bool dynamicSampleLoading, bool inBackground, Report report);
    // Stops the program thread; the instruments kept stay pinned until
    // releaseAll().
    ~ProgramLoader();
    ProgramLoader(const ProgramLoader&) = delete;
    ProgramLoader& operator=(const ProgramLoader&) = delete;

    // The synth the changes go into, with room to list its voices, the
    // soundfont's name for what it lacks, and the voices each block tells
    // of, for the sweep (without them it asks FluidSynth, with the turn);
    // before the first change.
    void attach(_fluid_synth_t* synth, int polyphony, const std::string& soundFont,
                const VoiceSnapshot* voices = nullptr);
    bool inBackground() const { return thread_.joinable(); }

    // From a thread that holds the turn and is not real-time: the change goes
    // in here and now (a pin that fails is tried again, with the turn held).
    void apply(const midi::MidiBytes& change);

    // The sender's thread (never a real-time one), after it has put a change
    // into the ring: the program thread looks out for the hand-over.
    void expect();
    // The audio thread, with the turn: hands the change to the program
    // thread, which takes it up once the block has given the turn back.
    // Only stores: no call into the system.
    void hand(const midi::MidiBytes& change) noexcept;
    // Whether a change handed over is not in the synth yet.
    bool loading() const noexcept { return handed_.load(std::memory_order_acquire); }

    // Stops the program thread, after the change it has in hand.
    void stop();
    // Lets every instrument kept go, once no block renders any more and the
    // program thread has stopped.
    void releaseAll();

private:
    enum class Outcome { Done, NotPinned };
    // What a change found about the instrument it chose, said once the turn
    // is given back.
    struct Missing {
        enum class Found { Asked, ChangeFailed, Nothing, Another };
        Found found = Found::Asked;
        int channel = 0, program = 0, bank = 0;
        int playedNumber = 0;
        std::string playedName;
    };

    void run();
    void load();
    void sweep();
    Outcome attempt(const midi::MidiBytes& change, Missing& missing);
    Outcome change(int channel, int program, Missing& missing);
    Outcome reset();
    bool keepLeftProgram(int channel);
    void releaseKeptPrograms();
    bool soundFontReadable() const;
    void unpin(const KeptPrograms::Program& program);
    void findMissing(int channel, int program, Missing& missing);
    void tell(const Missing& missing);
    void giveUp(const midi::MidiBytes& change);

    SynthTurn& turn_;
    bool dynamicSampleLoading_;
    Report report_;
    _fluid_synth_t* synth_ = nullptr;
    std::string soundFont_;
    const VoiceSnapshot* voices_ = nullptr;

    // The instruments kept for their sounding notes, and the room to list the
    // voices: changed only by whoever holds the turn, and under keptLock_,
    // which the sweep takes alone to decide whether anything can go.
    KeptPrograms kept_;
    std::mutex keptLock_;
    std::vector<_fluid_voice_t*> voiceList_;
    std::vector<VoiceSnapshot::VoiceId> sounding_; // the sweep's
    // Whether any instrument is kept, for the program thread to look at
    // without the turn.
    std::atomic<bool> keeping_{false};

    // The hand-over: the change, written by the audio thread before handed_
    // is set and read by the program thread after, which looks for it
    // (after a sender's word, often; else now and then).
    midi::MidiBytes request_{};
    std::atomic<bool> handed_{false};
    // Changes announced less those handed over; the sender's word wakes the
    // thread.
    std::atomic<int> announced_{0};
    std::counting_semaphore<> expected_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_; // last, so that it starts once the rest is in place
};

} // namespace synth
