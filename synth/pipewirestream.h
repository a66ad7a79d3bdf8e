// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "synth/audiostream.h"

#include <pipewire/stream.h>
#include <spa/utils/hook.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct spa_source;

namespace synth {

// A playback stream of PipeWire's own, where a PipeWire server runs, whose
// requests for audio the synth answers directly on PipeWire's real-time data
// thread. A PulseAudio stream on PipeWire's PulseAudio server waits at least
// 256 frames per cycle; this stream asks the graph for a shorter cycle. While
// the synth rests the stream is made inactive, so that neither the server nor
// the data thread wakes for it; the next message makes it active again.
class PipeWireStream : public SynthStream {
public:
    // The graph cycle the stream asks for first, in frames at the synth's
    // rate (2.7 ms at 48 kHz), and with it the stream's buffer: the synth
    // renders one cycle each time the graph asks, so a note waits at most a
    // cycle to be rendered. A busy machine makes so short a cycle run late
    // now and then; after it has run late twice within ten seconds the
    // stream asks for twice the cycle, up to
    // LargestLatencyFrames (21 ms).
    static constexpr int LatencyFrames = 128;
    static constexpr int LargestLatencyFrames = 1024;

    // Opens the stream, or answers nullptr at once where no PipeWire server
    // runs, or where it has nothing to play on. onLost is called once, on the
    // stream's loop thread, if the server goes away while the stream plays.
    // onGrown is called on the loop thread, with the new cycle in
    // milliseconds, each time the stream asks for a longer one.
    static std::unique_ptr<PipeWireStream> open(SynthSource& synth, double sampleRate, std::function<void()> onLost,
                                                std::function<void(double)> onGrown);

    ~PipeWireStream() override;
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Makes the stream active if the synth's rest has made it inactive; any
    // thread may call it.
    void wake() override;
    double bufferMilliseconds() const override { return bufferMilliseconds_.load(); }
    int underruns() const override { return underruns_.load(); }

private:
    PipeWireStream(SynthSource& synth, std::function<void()> onLost, std::function<void(double)> onGrown);
    bool connect(double sampleRate);
    bool connectStream(double sampleRate);
    bool waitUntilStreaming();
    void process();
    void settle();
    void lookOften(bool often);
    void setActive(bool active);
    void noteLateCycles(std::uint64_t frames);
    std::string latencyText(int frames) const;
    void grow();
    void lost();

    static void onProcess(void* self);
    static void onStreamState(void* self, pw_stream_state old, pw_stream_state state, const char* error);
    static void onCoreError(void* self, std::uint32_t id, int seq, int result, const char* message);
    static void onSettle(void* self, std::uint64_t count);
    static void onLook(void* self, std::uint64_t expirations);

    SynthSource& synth_;
    std::function<void()> onLost_;
    std::function<void(double)> onGrown_;
    double sampleRate_ = 0.0;
    std::atomic<double> bufferMilliseconds_{0.0};
    // Cycles the graph ran without this stream, counted on the data thread;
    // the loop thread grows the cycle for those it has not seen yet.
    std::atomic<int> underruns_{0};
    // The cycle the stream asks for, in frames, which the data thread
    // renders when the graph names no size.
    std::atomic<int> cycleFrames_{LatencyFrames};
    int underrunsSeen_ = 0;
    BufferGrowth growth_{LatencyFrames, LargestLatencyFrames, 2.0};
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook coreListener_{};
    spa_hook streamListener_{};
    // Signalled by wake() from any thread but the data thread; the loop
    // thread then makes the stream inactive or active as the synth needs.
    spa_source* settleEvent_ = nullptr;
    // While the stream is active, the loop thread looks every 20 ms for what
    // the data thread marked without a system call: a rest, an underrun.
    spa_source* lookTimer_ = nullptr;
    int looksLeft_ = 0;
    // The loop thread's own, or read and written under its lock.
    bool playing_ = false;
    bool lostReported_ = false;
    bool active_ = true;
    pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
    // The data thread's own: where the graph's clock stood after the last
    // cycle it rendered (0: the stream has just started, or come back from
    // its rest).
    std::uint64_t nextTicks_ = 0;
    // Counts how often the loop thread has made the stream active again.
    std::atomic<int> activations_{0};
    int activationsSeen_ = 0;
};

} // namespace synth
