// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "midi/output.h"
#include "synth/audiostream.h"
#include "synth/fluidsynthsetup.h"
#include "synth/messagering.h"
#include "synth/programloader.h"
#include "synth/renderpass.h"
#include "synth/streamkeeper.h"
#include "synth/synthcommand.h"
#include "synth/synthturn.h"
#include "synth/voicesnapshot.h"
#include "threads/keepuntilopen.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace diagnostics {
class Notice;
}

namespace synth {

// The built-in General MIDI synthesizer: FluidSynth with a GM soundfont,
// played through the desktop's audio server, or rendered on request without
// one: the one offline renderer, of a save (recording/runaudio.h) and of the
// tests. It only puts its parts together; send() and
// setVolume() never wait for the audio thread, which never waits for anyone.
// See docs/architecture.md, "The synth's parts".
class FluidSynthOutput : public midi::MidiOutput, public SynthSource {
public:
    struct Options {
        std::filesystem::path soundFont; // empty: no instruments, silence
        bool startAudio = true; // false: render() only
        // Sets the synth up, opens the audio output and loads the soundfont
        // on a thread of its own, so that whoever creates the synth (the
        // program's start, before its window is painted) does not wait for
        // any of it. Messages sent before the synth is ready are kept and
        // reach it, in order, the moment it is.
        bool loadInBackground = false;
        // Program changes (and a system reset) choose their instruments on a
        // thread of their own, which with dynamic sample loading reads the
        // instruments' samples: neither the sender nor the audio thread waits
        // for it. What is sent after one waits, in order, until its
        // instrument is in, and then plays. With an audio output the changes
        // always go there; rendered offline without it, they go in where the
        // block that meets them renders.
        bool changeProgramsInBackground = false;
        // Samples are read from the soundfont as programs select them, so that
        // memory holds only the instruments in use instead of the whole font.
        bool dynamicSampleLoading = true;
        double sampleRate = 48000.0;
        // Full-scale gain. With it a single key at the window's start
        // loudness is clearly heard, and a chord of all 47 notes at that
        // loudness stays below full scale on every program of the list; only
        // loud chords near the top of the loudness range on the loudest
        // programs (the synth strings, pads and saw leads of the GM
        // soundfont) go over, and the limiter turns those down. bench/
        // measures every program.
        double gain = 0.5;
        // Whether the limiter keeps the output below full scale. Only a
        // measurement of the synth's own peaks turns it off.
        bool limitOutput = true;
        // The threads FluidSynth renders the voices on: one live, on the
        // audio thread; more only for a render without audio (a save).
        int renderThreads = 1;
        // Called once, when the synth is ready, with what is missing for
        // sound (empty when nothing is). With a background load it is called
        // from the loading thread.
        std::function<void(const std::string& problem)> onReady;
        // Called from the audio keeper's thread each time the audio output
        // that played goes away (its server has ended), with what went away.
        // Whatever sounded is ended; the synth keeps its instrument and level
        // and takes what is sent meanwhile without sounding it.
        std::function<void(const std::string& problem)> onAudioLost;
        // Called from the same thread when sound comes back, after a loss or
        // after none at start, with where it plays.
        std::function<void(const std::string& notice)> onAudioBack;
        // Called once, from the logger's thread, the first time the audio
        // stream runs dry and grows its buffer, with what it did.
        std::function<void(const std::string& notice)> onBufferGrown;

        // The settings FluidSynth is set up with (fluidsynthsetup.h).
        SynthSettings synthSettings() const;
    };

    // How many messages wait at most for the next block rendered.
    static constexpr std::size_t QueueCapacity = MessageRing::Capacity;
    // How many commands one block puts into the synth at most; a backlog is
    // worked off over the next blocks, in order. bench/ measures it: what a
    // block of them costs on the audio thread at the worst.
    static constexpr std::size_t CommandsABlock = 128;

    static std::unique_ptr<FluidSynthOutput> create(const Options& options);
    ~FluidSynthOutput() override;
    FluidSynthOutput(const FluidSynthOutput&) = delete;
    FluidSynthOutput& operator=(const FluidSynthOutput&) = delete;

    void send(const midi::MidiBytes& message) override;
    void setVolume(std::uint32_t volume) override;

    // Renders frames of stereo audio into left and right (offline use, and
    // FluidSynth's own drivers). Before the synth is ready it renders
    // silence.
    void render(float* left, float* right, int frames) override;
    // Renders frames of interleaved stereo audio (the audio stream's use).
    void renderInterleaved(float* samples, int frames) override;
    // Whether commands sent are still waiting for a block, as after a
    // backlog larger than a block's share. From the rendering thread.
    bool commandsWaiting() const { return !ring_.empty(); }

    // Whether the synth has been set up and its soundfont load has ended,
    // well or not.
    bool ready() const { return ready_.load(std::memory_order_acquire); }
    // Waits until the synth is ready and onReady has been called; any number
    // of threads may wait.
    void waitUntilReady();
    // Waits until every program change sent so far, and what was sent after
    // it, is in the synth: with nobody rendering (offline), it puts them in
    // itself. From the sending thread, not a real-time one.
    void waitForPrograms();

    // These tell how the start went, once ready(); before, nothing.
    bool hasSoundFont() const { return ready() && hasSoundFont_; }
    // Whether an audio stream plays now; it goes and comes with its server.
    bool hasAudio() const { return ready() && keeper_ && keeper_->playing(); }
    // "pipewire", "pulseaudio", "alsa" or "jack"; empty without a stream.
    std::string audioDriverName() const { return ready() && keeper_ ? keeper_->name() : std::string(); }
    // What is missing for sound, in a few words, or empty when nothing is.
    std::string problem() const { return ready() ? problem_ : std::string(); }
    // The full gain times the level applied last.
    double gain() const { return ready() && pass_ ? pass_->gain() : 0.0; }
    // The latency of the audio buffer in milliseconds, 0 without audio or
    // where the audio server sets it (JACK).
    double bufferMilliseconds() const { return ready() && keeper_ ? keeper_->bufferMilliseconds() : 0.0; }
    // How often the audio stream has run dry, as it counts them (0 on
    // FluidSynth's own drivers).
    int underruns() const { return ready() && keeper_ ? keeper_->underruns() : 0; }
    // Whether the synth renders nothing for now because it has long been
    // silent; the next message wakes it.
    bool resting() const override { return ready() && pass_ && pass_->resting(); }
    // Whether a message has come that the next block rendered will wake for.
    bool wakePending() const override { return ready() && pass_ && pass_->wakePending(); }

    // What the synth tells of its voices on channel 1 (voicesnapshot.h). A
    // resting synth has none.
    using ChannelVoices = synth::ChannelVoices;
    ChannelVoices channelOneVoices() const { return voices_.read(); }
    // Whether its voices tell when a note's sound has died away: it is ready,
    // with its soundfont, and its audio output plays (or it is rendered on
    // request).
    bool tellsVoices() const { return tellsVoices_.load(std::memory_order_acquire); }

    // How many commands sent have gone into the synth so far, in the order
    // sent (a note-off for a note that does not sound goes nowhere and is not
    // counted), and how many starts a full ring dropped.
    std::uint64_t appliedCommands() const { return applied_.load(std::memory_order_acquire); }
    std::uint64_t droppedCommands() const { return ring_.dropped(); }

private:
    explicit FluidSynthOutput(const Options& options);
    void start();
    void deliver(const SynthCommand& command);
    void wakeForMessage();
    // Puts a command into the synth, on whichever thread holds the turn; an
    // instrument choice goes to the program thread instead when handOver is
    // set and there is one.
    bool take(const SynthCommand& command, bool handOver);
    void renderBlock(int frames, float* first, float* second, int step);
    void fadeOutBeforeClosing();
    // The keeper's hooks, on its thread.
    void endSounds(const char* server);
    void soundBack(const char* server, bool first);
    bool takeWithoutSound();
    // Whether FluidSynth's event queue still had room after what was put in
    // since the last block; if not, says so on standard error, once.
    void checkEventQueue();

    Options options_;
    SynthTurn turn_;
    MessageRing ring_;
    threads::KeepUntilOpen<SynthCommand> kept_;
    std::unique_ptr<ProgramLoader> loader_;
    VoiceSnapshot voices_;
    std::atomic<std::uint64_t> applied_{0};

    // Set up by the start, before ready() (whose release and acquire publish
    // them), and not changed after.
    std::unique_ptr<FluidSynthInstance> fluid_;
    std::unique_ptr<RenderPass> pass_;
    std::unique_ptr<StreamKeeper> keeper_;
    std::string problem_;
    bool hasSoundFont_ = false;
    std::atomic<bool> ready_{false};
    std::atomic<bool> started_{false}; // ready, and onReady has returned
    std::atomic<bool> tellsVoices_{false};
    std::thread starter_;

    // The audio thread's own: whether it has told of the rest already.
    bool restTold_ = false;

    // What the stream's threads tell of its growth, said by the logger's
    // thread.
    std::atomic<double> grownTo_{0.0};
    std::unique_ptr<diagnostics::Notice> grownNotice_;
    std::unique_ptr<diagnostics::Notice> queueFullNotice_;
    // FluidSynth's reverb switch as set up, set again to look at the queue.
    int reverbOn_ = 1;
};

} // namespace synth
