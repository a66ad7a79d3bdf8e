// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "fluidsynthoutput.h"
#include "pipewirestream.h"
#include "pulseaudiostream.h"
#include "quietlibraries.h"

#include <fluidsynth.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace synth {

namespace {

// Every setting the synth is given exists in FluidSynth 2 and takes the value
// given; a setting that did not would leave the library's default in place,
// which still plays. So the results are not kept, here and only here.
void set(fluid_settings_t* settings, const char* name, int value)
{
    fluid_settings_setint(settings, name, value);
}

void set(fluid_settings_t* settings, const char* name, double value)
{
    fluid_settings_setnum(settings, name, value);
}

void set(fluid_settings_t* settings, const char* name, const char* value)
{
    fluid_settings_setstr(settings, name, value);
}

// FluidSynth's own drivers where there is neither a PipeWire nor a PulseAudio
// server: ALSA with two periods of 240 frames (10 ms at 48 kHz), then JACK,
// which plays with the buffer its server was started with.
struct AudioDriverSetting {
    const char* name;
    int periodSize; // frames, 0: the server's
    int periods;
};
constexpr std::array<AudioDriverSetting, 2> FluidSynthDrivers = {{
    {"alsa", 240, 2},
    {"jack", 0, 0},
}};

// Output below this level (about -120 dBFS) counts as silence, and after
// this long in silence the synth stops rendering until the next message:
// rendering silence would cost the machine a steady share of a core for
// nothing while the window stands idle. By then the reverb's tail has died.
constexpr float SilenceLevel = 1e-6f;
constexpr double RestAfterSeconds = 3.0;

// How often the loading thread looks whether the notes of the instruments it
// keeps have died away: a release lasts a second or more.
constexpr auto KeptProgramsCheck = std::chrono::milliseconds(250);

// The messages that select instruments, and so with dynamic sample loading
// read samples from the soundfont and let the old ones go.
bool selectsInstruments(const midi::MidiBytes& message)
{
    return (message.status() & 0xF0) == 0xC0 || message.status() == 0xFF;
}

// The program thread's name, as tools (top, perf, gdb) list the threads.
constexpr const char* ProgramThreadName = "zandrel-program";

// The window's thread wakes the program thread when it hands it a program
// change. As an ordinary thread the program thread would preempt the window's
// thread on its CPU there and then, and the handler would wait for the very
// load it handed over (up to several milliseconds while samples are read). A
// batch thread has the same share of the CPU but does not preempt when it
// wakes: it waits for a free CPU or for the scheduler's next turn, by which
// time the handler (a fraction of a millisecond) has mostly ended. Neither setting is needed for the loads to be right, so a
// failure (a sandbox that forbids them) leaves the thread as it is and is not
// reported, here and only here.
void runAsBatchThread(std::thread& thread)
{
    const sched_param none{};
    [[maybe_unused]] const int scheduled = pthread_setschedparam(thread.native_handle(), SCHED_BATCH, &none);
    [[maybe_unused]] const int named = pthread_setname_np(thread.native_handle(), ProgramThreadName);
}

} // namespace

std::unique_ptr<FluidSynthOutput> FluidSynthOutput::create(const Options& options)
{
    quietFluidSynth();
    std::unique_ptr<FluidSynthOutput> out(new FluidSynthOutput());
    out->options_ = options;
    // Both lists keep their room, so that the rendering thread, which swaps
    // them, never allocates.
    out->queue_.reserve(QueueCapacity);
    out->applying_.reserve(QueueCapacity);
    if (options.changeProgramsInBackground) {
        out->loader_ = std::thread([raw = out.get()] { raw->loadPrograms(); });
        runAsBatchThread(out->loader_);
    }
    if (options.loadInBackground)
        out->starter_ = std::thread([raw = out.get()] { raw->start(); });
    else
        out->start();
    return out;
}

void FluidSynthOutput::start()
{
    std::string problem;
    settings_ = new_fluid_settings();
    if (settings_) {
        fluid_settings_t* s = settings_;
        set(s, "synth.sample-rate", options_.sampleRate);
        set(s, "synth.gain", options_.gain);
        set(s, "synth.dynamic-sample-loading", options_.dynamicSampleLoading ? 1 : 0);
        set(s, "audio.jack.id", ClientName);
        set(s, "audio.jack.autoconnect", 1);
        synth_ = new_fluid_synth(s);
        // Before any audio output renders.
        if (options_.limitOutput)
            limiter_.emplace(options_.sampleRate);
    }
    int id = -1;
    if (!synth_) {
        problem = "the synthesizer could not be set up";
    } else {
        if (options_.startAudio)
            openAudio();
        if (options_.soundFont.empty()) {
            problem = "no General MIDI soundfont is installed";
        } else {
            {
                const QuietSoundFontLoaders quiet;
                id = fluid_synth_sfload(synth_, options_.soundFont.c_str(), 1);
            }
            if (id == FLUID_FAILED) {
                id = -1;
                problem = "the soundfont " + options_.soundFont.string() + " cannot be read";
            } else {
                releaseUnusedChannels();
            }
        }
        if (problem.empty() && options_.startAudio && !stream_ && !driver_)
            problem = "no audio output (PipeWire, PulseAudio, ALSA or JACK) could be opened";
        // Room for every voice the synth can play, so that the rendering
        // thread never allocates to list them.
        voiceList_.resize(static_cast<std::size_t>(std::max(1, fluid_synth_get_polyphony(synth_))) + 1);
        std::lock_guard kept(keptMutex_);
        keptVoiceList_.resize(voiceList_.size());
    }
    {
        std::lock_guard lock(mutex_);
        soundFontId_ = id;
        problem_ = problem;
        if (synth_) {
            applyLevel(level_);
            // What was played while the synth started is played now, in the
            // order it came, before any message that comes after.
            for (const auto& message : pending_)
                apply(message);
            if (!pending_.empty())
                woken_.store(true);
        }
        pending_.clear();
        pending_.shrink_to_fit();
        started_ = true;
        tellsVoices_.store(problem.empty(), std::memory_order_release);
        ready_.store(true, std::memory_order_release);
    }
    if (options_.onReady)
        options_.onReady(problem);
}

void FluidSynthOutput::releaseUnusedChannels()
{
    // Loading the soundfont gives every channel an instrument, the drum kit
    // on channel 10 among them. The program plays on channel 1 only, so with
    // dynamic sample loading the others would only hold memory; a program
    // change on any channel still gives it an instrument. A channel that has
    // no instrument answers FLUID_FAILED, which changes nothing, so the
    // results are not kept.
    if (!options_.dynamicSampleLoading)
        return;
    const int channels = fluid_synth_count_midi_channels(synth_);
    for (int channel = 1; channel < channels; ++channel)
        fluid_synth_unset_program(synth_, channel);
}

void FluidSynthOutput::openAudio()
{
    const auto lost = [this](const char* server) {
        return [this, server] {
            tellsVoices_.store(false, std::memory_order_release);
            if (options_.onAudioLost)
                options_.onAudioLost(std::string("the audio output (") + server + ") went away");
        };
    };
    const auto grown = [this](double milliseconds) {
        if (!grownReported_.exchange(true) && options_.onBufferGrown) {
            char text[96];
            std::snprintf(text, sizeof text, "the audio ran dry; its buffer grows to %.1f ms", milliseconds);
            options_.onBufferGrown(text);
        }
    };
    // PipeWire's own stream first, where a PipeWire server runs: through
    // PipeWire's PulseAudio server a stream waits longer for its turn.
    if (auto pipeWire = PipeWireStream::open(*this, options_.sampleRate, lost("PipeWire"), grown)) {
        driverName_ = "pipewire";
        stream_ = std::move(pipeWire);
        return;
    }
    // PipeWire's data thread is real-time by PipeWire's own settings; the
    // PulseAudio stream's thread takes the real-time priority FluidSynth gives
    // its own audio threads.
    int priority = 0;
    if (fluid_settings_getint(settings_, "audio.realtime-prio", &priority) != FLUID_OK)
        priority = 0;
    stream_ = openPulseAudioStream(*this, options_.sampleRate, priority, lost("PulseAudio"), grown);
    if (stream_) {
        driverName_ = "pulseaudio";
        return;
    }
    for (const auto& driver : FluidSynthDrivers) {
        set(settings_, "audio.driver", driver.name);
        if (driver.periodSize > 0) {
            set(settings_, "audio.period-size", driver.periodSize);
            set(settings_, "audio.periods", driver.periods);
        }
        // The driver asks the program for each block, so that its sound is
        // rendered the way the program's own streams render it: queued notes
        // in, the limiter, the rest after a long silence.
        driver_ = new_fluid_audio_driver2(settings_, &FluidSynthOutput::renderForDriver, this);
        if (driver_) {
            driverName_ = driver.name;
            bufferMilliseconds_ = 1000.0 * driver.periodSize * driver.periods / options_.sampleRate;
            return;
        }
    }
}

void FluidSynthOutput::waitUntilReady()
{
    if (starter_.joinable())
        starter_.join();
}

FluidSynthOutput::~FluidSynthOutput()
{
    // A start in progress cannot be stopped; the synth goes after it. So do
    // the program changes still loading, and what waits behind them.
    waitUntilReady();
    if (loader_.joinable()) {
        {
            std::lock_guard lock(loaderMutex_);
            stopLoader_ = true;
        }
        loaderWork_.notify_one();
        loader_.join();
    }
    stream_.reset();
    if (driver_)
        delete_fluid_audio_driver(driver_);
    if (synth_) {
        std::lock_guard kept(keptMutex_);
        for (const auto& program : kept_.releaseAll())
            unpin(program);
    }
    if (synth_)
        delete_fluid_synth(synth_);
    if (settings_)
        delete_fluid_settings(settings_);
}

bool FluidSynthOutput::hasSoundFont() const
{
    std::lock_guard lock(mutex_);
    return soundFontId_ >= 0;
}

bool FluidSynthOutput::hasAudio() const
{
    return ready() && (stream_ || driver_);
}

std::string FluidSynthOutput::problem() const
{
    std::lock_guard lock(mutex_);
    return problem_;
}

void FluidSynthOutput::send(const midi::MidiBytes& message)
{
    if (message.size == 0)
        return;
    if (!ready()) {
        std::lock_guard lock(mutex_);
        if (!started_) {
            pending_.push_back(message);
            return;
        }
    }
    if (synth_ && !holdBehindLoad(message))
        queueOrApply(message);
}

bool FluidSynthOutput::holdBehindLoad(const Held& item)
{
    if (!loader_.joinable())
        return false;
    const auto* message = std::get_if<midi::MidiBytes>(&item);
    {
        std::lock_guard lock(loaderMutex_);
        if (!loading_ && !(message && selectsInstruments(*message)))
            return false;
        loading_ = true;
        held_.push_back(item);
    }
    loaderWork_.notify_one();
    return true;
}

void FluidSynthOutput::loadPrograms()
{
    std::unique_lock lock(loaderMutex_);
    const auto work = [this] {
        return stopLoader_ || !held_.empty();
    };
    for (;;) {
        // Between changes, the instruments kept for their notes are let go
        // of once those have died away.
        if (!keepsPrograms()) {
            loaderWork_.wait(lock, work);
        } else if (!loaderWork_.wait_for(lock, KeptProgramsCheck, work)) {
            lock.unlock();
            bool released = false;
            {
                std::lock_guard kept(keptMutex_);
                released = releaseKeptPrograms();
            }
            if (released) [[maybe_unused]]
                const int trimmed = malloc_trim(0); // as after a change, below
            lock.lock();
            continue;
        }
        if (held_.empty())
            return;
        const Held item = held_.front();
        held_.pop_front();
        lock.unlock();
        deliver(item);
        lock.lock();
        if (held_.empty()) {
            loading_ = false;
            loaderIdle_.notify_all();
        }
    }
}

void FluidSynthOutput::deliver(const Held& item)
{
    if (const auto* level = std::get_if<Level>(&item)) {
        applyLevel(level->value);
        return;
    }
    const auto& message = std::get<midi::MidiBytes>(item);
    if (!selectsInstruments(message)) {
        queueOrApply(message);
        return;
    }
    // The notes sent before the change go in first, and sound at once; the
    // change itself goes in without applyMutex_, so that the rendering thread
    // takes no queued note from here on, and never waits for the load.
    {
        std::lock_guard applying(applyMutex_);
        applyQueued();
    }
    apply(message);
    wakeForMessage();
    // The old instrument's samples have just been let go of. They were large
    // blocks that the allocator keeps for itself unless told otherwise;
    // handing the free memory back keeps the program's size to the
    // instruments in use. It frees nothing that is used, so its answer
    // (whether any memory went back) does not matter.
    [[maybe_unused]] const int trimmed = malloc_trim(0);
}

void FluidSynthOutput::waitForPrograms()
{
    std::unique_lock lock(loaderMutex_);
    loaderIdle_.wait(lock, [this] { return !loading_; });
}

void FluidSynthOutput::queueOrApply(const midi::MidiBytes& message)
{
    const int kind = message.status() & 0xF0;
    if (kind == 0x80 || kind == 0x90) {
        std::unique_lock lock(queueMutex_);
        if (queue_.size() < QueueCapacity) {
            queue_.push_back(message);
            lock.unlock();
            wakeForMessage();
            return;
        }
    }
    // The notes queued before this message go in first. A rendering thread
    // that finds the synth being written to here leaves the queue to this
    // thread for one block instead of waiting.
    {
        std::lock_guard applying(applyMutex_);
        applyQueued();
        apply(message);
    }
    wakeForMessage();
}

void FluidSynthOutput::applyQueued()
{
    // Called with applyMutex_ held.
    {
        std::lock_guard lock(queueMutex_);
        if (queue_.empty())
            return;
        queue_.swap(applying_);
    }
    for (const auto& message : applying_)
        apply(message);
    applying_.clear();
}

// Puts one message into the synth; whoever hands the message over wakes the
// synth for it.
void FluidSynthOutput::apply(const midi::MidiBytes& message)
{
    const int status = message.status();
    const int channel = status & 0x0F;
    const int d1 = message.data1();
    const int d2 = message.data2();
    // The synth answers FLUID_FAILED to a note-off for a note that is not
    // sounding, which Quiet and the exit sweep do all the time, and to data it
    // will not take; neither is worth reporting, so results are not kept.
    switch (status & 0xF0) {
    case 0x80:
        fluid_synth_noteoff(synth_, channel, d1);
        break;
    case 0x90:
        fluid_synth_noteon(synth_, channel, d1, d2);
        break;
    case 0xA0:
        fluid_synth_key_pressure(synth_, channel, d1, d2);
        break;
    case 0xB0:
        fluid_synth_cc(synth_, channel, d1, d2);
        break;
    case 0xC0:
        changeProgram(channel, d1);
        break;
    case 0xD0:
        fluid_synth_channel_pressure(synth_, channel, d1);
        break;
    case 0xE0:
        fluid_synth_pitch_bend(synth_, channel, d1 | (d2 << 7));
        break;
    default:
        if (status == 0xFF)
            fluid_synth_system_reset(synth_);
        break;
    }
}

void FluidSynthOutput::changeProgram(int channel, int program)
{
    if (!options_.dynamicSampleLoading) {
        fluid_synth_program_change(synth_, channel, program);
        return;
    }
    std::lock_guard kept(keptMutex_);
    keepLeftProgram(channel);
    fluid_synth_program_change(synth_, channel, program);
    releaseKeptPrograms();
}

// Called with keptMutex_ held, before the channel's program changes.
void FluidSynthOutput::keepLeftProgram(int channel)
{
    // Voice ids are written only when a note starts, and no note goes into
    // the synth while its program changes; so they may be read here.
    fluid_synth_get_voicelist(synth_, keptVoiceList_.data(), static_cast<int>(keptVoiceList_.size()) - 1, -1);
    std::vector<KeptPrograms::VoiceId> sounding;
    for (const fluid_voice_t* voice : keptVoiceList_) {
        if (!voice)
            break;
        sounding.push_back(fluid_voice_get_id(voice));
    }
    const auto own = kept_.leave(channel, std::move(sounding));
    if (own.empty() || !fluid_synth_get_channel_preset(synth_, channel))
        return;
    KeptPrograms::Program program;
    if (fluid_synth_get_program(synth_, channel, &program.soundFont, &program.bank, &program.number) != FLUID_OK)
        return;
    // An instrument that cannot be pinned is left as FluidSynth leaves it:
    // its sounding notes keep their own samples.
    if (!kept_.kept(program)
        && fluid_synth_pin_preset(synth_, program.soundFont, program.bank, program.number) != FLUID_OK)
        return;
    kept_.keep(program, own);
}

// Called with keptMutex_ held; says whether it let any instrument go.
bool FluidSynthOutput::releaseKeptPrograms()
{
    fluid_voice_t* found[1] = {nullptr};
    const auto released = kept_.release([&](KeptPrograms::VoiceId voice) {
        found[0] = nullptr;
        fluid_synth_get_voicelist(synth_, found, 1, static_cast<int>(voice));
        return found[0] != nullptr;
    });
    for (const auto& program : released)
        unpin(program);
    return !released.empty();
}

void FluidSynthOutput::unpin(const KeptPrograms::Program& program)
{
    // A program kept was pinned, so it can be unpinned; were it not, nothing
    // here could do more about it. So the result is not kept, here only.
    [[maybe_unused]] const int unpinned
        = fluid_synth_unpin_preset(synth_, program.soundFont, program.bank, program.number);
}

bool FluidSynthOutput::keepsPrograms() const
{
    std::lock_guard kept(keptMutex_);
    return !kept_.empty();
}

void FluidSynthOutput::wakeForMessage()
{
    // Woken after the message is in the synth or its queue, so that the next
    // block rendered holds what it does.
    // The stream's thread pauses a resting synth's stream after it has set
    // resting and looks at woken last; here it is the other way round, so
    // that one of the two always sees the other.
    woken_.store(true);
    if (stream_ && resting_.load())
        stream_->wake();
}

void FluidSynthOutput::setVolume(std::uint32_t volume)
{
    // One level for both speakers, so the sound is never pushed to one side.
    const double level = static_cast<double>(volume & 0xFFFF) / 65535.0;
    if (!ready()) {
        std::lock_guard lock(mutex_);
        if (!started_) {
            level_ = level;
            return;
        }
    }
    // Behind a program change being loaded, the level waits its turn: the
    // synth's lock is held by the load.
    if (!holdBehindLoad(Level{level}))
        applyLevel(level);
}

void FluidSynthOutput::applyLevel(double level)
{
    if (synth_)
        fluid_synth_set_gain(synth_, static_cast<float>(options_.gain * level));
}

double FluidSynthOutput::gain() const
{
    return ready() && synth_ ? fluid_synth_get_gain(synth_) : 0.0;
}

// Renders frames through write(), which fills first and second (step floats
// apart) and says whether the synth could; resting, or before the synth is
// ready, it writes silence instead.
template<typename Write>
void FluidSynthOutput::renderWith(int frames, Write write, float* first, float* second, int step)
{
    const auto silence = [&] {
        for (int i = 0; i < frames; ++i) {
            first[i * step] = 0.0f;
            second[i * step] = 0.0f;
        }
    };
    if (!ready() || !synth_) {
        silence();
        return;
    }
    // The notes handed over since the last block go in now, unless a sender
    // is putting a message in itself; it takes the queued notes with it.
    if (std::unique_lock applying(applyMutex_, std::try_to_lock); applying)
        applyQueued();
    if (woken_.exchange(false))
        silentFrames_ = 0;
    const auto restFrames = static_cast<long>(RestAfterSeconds * options_.sampleRate);
    if (silentFrames_ >= restFrames) {
        if (!resting_.exchange(true))
            noteVoices(true);
        silence();
        return;
    }
    resting_.store(false);
    if (!write()) {
        silence();
        return;
    }
    if (limiter_)
        limiter_->process(first, second, frames, step);
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i)
        peak = std::max({peak, std::abs(first[i * step]), std::abs(second[i * step])});
    silentFrames_ = peak < SilenceLevel ? silentFrames_ + frames : 0;
    noteVoices(false);
}

// On the rendering thread, between blocks, where the synth's voices may be
// listed.
void FluidSynthOutput::noteVoices(bool resting)
{
    // While messages wait behind a program's load, the voices say nothing of
    // the notes among them yet; the count waits with them.
    if (loading_.load(std::memory_order_acquire))
        return;
    std::array<std::uint64_t, 2> words{};
    if (!resting && !voiceList_.empty()) {
        fluid_synth_get_voicelist(synth_, voiceList_.data(), static_cast<int>(voiceList_.size()) - 1, -1);
        for (const fluid_voice_t* voice : voiceList_) {
            if (!voice)
                break;
            const int key = fluid_voice_get_key(voice);
            if (fluid_voice_get_channel(voice) == 0 && key >= 0 && key < 128)
                words[static_cast<std::size_t>(key / 64)] |= std::uint64_t{1} << (key % 64);
        }
    }
    voiceWords_[0].store(words[0], std::memory_order_relaxed);
    voiceWords_[1].store(words[1], std::memory_order_relaxed);
    blocks_.fetch_add(1, std::memory_order_release);
}

FluidSynthOutput::ChannelVoices FluidSynthOutput::channelOneVoices() const
{
    ChannelVoices voices;
    voices.blocks = blocks_.load(std::memory_order_acquire);
    voices.sounding = std::bitset<128>(voiceWords_[1].load(std::memory_order_relaxed)) << 64
        | std::bitset<128>(voiceWords_[0].load(std::memory_order_relaxed));
    return voices;
}

int FluidSynthOutput::renderForDriver(void* self, int frames, int effects, float* effectBuffers[], int outputs,
                                      float* outputBuffers[])
{
    // The synth mixes its effects into the two outputs itself, so separate
    // effect channels and any outputs beyond the first two stay silent.
    for (int i = 0; i < effects; ++i)
        std::fill_n(effectBuffers[i], frames, 0.0f);
    for (int i = 2; i < outputs; ++i)
        std::fill_n(outputBuffers[i], frames, 0.0f);
    if (outputs >= 2)
        static_cast<FluidSynthOutput*>(self)->render(outputBuffers[0], outputBuffers[1], frames);
    return FLUID_OK;
}

void FluidSynthOutput::render(float* left, float* right, int frames)
{
    renderWith(
        frames, [&] { return fluid_synth_write_float(synth_, frames, left, 0, 1, right, 0, 1) == FLUID_OK; }, left,
        right, 1);
}

void FluidSynthOutput::renderInterleaved(float* samples, int frames)
{
    renderWith(
        frames, [&] { return fluid_synth_write_float(synth_, frames, samples, 0, 2, samples, 1, 2) == FLUID_OK; },
        samples, samples + 1, 2);
}

} // namespace synth
