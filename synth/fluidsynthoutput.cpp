// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/fluidsynthoutput.h"

#include "diagnostics/logger.h"
#include "synth/librarylogs.h"

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace synth {

namespace {

// How long a waiter for the programs sleeps between looks while a change
// loads or the audio thread holds the turn.
constexpr auto ProgramsLook = std::chrono::microseconds(500);

// The fade at closing is followed by at least this much silence (JACK tells
// no buffer of its own), and is waited for at most this long.
constexpr double ShortestFadeTailMilliseconds = 10.0;
constexpr auto LongestFade = std::chrono::milliseconds(250);

// FluidSynth hands what a message changes to the voices through a queue of
// its own, emptied only when it renders, of 64 events a voice of its
// polyphony; what finds it full is lost, a note's end or all sound off as
// well, and the note then sounds on. A controller, a bend or a pressure costs
// an event for each voice that sounds, a voice started about 64
// (FluidSynth sets every generator), and a note starts at most a few.
constexpr int EventsAVoice = 64;
constexpr int VoicesANoteStarts = 8;
// What the ends kept aside cost together, by the voices that sound: each
// voice ends once by its note, and once by each pedal, channel end and mode.
constexpr int AsideEndsAVoice = 10;

// How much of that queue the messages put in before one block have taken,
// counted after each one by the voices that sound: once the next (or the
// ends kept aside, which follow the ring) could find it full, the rest of
// the ring waits for the next block.
class EventRoom {
public:
    explicit EventRoom(fluid_synth_t* synth)
        : synth_(synth)
        , room_(EventsAVoice * fluid_synth_get_polyphony(synth))
        , voices_(fluid_synth_get_active_voice_count(synth))
    {
    }
    // Counts what the command just put in took; answers whether the next
    // one still finds room.
    bool took(const SynthCommand& command)
    {
        const int voices = fluid_synth_get_active_voice_count(synth_);
        if (command.kind == SynthCommand::Kind::Message && midi::isNoteOn(command.message)) {
            // A voice taken from another note leaves the count as it was.
            const int started = voices > voices_ ? voices - voices_ : VoicesANoteStarts;
            taken_ += EventsAVoice * started;
        } else {
            taken_ += std::max(voices, voices_);
        }
        voices_ = voices;
        return taken_ + std::max(voices, EventsAVoice * VoicesANoteStarts) + AsideEndsAVoice * voices < room_;
    }

private:
    fluid_synth_t* synth_;
    int room_;
    int voices_;
    int taken_ = 0;
};

} // namespace

SynthSettings FluidSynthOutput::Options::synthSettings() const
{
    SynthSettings settings;
    settings.soundFont = soundFont;
    settings.sampleRate = sampleRate;
    settings.gain = gain;
    settings.dynamicSampleLoading = dynamicSampleLoading;
    settings.limitOutput = limitOutput;
    settings.renderThreads = renderThreads;
    return settings;
}

FluidSynthOutput::FluidSynthOutput(const Options& options)
    : options_(options)
{
    routeLibraryLogs();
    // With an audio output, a load never happens where the audio thread
    // renders.
    const bool background = options.changeProgramsInBackground || options.startAudio;
    loader_ = std::make_unique<ProgramLoader>(turn_, options.dynamicSampleLoading, background,
                                              [](const std::string& line) { diagnostics::logger().sayOnce(line); });
    grownNotice_ = std::make_unique<diagnostics::Notice>(diagnostics::logger(), [this, told = false]() mutable {
        if (told || !options_.onBufferGrown)
            return;
        told = true;
        char text[96];
        std::snprintf(text, sizeof text, "the audio ran dry; its buffer grows to %.1f ms",
                      grownTo_.load(std::memory_order_acquire));
        options_.onBufferGrown(text);
    });
    queueFullNotice_ = std::make_unique<diagnostics::Notice>(diagnostics::logger(), [] {
        diagnostics::logger().sayOnce("FluidSynth's event queue ran full: what a message did to the sounding voices "
                                      "may be lost");
    });
}

std::unique_ptr<FluidSynthOutput> FluidSynthOutput::create(const Options& options)
{
    std::unique_ptr<FluidSynthOutput> out(new FluidSynthOutput(options));
    if (options.loadInBackground)
        out->starter_ = std::thread([raw = out.get()] { raw->start(); });
    else
        out->start();
    return out;
}

void FluidSynthOutput::start()
{
    fluid_ = std::make_unique<FluidSynthInstance>(options_.synthSettings());
    std::string problem;
    if (fluid_->synth()) {
        // Before any audio output renders.
        pass_ = std::make_unique<RenderPass>(fluid_->synth(), options_.sampleRate, options_.gain, options_.limitOutput);
        fluid_settings_getint(fluid_->settings(), "synth.reverb.active", &reverbOn_);
        voices_.reserve(fluid_->polyphony());
        loader_->attach(fluid_->synth(), fluid_->polyphony(), options_.soundFont.string(), &voices_);
        if (options_.startAudio) {
            // The stream plays silence until the synth is ready. What its
            // threads tell only records; the logger's thread says it.
            StreamEvents events;
            events.grown = [this](double milliseconds) {
                double none = 0.0;
                grownTo_.compare_exchange_strong(none, milliseconds, std::memory_order_acq_rel);
                grownNotice_->raise();
            };
            StreamKeeper::Hooks hooks;
            hooks.lost = [this](const char* server) {
                endSounds(server);
            };
            hooks.back = [this](const char* server, bool first) {
                soundBack(server, first);
            };
            hooks.takeWithoutSound = [this] {
                return takeWithoutSound();
            };
            keeper_ = std::make_unique<StreamKeeper>(*this, options_.sampleRate, fluid_->settings(), std::move(events),
                                                     std::move(hooks));
            keeper_->openAtStart();
        }
        problem = fluid_->loadSoundFont();
        if (problem.empty() && options_.startAudio && !keeper_->playing())
            problem = "no audio output (PipeWire, PulseAudio, ALSA or JACK) could be opened";
    } else {
        problem = fluid_->loadSoundFont();
    }
    problem_ = problem;
    hasSoundFont_ = fluid_->hasSoundFont();
    // What was played while the synth started is played now, here, in the
    // order it came, before any message that comes after; no block renders
    // the synth before it is ready.
    kept_.open([this](const SynthCommand& command) {
        if (pass_) {
            take(command, false);
            pass_->wake();
        }
    });
    tellsVoices_.store(problem.empty(), std::memory_order_release);
    ready_.store(true, std::memory_order_release);
    if (options_.onReady)
        options_.onReady(problem);
    started_.store(true, std::memory_order_release);
    started_.notify_all();
    // From now on a stream lost, and a server that comes, are looked after.
    if (keeper_)
        keeper_->keep();
}

void FluidSynthOutput::waitUntilReady()
{
    started_.wait(false, std::memory_order_acquire);
}

FluidSynthOutput::~FluidSynthOutput()
{
    // A start in progress cannot be stopped; the synth goes after it. Then no
    // block renders any more, the program thread stops, and what it kept is
    // let go of while nothing else calls the synth.
    if (starter_.joinable())
        starter_.join();
    fadeOutBeforeClosing();
    keeper_.reset();
    loader_->stop();
    loader_->releaseAll();
    grownNotice_.reset();
    queueFullNotice_.reset();
    pass_.reset();
    fluid_.reset();
}

void FluidSynthOutput::fadeOutBeforeClosing()
{
    // What sounds when the synth goes (the exit sweep's note-offs, just sent,
    // among it) is rendered out over a short fade, and then as much silence
    // as the server holds of the stream, so that the stream does not go with
    // a click. A resting synth has nothing to fade; a stream that does not
    // render in time is let go of as it is.
    if (!ready() || !pass_ || !keeper_ || !keeper_->playing())
        return;
    const double tailMilliseconds = std::max(keeper_->bufferMilliseconds(), ShortestFadeTailMilliseconds);
    pass_->fadeOut(std::lround(tailMilliseconds * options_.sampleRate / 1000.0));
    const auto giveUpAt = std::chrono::steady_clock::now() + LongestFade;
    while (!pass_->faded() && !(pass_->resting() && !pass_->wakePending())
           && std::chrono::steady_clock::now() < giveUpAt)
        std::this_thread::sleep_for(ProgramsLook);
}

void FluidSynthOutput::send(const midi::MidiBytes& message)
{
    if (message.size == 0)
        return;
    deliver(SynthCommand::play(message));
}

void FluidSynthOutput::setVolume(std::uint32_t volume)
{
    // One level for both speakers, so the sound is never pushed to one side.
    deliver(SynthCommand::setLevel(static_cast<double>(volume & 0xFFFF) / 65535.0));
}

void FluidSynthOutput::deliver(const SynthCommand& command)
{
    const bool isMessage = command.kind == SynthCommand::Kind::Message;
    if (isMessage && ring_.redundant(command.message))
        return;
    if (!ready() && kept_.keep(command)) {
        if (isMessage)
            ring_.delivered(command.message);
        return;
    }
    if (!pass_)
        return; // no synth: nothing to play it
    if (ring_.push(command) == MessageRing::Pushed::Dropped)
        return;
    wakeForMessage();
    // The audio thread's hand-over of a change makes no system call, so the
    // program thread is told here, from the sender's thread, to look out.
    if (isMessage && selectsInstruments(command.message))
        loader_->expect();
}

void FluidSynthOutput::wakeForMessage()
{
    // Woken after the message is in the ring, so that the next block
    // rendered holds it. The stream's thread pauses a resting synth's stream
    // after it has set resting and looks at woken last; here it is the other
    // way round, so that one of the two always sees the other.
    pass_->wake();
    if (keeper_)
        keeper_->messageSent(pass_->resting());
}

bool FluidSynthOutput::take(const SynthCommand& command, bool handOver)
{
    if (command.kind == SynthCommand::Kind::Message && selectsInstruments(command.message)) {
        if (handOver && loader_->inBackground()) {
            // The rest of the ring waits until the instrument is in.
            loader_->hand(command.message);
            applied_.fetch_add(1, std::memory_order_release);
            return false;
        }
        loader_->apply(command.message);
    } else {
        pass_->apply(command);
    }
    // Whatever goes in wakes the synth from its rest, even when the sender's
    // wake was taken by a block rendered while it waited behind a load.
    pass_->wake();
    applied_.fetch_add(1, std::memory_order_release);
    return true;
}

void FluidSynthOutput::renderBlock(int frames, float* first, float* second, int step)
{
    if (!ready() || !pass_) {
        RenderPass::silence(frames, first, second, step);
        return;
    }
    // While a change loads, or another thread holds the turn, the block only
    // renders the voices that sound; the messages wait for a later block.
    const bool loading = loader_->loading();
    // What waits behind a change keeps the synth from its rest, as it would
    // were it in.
    if (loading)
        pass_->wake();
    const bool turn = !loading && turn_.tryTake();
    if (turn) {
        // At most a block's share, in order: a backlog is worked off over
        // the next blocks instead of in one that misses its deadline.
        EventRoom room(fluid_->synth());
        bool applied = false;
        ring_.drain(
            [&](const SynthCommand& command) {
                applied = true;
                return take(command, true) && room.took(command);
            },
            CommandsABlock);
        if (applied)
            checkEventQueue();
    }
    const RenderPass::Rendered rendered = pass_->render(frames, first, second, step);
    if (!turn)
        return;
    // While messages wait behind a program's load, the voices say nothing of
    // the notes among them yet; the count waits with them.
    if (!loader_->loading()) {
        if (rendered == RenderPass::Rendered::Sound) {
            voices_.take(fluid_->synth());
            restTold_ = false;
        } else if (!restTold_) {
            voices_.rest();
            restTold_ = true;
        }
    }
    turn_.give();
}

void FluidSynthOutput::render(float* left, float* right, int frames)
{
    renderBlock(frames, left, right, 1);
}

void FluidSynthOutput::renderInterleaved(float* samples, int frames)
{
    renderBlock(frames, samples, samples + 1, 2);
}

void FluidSynthOutput::waitForPrograms()
{
    waitUntilReady();
    if (!pass_)
        return;
    // In rounds of a block's share, giving the turn back between them, so
    // that a stream's block never waits behind a long drain for its turn.
    for (;;) {
        bool progressed = false;
        if (!loader_->loading()) {
            const HeldTurn turn(turn_);
            if (!loader_->loading()) {
                const std::uint64_t before = applied_.load(std::memory_order_acquire);
                ring_.drain([this](const SynthCommand& command) { return take(command, false); }, CommandsABlock);
                progressed = applied_.load(std::memory_order_acquire) != before;
                if (progressed)
                    checkEventQueue();
                if (ring_.empty())
                    return;
            }
        }
        if (!progressed)
            std::this_thread::sleep_for(ProgramsLook);
    }
}

void FluidSynthOutput::checkEventQueue()
{
    // A switch of FluidSynth's reverb that finds its event queue full fails,
    // where a message only warns (and the program does not listen to
    // warnings): a full queue means that some of what went in since the last
    // block may have been lost. Switched as it is, the reverb changes no
    // sample.
    if (fluid_synth_reverb_on(fluid_->synth(), 0, reverbOn_) != FLUID_OK)
        queueFullNotice_->raise();
}

} // namespace synth

namespace synth {

void FluidSynthOutput::endSounds(const char* server)
{
    // No stream renders now. Whatever sounded is ended here, so that nothing
    // sounds on when a stream plays again, and the key lights follow the
    // notes' ends meanwhile instead of voices that no block tells of.
    tellsVoices_.store(false, std::memory_order_release);
    {
        const HeldTurn turn(turn_);
        // All channels; a synth that has none to end answers FLUID_FAILED,
        // which changes nothing, so the answer is not kept.
        fluid_synth_all_sounds_off(fluid_->synth(), -1);
        voices_.rest();
    }
    if (options_.onAudioLost)
        options_.onAudioLost(std::string("the audio output (") + server + ") went away");
}

void FluidSynthOutput::soundBack(const char* server, bool first)
{
    tellsVoices_.store(hasSoundFont_, std::memory_order_release);
    if (options_.onAudioBack)
        options_.onAudioBack(std::string("the audio output (") + server + (first ? ") opened" : ") came back"));
}

bool FluidSynthOutput::takeWithoutSound()
{
    // Without a stream nobody renders, so the ring would fill while a run
    // goes on. What was sent goes into the synth here, but for what starts a
    // sound: the instrument, the level and the controllers stay as the
    // sender left them, and nothing plays late when the sound comes back.
    // No stream renders, so no deadline waits: the rounds only keep the
    // turn short for the program thread, which takes it between them, and
    // take no more than waits now. (FluidSynth's queue is not looked at:
    // nothing empties it before a stream renders, and with every sound ended
    // what goes in here puts next to nothing into it.)
    constexpr std::size_t Rounds = (QueueCapacity + MessageRing::AsideMost) / CommandsABlock + 1;
    for (std::size_t round = 0;; ++round) {
        const HeldTurn turn(turn_);
        if (loader_->loading())
            return false;
        const bool emptied = ring_.drain(
            [this](const SynthCommand& command) {
                if (command.kind == SynthCommand::Kind::Message && midi::isNoteOn(command.message)) {
                    applied_.fetch_add(1, std::memory_order_release);
                    return true;
                }
                return take(command, false);
            },
            CommandsABlock);
        if (emptied || ring_.empty() || round + 1 == Rounds)
            return true;
    }
}

} // namespace synth
