// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "audiostream.h"
#include "keptprograms.h"
#include "limiter.h"
#include "output.h"

#include <array>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

struct _fluid_hashtable_t;
struct _fluid_synth_t;
struct _fluid_audio_driver_t;
struct _fluid_voice_t;

namespace synth {

// The built-in General MIDI synthesizer: FluidSynth with a GM soundfont,
// playing through the desktop's audio server, or rendered on request when it
// has no audio output (as in the tests).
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
        // Program changes (and a system reset) select their instruments on a
        // thread of their own, which with dynamic sample loading reads the
        // instruments' samples: the sender returns at once. What is sent
        // after one waits, in order, until its instrument is in, and then
        // plays; the audio thread never waits for it. The thread
        // ("zandrel-program") is a batch thread, so that waking it does not
        // take the sender's CPU from the sender there and then.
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
        // Called once, when the synth is ready, with what is missing for
        // sound (empty when nothing is). With a background load it is called
        // from the loading thread.
        std::function<void(const std::string& problem)> onReady;
        // Called at most once, from the audio output's own thread, when the
        // audio output that played goes away (its server has ended), with
        // what went away. Sound does not come back until the next start.
        std::function<void(const std::string& problem)> onAudioLost;
        // Called once, from the audio output's own thread, the first time
        // the audio stream runs dry and grows its buffer, with what it did.
        std::function<void(const std::string& notice)> onBufferGrown;
    };

    // How many note messages wait at most for the next block rendered; a
    // sender that finds the queue full puts the queued notes and its own into
    // the synth itself.
    static constexpr std::size_t QueueCapacity = 4096;

    static std::unique_ptr<FluidSynthOutput> create(const Options& options);
    ~FluidSynthOutput() override;

    void send(const midi::MidiBytes& message) override;
    void setVolume(std::uint32_t volume) override;

    // Renders frames of stereo audio into left and right (offline use).
    // Before the synth is ready it renders silence.
    void render(float* left, float* right, int frames);
    // Renders frames of interleaved stereo audio (the audio stream's use).
    void renderInterleaved(float* samples, int frames) override;

    // Whether the synth has been set up and its soundfont load has ended,
    // well or not.
    bool ready() const { return ready_.load(std::memory_order_acquire); }
    // Waits until the synth is ready.
    void waitUntilReady();
    // Waits until every program change sent so far, and what was sent after
    // it, is in the synth.
    void waitForPrograms();

    // These tell how the start went, once ready().
    bool hasSoundFont() const;
    bool hasAudio() const;
    const std::string& audioDriverName() const { return driverName_; }
    // What is missing for sound, in a few words, or empty when nothing is.
    std::string problem() const;
    double gain() const;
    // The latency of the audio buffer in milliseconds, 0 without audio or
    // where the audio server sets it (JACK).
    double bufferMilliseconds() const { return stream_ ? stream_->bufferMilliseconds() : bufferMilliseconds_; }
    // How often the program's own audio stream has run dry, as it counts them
    // (0 on FluidSynth's own drivers).
    int underruns() const { return stream_ ? stream_->underruns() : 0; }
    // Whether the synth renders nothing for now because it has long been
    // silent; the next message wakes it.
    bool resting() const override { return resting_.load(); }
    // Whether a message has come that the next block rendered will wake for.
    bool wakePending() const override { return woken_.load(); }

    // What the synth tells of its voices on channel 1: how many blocks it has
    // rendered, and the notes that still had a voice, in their release too,
    // after the last of them. A resting synth has none.
    struct ChannelVoices {
        std::uint64_t blocks = 0;
        std::bitset<128> sounding;
    };
    ChannelVoices channelOneVoices() const;
    // Whether its voices tell when a note's sound has died away: it is ready,
    // with its soundfont, and its audio output plays (or it is rendered on
    // request).
    bool tellsVoices() const { return tellsVoices_.load(std::memory_order_acquire); }

private:
    FluidSynthOutput() = default;
    void start();
    void openAudio();
    void releaseUnusedChannels();
    void apply(const midi::MidiBytes& message);
    void changeProgram(int channel, int program);
    void keepLeftProgram(int channel);
    bool releaseKeptPrograms();
    void unpin(const KeptPrograms::Program& program);
    bool keepsPrograms() const;
    // A level set or a message held behind a program change being loaded.
    struct Level {
        double value;
    };
    using Held = std::variant<midi::MidiBytes, Level>;
    bool holdBehindLoad(const Held& item);
    void loadPrograms();
    void deliver(const Held& item);
    void applyQueued();
    void queueOrApply(const midi::MidiBytes& message);
    void wakeForMessage();
    void applyLevel(double level);
    template<typename Write>
    void renderWith(int frames, Write write, float* first, float* second, int step);
    void noteVoices(bool resting);
    static int renderForDriver(void* self, int frames, int effects, float* effectBuffers[], int outputs,
                               float* outputBuffers[]);

    _fluid_hashtable_t* settings_ = nullptr;
    _fluid_synth_t* synth_ = nullptr;
    _fluid_audio_driver_t* driver_ = nullptr;
    std::unique_ptr<SynthStream> stream_; // PipeWire's or PulseAudio's
    double bufferMilliseconds_ = 0.0; // FluidSynth's own driver's; a stream knows its own
    std::string driverName_;
    Options options_;
    std::atomic<bool> grownReported_{false};

    // Guards what the starting thread hands over: the outcome of the start
    // and what was sent before it ended.
    mutable std::mutex mutex_;
    std::atomic<bool> ready_{false};
    bool started_ = false;
    int soundFontId_ = -1;
    std::string problem_;
    std::vector<midi::MidiBytes> pending_;
    double level_ = 1.0; // the port volume, 0 to 1 of the full gain
    std::thread starter_;

    // Notes handed over to the rendering thread. Every audio output renders
    // through the program (its own streams, FluidSynth's drivers through a
    // callback, offline rendering), so note-ons and note-offs wait here and
    // the rendering thread puts them into the synth at the start of the next
    // block: the sender never waits for a block being rendered (a note-on
    // put into the synth while it renders can take milliseconds), and all
    // the notes of a chord start in the same block. Every other message, and a
    // note when the queue is full, is put into the synth by its sender after
    // the notes queued before it, so the order is kept.
    std::mutex queueMutex_; // guards queue_, for moments only
    std::vector<midi::MidiBytes> queue_; // what the senders have handed over
    std::vector<midi::MidiBytes> applying_; // what is being put into the synth
    std::mutex applyMutex_; // held while queued notes go in

    // The rendering thread's own: the limiter, and how long the output has
    // been silent. Any message applied wakes the synth from its rest.
    std::optional<OutputLimiter> limiter_;
    long silentFrames_ = 0;
    std::atomic<bool> woken_{false};
    std::atomic<bool> resting_{false};

    // The voices of channel 1 after each block, for the keys that show what
    // sounds: written by the rendering thread, the count last, so that a
    // reader that sees a count sees voices at least as new.
    std::vector<_fluid_voice_t*> voiceList_;
    std::array<std::atomic<std::uint64_t>, 2> voiceWords_{};
    std::atomic<std::uint64_t> blocks_{0};
    std::atomic<bool> tellsVoices_{false};

    // The loading thread's hand-over: a program change and everything sent
    // after it, in order, while loading_. The loading thread selects the
    // instrument with the synth's own lock, not applyMutex_, so the rendering
    // thread goes on; nothing else is put into the synth meanwhile, as all
    // that comes after waits here.
    std::mutex loaderMutex_;
    std::condition_variable loaderWork_;
    std::condition_variable loaderIdle_;
    std::deque<Held> held_;
    // Written under loaderMutex_; the rendering thread reads it without.
    std::atomic<bool> loading_{false};
    bool stopLoader_ = false;
    std::thread loader_;

    // The instruments left while their notes sounded, pinned until those
    // notes have died away (keptprograms.h), with the room to list the
    // voices. Whoever changes programs keeps them: the loading thread, or
    // without it the sender; the loading thread also lets them go between
    // changes.
    mutable std::mutex keptMutex_;
    KeptPrograms kept_;
    std::vector<_fluid_voice_t*> keptVoiceList_;
};

} // namespace synth
