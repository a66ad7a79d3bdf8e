// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/pipewirestream.h"

#include "synth/floatmode.h"
#include "synth/librarylogs.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/support/log.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <mutex>
#include <string>

namespace synth {

namespace {

// The library is set up once in the process and never taken down: streams may
// come and go, and taking it down while any of its threads runs is not allowed.
// Its log is chosen before it is set up, so that it loads no log of its own:
// one that hands its errors to the program's logger (and drops the rest, among
// them that no server runs, which is only the sign to try the next audio
// output), or, with ZANDREL_DEBUG set, its own.
void setUpPipeWire()
{
    static std::once_flag once;
    std::call_once(once, [] {
        spa_log* log = pipeWireLog();
        if (log)
            pw_log_set(log);
        pw_init(nullptr, nullptr);
        if (log)
            pw_log_set_level(SPA_LOG_LEVEL_ERROR);
    });
}

// A few calls on the stream's threads can fail only while the stream is going
// away, and nothing could be done about it there: giving a filled buffer back
// (the cycle then plays silence), signalling the loop thread (an event already
// pending does for this one too) and disconnecting on the way out. Their
// answers are let go of here, and only here.
void ignoreFailure(int) {}

// How long the server is given to link a new stream to its sink and start
// it. A server that has no sink to play on leaves the stream waiting; the
// next audio output is tried then.
constexpr std::int64_t StartTimeoutNanoseconds = 2'000'000'000;

constexpr std::uint32_t FrameBytes = 2 * sizeof(float);

// A cycle that begins more than half a cycle after the last one ended means
// that the graph went on for a cycle without this stream.
constexpr double LateCycleShare = 0.5;

// How often the loop thread looks at what the data thread has only marked
// (a rest, underruns) while the stream is active, and for how many looks it
// goes on after the stream has been made inactive, in case a block rendered
// meanwhile woke the synth. The data thread itself makes no system call.
constexpr long LookNanoseconds = 20'000'000;
constexpr int LooksAfterRest = 3;

} // namespace

std::string PipeWireStream::latencyText(int frames) const
{
    return std::to_string(frames) + "/" + std::to_string(static_cast<std::uint32_t>(sampleRate_));
}

std::unique_ptr<PipeWireStream> PipeWireStream::open(SynthSource& synth, double sampleRate,
                                                     std::function<void()> onLost, std::function<void(double)> onGrown)
{
    std::unique_ptr<PipeWireStream> stream(new PipeWireStream(synth, std::move(onLost), std::move(onGrown)));
    if (!stream->connect(sampleRate))
        return nullptr;
    return stream;
}

PipeWireStream::PipeWireStream(SynthSource& synth, std::function<void()> onLost, std::function<void(double)> onGrown)
    : synth_(synth)
    , onLost_(std::move(onLost))
    , onGrown_(std::move(onGrown))
{
}

PipeWireStream::~PipeWireStream()
{
    if (loop_) {
        // The stream is let go of, not lost: the state changes that follow
        // report nothing.
        pw_thread_loop_lock(loop_);
        playing_ = false;
        pw_thread_loop_unlock(loop_);
        // Once the loop has stopped none of its callbacks runs, and what it
        // served can be let go of from here. Destroying the stream takes it
        // off the data thread too.
        pw_thread_loop_stop(loop_);
    }
    if (stream_) {
        spa_hook_remove(&streamListener_);
        pw_stream_destroy(stream_);
    }
    if (core_) {
        spa_hook_remove(&coreListener_);
        ignoreFailure(pw_core_disconnect(core_));
    }
    if (settleEvent_)
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), settleEvent_);
    if (lookTimer_)
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), lookTimer_);
    if (context_)
        pw_context_destroy(context_);
    if (loop_)
        pw_thread_loop_destroy(loop_);
}

void PipeWireStream::wake()
{
    ignoreFailure(pw_loop_signal_event(pw_thread_loop_get_loop(loop_), settleEvent_));
}

bool PipeWireStream::connect(double sampleRate)
{
    setUpPipeWire();
    loop_ = pw_thread_loop_new("zandrel-pipewire", nullptr);
    if (!loop_)
        return false;
    // PipeWire's own settings for an audio client, with the module that gives
    // the data thread, on which the synth renders, real-time scheduling where
    // the user may have it.
    pw_properties* properties
        = pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", PW_KEY_APP_NAME, ClientName, nullptr);
    if (!properties)
        return false;
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), properties, 0);
    if (!context_ || pw_thread_loop_start(loop_) < 0)
        return false;
    pw_thread_loop_lock(loop_);
    growth_.started(BufferGrowth::Clock::now());
    const bool ok = connectStream(sampleRate) && waitUntilStreaming();
    playing_ = ok;
    if (ok)
        lookOften(true);
    pw_thread_loop_unlock(loop_);
    if (ok)
        bufferMilliseconds_.store(1000.0 * LatencyFrames / sampleRate);
    return ok;
}

bool PipeWireStream::connectStream(double sampleRate)
{
    // Where no server runs, connecting fails at once; no server is started.
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_)
        return false;
    static constexpr pw_core_events CoreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.error = onCoreError;
        return events;
    }();
    pw_core_add_listener(core_, &coreListener_, &CoreEvents, this);
    settleEvent_ = pw_loop_add_event(pw_thread_loop_get_loop(loop_), onSettle, this);
    lookTimer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), onLook, this);
    if (!settleEvent_ || !lookTimer_)
        return false;

    sampleRate_ = sampleRate;
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    const std::string latency = latencyText(LatencyFrames);
    pw_properties* properties
        = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
                            PW_KEY_APP_NAME, ClientName, PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
    if (!properties)
        return false;
    stream_ = pw_stream_new(core_, ClientName, properties);
    if (!stream_)
        return false;
    static constexpr pw_stream_events StreamEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = onStreamState;
        events.process = onProcess;
        return events;
    }();
    pw_stream_add_listener(stream_, &streamListener_, &StreamEvents, this);

    std::array<std::uint8_t, 1024> space{};
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, space.data(), static_cast<std::uint32_t>(space.size()));
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32;
    format.rate = rate;
    format.channels = 2;
    format.position[0] = SPA_AUDIO_CHANNEL_FL;
    format.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* parameters[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    if (!parameters[0])
        return false;
    // The process callback runs on the data thread, which renders the synth
    // without a hop through the loop thread.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS
                                                    | PW_STREAM_FLAG_RT_PROCESS);
    return pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, parameters, 1) >= 0;
}

bool PipeWireStream::waitUntilStreaming()
{
    // Called with the loop's lock held; the state callbacks signal.
    timespec deadline{};
    if (pw_thread_loop_get_time(loop_, &deadline, StartTimeoutNanoseconds) < 0)
        return false;
    while (state_ != PW_STREAM_STATE_STREAMING) {
        if (state_ == PW_STREAM_STATE_ERROR || lostReported_)
            return false;
        if (pw_thread_loop_timed_wait_full(loop_, &deadline) < 0)
            return false;
    }
    return true;
}

void PipeWireStream::onProcess(void* self)
{
    static_cast<PipeWireStream*>(self)->process();
}

void PipeWireStream::process()
{
    // On the data thread. Without a free buffer the server holds them all, and
    // there is nothing to fill in this cycle.
    flushDenormalsToZero();
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (!buffer)
        return;
    spa_data& data = buffer->buffer->datas[0];
    std::uint64_t frames = data.data ? data.maxsize / FrameBytes : 0;
    // A graph that asks for no size gets the stream's own cycle, not the
    // whole buffer: that would be a block many cycles long, rendered at once
    // and heard late.
    const std::uint64_t wanted
        = buffer->requested > 0 ? buffer->requested : static_cast<std::uint64_t>(cycleFrames_.load());
    frames = std::min(frames, wanted);
    if (frames > 0)
        synth_.renderInterleaved(static_cast<float*>(data.data), static_cast<int>(frames));
    data.chunk->offset = 0;
    data.chunk->stride = FrameBytes;
    data.chunk->size = static_cast<std::uint32_t>(frames * FrameBytes);
    ignoreFailure(pw_stream_queue_buffer(stream_, buffer));
    // A rest and an underrun are only marked here; the loop thread's looks
    // find them (onLook).
    noteLateCycles(frames);
}

void PipeWireStream::noteLateCycles(std::uint64_t frames)
{
    // On the data thread. The graph's clock counts its own frames; a stream
    // that has just become active again has missed the cycles of its rest,
    // which are no underrun.
    pw_time time{};
    if (pw_stream_get_time_n(stream_, &time, sizeof time) < 0 || time.rate.num == 0 || time.rate.denom == 0) {
        nextTicks_ = 0;
        return;
    }
    const int activations = activations_.load();
    const double ticksPerFrame = static_cast<double>(time.rate.denom) / (time.rate.num * sampleRate_);
    const auto cycle = static_cast<std::uint64_t>(static_cast<double>(frames) * ticksPerFrame);
    if (nextTicks_ != 0 && activations == activationsSeen_
        && static_cast<double>(time.ticks)
            > static_cast<double>(nextTicks_) + LateCycleShare * static_cast<double>(cycle)) {
        underruns_.fetch_add(1);
    }
    activationsSeen_ = activations;
    nextTicks_ = time.ticks + cycle;
}

void PipeWireStream::grow()
{
    // On the loop thread, after the data thread has counted an underrun.
    const int underruns = underruns_.load();
    if (underruns == underrunsSeen_)
        return;
    underrunsSeen_ = underruns;
    if (!growth_.ranDry(BufferGrowth::Clock::now()))
        return;
    const auto frames = static_cast<int>(growth_.size());
    const std::string latency = latencyText(frames);
    spa_dict_item items[] = {{PW_KEY_NODE_LATENCY, latency.c_str()}};
    const spa_dict properties{0, 1, items};
    // A server that will not take the longer cycle keeps the short one, which
    // still plays; the next underrun asks again.
    if (pw_stream_update_properties(stream_, &properties) < 0)
        return;
    const double milliseconds = 1000.0 * frames / sampleRate_;
    cycleFrames_.store(frames);
    bufferMilliseconds_.store(milliseconds);
    if (onGrown_)
        onGrown_(milliseconds);
}

void PipeWireStream::onSettle(void* self, std::uint64_t)
{
    static_cast<PipeWireStream*>(self)->settle();
}

void PipeWireStream::onLook(void* self, std::uint64_t)
{
    auto* stream = static_cast<PipeWireStream*>(self);
    stream->settle();
    // A stream made inactive is looked at a few times more: a block the data
    // thread rendered meanwhile, for a message whose sender found the synth
    // awake and so woke nobody, makes it active again.
    if (stream->active_)
        stream->looksLeft_ = LooksAfterRest;
    else if (--stream->looksLeft_ <= 0)
        stream->lookOften(false);
}

void PipeWireStream::lookOften(bool often)
{
    // On the loop thread, or under its lock. A timer that will not arm
    // leaves the rest and the growth to the senders' wakes.
    timespec value{0, often ? LookNanoseconds : 0};
    timespec interval{0, often ? LookNanoseconds : 0};
    ignoreFailure(pw_loop_update_timer(pw_thread_loop_get_loop(loop_), lookTimer_, &value, &interval, false));
    looksLeft_ = LooksAfterRest;
}

void PipeWireStream::settle()
{
    // On the loop thread: the stream is made inactive while the synth rests
    // and no message has come, and active otherwise. A block the data thread
    // renders while the stream is being made inactive wakes the synth; the
    // looks that go on after the rest see it.
    grow();
    if (synth_.resting() && !synth_.wakePending()) {
        setActive(false);
        if (synth_.resting() && !synth_.wakePending())
            return;
    }
    setActive(true);
}

void PipeWireStream::setActive(bool active)
{
    // A stream that will not change stays as it is; the next rest or wake
    // tries again.
    // The data thread learns of a stream made active before its first cycle.
    if (active == active_)
        return;
    if (active) {
        activations_.fetch_add(1);
        growth_.started(BufferGrowth::Clock::now());
    }
    if (pw_stream_set_active(stream_, active) < 0)
        return;
    active_ = active;
    if (active)
        lookOften(true);
}

void PipeWireStream::onStreamState(void* self, pw_stream_state, pw_stream_state state, const char*)
{
    auto* stream = static_cast<PipeWireStream*>(self);
    stream->state_ = state;
    if (state == PW_STREAM_STATE_ERROR)
        stream->lost();
    pw_thread_loop_signal(stream->loop_, false);
}

void PipeWireStream::onCoreError(void* self, std::uint32_t id, int, int, const char*)
{
    // An error on the connection itself means that the server has gone away
    // or refused the client; errors on other objects end in the stream's state.
    auto* stream = static_cast<PipeWireStream*>(self);
    if (id == PW_ID_CORE)
        stream->lost();
    pw_thread_loop_signal(stream->loop_, false);
}

void PipeWireStream::lost()
{
    // Before the stream played this is only a failed start, which the next
    // audio output answers; the wait for the start looks at lostReported_.
    if (lostReported_)
        return;
    lostReported_ = true;
    if (playing_ && onLost_)
        onLost_();
}

} // namespace synth
