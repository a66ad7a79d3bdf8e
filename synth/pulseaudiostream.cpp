// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/pulseaudiostream.h"

#include "diagnostics/logger.h"
#include "synth/floatmode.h"
#include "threads/wakeup.h"

#include <pthread.h>
#include <pulse/context.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>

namespace synth {

namespace {

// How long the server is given to take the client and start its stream, as
// PipeWire's stream is: a server that accepts the connection and never
// answers (stopped, or hung) must not hold the keeper, nor the close after it.
constexpr pa_usec_t ConnectTimeoutMicroseconds = 2'000'000;
constexpr int ConnectTimeoutSeconds = 2;

// While the stream plays, its tender looks this often for what the
// mainloop thread only marked (the synth at rest, an underrun), and goes on
// for a few looks after it paused the stream, in case a block rendered
// meanwhile woke the synth.
constexpr int LookMilliseconds = 20;
constexpr int LooksAfterRest = 3;

// A playback stream on the PulseAudio server whose requests for audio the
// synth answers directly, on the stream's own thread. While the synth rests
// the stream is paused, so that neither the server nor the stream's thread
// wakes for it; the next message resumes it.
//
// The mainloop thread is the real-time one: it renders, and it does the
// socket's I/O, which libpulse gives to no other thread. What it does beyond
// rendering is what libpulse allows nowhere else: in the write callback,
// pa_stream_begin_write (a block of the shared-memory pool to render into,
// taken from the pool's free list) and pa_stream_write (hands it back with a
// packet on the stream's queue); and the server's replies, read and
// dispatched by libpulse itself. Pausing, resuming and growing the buffer
// build packets of their own and allocate: they are the tender's, a thread
// of normal priority that holds the mainloop's lock (which inherits
// priority) only for the call. bench/README.md has the measure of the two
// calls left beside the render.
class PulseAudioStream : public SynthStream {
public:
    // onLost is called once, on the stream's thread, if the server goes away
    // while the stream plays.
    static std::unique_ptr<PulseAudioStream> open(SynthSource& synth, double sampleRate, int realtimePriority,
                                                  std::function<void()> onLost, std::function<void(double)> onGrown)
    {
        std::unique_ptr<PulseAudioStream> stream(
            new PulseAudioStream(synth, realtimePriority, std::move(onLost), std::move(onGrown)));
        if (!stream->connect(sampleRate))
            return nullptr;
        return stream;
    }

    PulseAudioStream(const PulseAudioStream&) = delete;
    PulseAudioStream& operator=(const PulseAudioStream&) = delete;

    ~PulseAudioStream() override
    {
        if (tender_.joinable()) {
            stopping_.store(true);
            tenderWake_.signal();
            tender_.join();
        }
        // Once the loop has stopped no callback runs, and the stream and the
        // context can be let go of from here.
        if (loop_)
            pa_threaded_mainloop_stop(loop_);
        // Disconnecting calls the state callbacks from here; the stream is
        // let go of, not lost.
        playing_ = false;
        if (deadline_)
            pa_threaded_mainloop_get_api(loop_)->time_free(deadline_);
        if (stream_) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_)
            pa_threaded_mainloop_free(loop_);
    }

    // Resumes the stream if it is paused, on the tender's thread; any
    // thread but the mainloop's may call it.
    void wake() override { tenderWake_.signal(); }

    double bufferMilliseconds() const override { return bufferMilliseconds_.load(); }
    int underruns() const override { return underruns_.load(); }

private:
    PulseAudioStream(SynthSource& synth, int realtimePriority, std::function<void()> onLost,
                     std::function<void(double)> onGrown)
        : synth_(synth)
        , realtimePriority_(realtimePriority)
        , onLost_(std::move(onLost))
        , onGrown_(std::move(onGrown))
    {
    }

    bool connect(double sampleRate)
    {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_)
            return false;
        pa_proplist* properties = pa_proplist_new();
        if (!properties)
            return false;
        // The names only label the stream in the desktop's mixer; a property
        // that would not take changes nothing else, so the answers are not
        // looked at.
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, ClientName);
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), ClientName, properties);
        bool ok = context_ != nullptr;
        bool timedOut = false;
        if (ok) {
            pa_context_set_state_callback(context_, onContextState, this);
            // No server of its own is started where none runs: then the next
            // audio output is tried.
            ok = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0
                && pa_threaded_mainloop_start(loop_) >= 0;
        }
        if (ok) {
            pa_threaded_mainloop_lock(loop_);
            growth_.started(BufferGrowth::Clock::now());
            deadline_
                = pa_context_rttime_new(context_, pa_rtclock_now() + ConnectTimeoutMicroseconds, onDeadline, this);
            ok = deadline_ && waitForContext() && openStream(sampleRate, properties) && waitForStream();
            playing_ = ok;
            timedOut = timedOut_;
            if (deadline_)
                pa_threaded_mainloop_get_api(loop_)->time_free(deadline_);
            deadline_ = nullptr;
            pa_threaded_mainloop_unlock(loop_);
        }
        pa_proplist_free(properties);
        if (timedOut)
            diagnostics::logger().sayOnce("the PulseAudio server took the connection but did not answer within "
                                          + std::to_string(ConnectTimeoutSeconds)
                                          + " s; it is given up for now and tried again later");
        if (ok && tenderWake_.usable())
            tender_ = std::thread([this] { tend(); });
        return ok && tender_.joinable();
    }

    static void onDeadline(pa_mainloop_api*, pa_time_event*, const timeval*, void* self)
    {
        auto* stream = static_cast<PulseAudioStream*>(self);
        stream->timedOut_ = true;
        pa_threaded_mainloop_signal(stream->loop_, 0);
    }

    bool openStream(double sampleRate, pa_proplist* properties)
    {
        pa_sample_spec format{};
        format.format = PA_SAMPLE_FLOAT32NE;
        format.rate = static_cast<std::uint32_t>(sampleRate);
        format.channels = 2;
        stream_ = pa_stream_new_with_proplist(context_, ClientName, &format, nullptr, properties);
        if (!stream_)
            return false;
        sampleRate_ = sampleRate;
        const pa_buffer_attr attributes = bufferOf(growth_.size());
        pa_stream_set_state_callback(stream_, onStreamState, this);
        pa_stream_set_write_callback(stream_, onWrite, this);
        pa_stream_set_underflow_callback(stream_, onUnderflow, this);
        // With latency adjustment the server sizes the sound card's share of
        // the buffer after what the stream asks for, so that the whole stays
        // within the buffer asked for instead of the server's default.
        return pa_stream_connect_playback(stream_, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr)
            >= 0;
    }

    pa_buffer_attr bufferOf(double milliseconds) const
    {
        const auto bytes = [&](double ms) {
            return static_cast<std::uint32_t>(std::lround(ms * sampleRate_ / 1000.0)) * FrameBytes;
        };
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = bytes(milliseconds);
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.minreq = bytes(milliseconds / PulseRefillsPerBuffer);
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        return attributes;
    }

    // On the mainloop thread: the server found the stream's buffer empty.
    // Only counted; the tender grows the buffer.
    static void onUnderflow(pa_stream*, void* self) { static_cast<PulseAudioStream*>(self)->underruns_.fetch_add(1); }

    // The tender's own thread, which sleeps while the stream is paused.
    void tend()
    {
        // Only a name for tools to list the thread by.
        [[maybe_unused]] const int named = pthread_setname_np(pthread_self(), "zandrel-pulse");
        int looksLeft = LooksAfterRest;
        while (!stopping_.load()) {
            tenderWake_.wait(-1, looksLeft > 0 ? LookMilliseconds : -1);
            if (stopping_.load())
                return;
            pa_threaded_mainloop_lock(loop_);
            grow();
            settle();
            const bool paused = paused_.load(std::memory_order_relaxed);
            pa_threaded_mainloop_unlock(loop_);
            looksLeft = paused ? looksLeft - 1 : LooksAfterRest;
        }
    }

    // The tender, with the mainloop's lock: the stream is paused while the
    // synth rests and no message has come, and resumed otherwise.
    void settle()
    {
        if (synth_.resting() && !synth_.wakePending()) {
            pause(true);
            if (synth_.resting() && !synth_.wakePending())
                return;
        }
        pause(false);
    }

    // The tender, with the mainloop's lock, after the mainloop thread counted
    // an underrun.
    void grow()
    {
        const int underruns = underruns_.load();
        if (underruns == underrunsSeen_)
            return;
        underrunsSeen_ = underruns;
        if (!growth_.ranDry(BufferGrowth::Clock::now()))
            return;
        const pa_buffer_attr attributes = bufferOf(growth_.size());
        // A server that will not take the new size keeps the old one, which
        // still plays; the next underrun asks again.
        pa_operation* operation = pa_stream_set_buffer_attr(stream_, &attributes, nullptr, nullptr);
        if (!operation)
            return;
        pa_operation_unref(operation);
        bufferMilliseconds_.store(growth_.size());
        if (onGrown_)
            onGrown_(growth_.size());
    }

    // Pauses or resumes the stream: the tender, with the mainloop's lock.
    void pause(bool paused)
    {
        if (paused == paused_.load(std::memory_order_relaxed))
            return;
        pa_operation* operation = pa_stream_cork(stream_, paused ? 1 : 0, nullptr, nullptr);
        if (!operation)
            return;
        pa_operation_unref(operation);
        paused_.store(paused, std::memory_order_release);
        if (!paused)
            growth_.started(BufferGrowth::Clock::now());
    }

    bool waitForContext()
    {
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY)
                return true;
            if (!PA_CONTEXT_IS_GOOD(state) || timedOut_)
                return false;
            pa_threaded_mainloop_wait(loop_);
        }
    }

    bool waitForStream()
    {
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY)
                return true;
            if (!PA_STREAM_IS_GOOD(state) || timedOut_)
                return false;
            pa_threaded_mainloop_wait(loop_);
        }
    }

    static void onContextState(pa_context* context, void* self)
    {
        auto* stream = static_cast<PulseAudioStream*>(self);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            stream->lost();
        pa_threaded_mainloop_signal(stream->loop_, 0);
    }

    static void onStreamState(pa_stream* s, void* self)
    {
        auto* stream = static_cast<PulseAudioStream*>(self);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            stream->lost();
        pa_threaded_mainloop_signal(stream->loop_, 0);
    }

    // The server has gone away, or the stream with it. Before the stream
    // played this is only a failed start, which the next output answers.
    void lost()
    {
        if (!playing_ || lostReported_)
            return;
        lostReported_ = true;
        if (onLost_)
            onLost_();
    }

    static void onWrite(pa_stream* stream, std::size_t bytes, void* self)
    {
        static_cast<PulseAudioStream*>(self)->fill(stream, bytes);
    }

    void fill(pa_stream* stream, std::size_t bytes)
    {
        flushDenormalsToZero();
        if (!prioritySet_) {
            prioritySet_ = true;
            // Like FluidSynth's own audio threads, the stream's thread asks
            // for real-time scheduling so that a busy machine does not make
            // the sound run dry. Most users may not have it; the thread then
            // runs as it is, which is why the answer is not looked at.
            sched_param parameter{};
            parameter.sched_priority = realtimePriority_;
            if (realtimePriority_ > 0)
                pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter);
        }
        while (bytes >= FrameBytes) {
            void* data = nullptr;
            std::size_t size = bytes;
            // Without a buffer of the server's to write into there is nothing
            // to do until the next request.
            if (pa_stream_begin_write(stream, &data, &size) < 0 || !data)
                return;
            if (size < FrameBytes) {
                pa_stream_cancel_write(stream);
                return;
            }
            size -= size % FrameBytes;
            synth_.renderInterleaved(static_cast<float*>(data), static_cast<int>(size / FrameBytes));
            if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            bytes -= std::min(bytes, size);
        }
        // A synth at rest is found by the tender's next look.
    }

    static constexpr std::uint32_t FrameBytes = 2 * sizeof(float);

    SynthSource& synth_;
    int realtimePriority_ = 0;
    std::function<void()> onLost_;
    std::function<void(double)> onGrown_;
    double sampleRate_ = 0.0;
    // The tender's, or the connecting thread's before the tender starts.
    BufferGrowth growth_{PulseBufferMilliseconds, PulseLargestBufferMilliseconds, 1.5};
    int underrunsSeen_ = 0;
    std::atomic<double> bufferMilliseconds_{PulseBufferMilliseconds};
    // Counted by the mainloop thread.
    std::atomic<int> underruns_{0};
    // The mainloop thread's, or read and written under its lock.
    bool playing_ = false;
    bool lostReported_ = false;
    bool prioritySet_ = false;
    bool timedOut_ = false;
    pa_time_event* deadline_ = nullptr;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::atomic<bool> paused_{false};
    threads::WakeUp tenderWake_;
    std::atomic<bool> stopping_{false};
    std::thread tender_;
};

} // namespace

std::unique_ptr<SynthStream> openPulseAudioStream(SynthSource& synth, double sampleRate, int realtimePriority,
                                                  std::function<void()> onLost, std::function<void(double)> onGrown)
{
    return PulseAudioStream::open(synth, sampleRate, realtimePriority, std::move(onLost), std::move(onGrown));
}

} // namespace synth
