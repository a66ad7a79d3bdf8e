// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "servers/serverplaces.h"
#include "synth/audiostream.h"
#include "synth/librarylogs.h"
#include "synth/streamchoice.h"
#include "threads/sharedslot.h"
#include "threads/wakeup.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

struct _fluid_hashtable_t;

namespace servers {
class ServerWatch;
}

namespace synth {

// The synth's audio stream for the life of the program: opened at start
// (chooseSynthStream), and, when its server goes, let go of and opened again
// on the first server that is back, never on a raw ALSA device; a stream on
// PulseAudio moves to PipeWire's own when PipeWire's socket appears. Its
// thread ("zandrel-audio") sleeps in poll() until a server's socket changes.
// See docs/architecture.md, "The audio stream and its keeper".
class StreamKeeper {
public:
    // What the synth does when the stream comes and goes; each is called on
    // the keeper's thread, which is neither the window's nor an audio thread.
    struct Hooks {
        // The stream has gone, with its server's name ("PulseAudio"): the
        // synth ends what sounded and says so.
        std::function<void(const char* server)> lost;
        // A stream plays again (or at last, when first is true, for the
        // first time), on the server named.
        std::function<void(const char* server, bool first)> back;
        // There is no stream, and messages were sent: the synth takes them in
        // without sounding them. Answers false when it must be asked again
        // soon (an instrument was still loading).
        std::function<bool()> takeWithoutSound;
    };

    StreamKeeper(SynthSource& source, double sampleRate, _fluid_hashtable_t* fluidSettings, StreamEvents events,
                 Hooks hooks);
    ~StreamKeeper();
    StreamKeeper(const StreamKeeper&) = delete;
    StreamKeeper& operator=(const StreamKeeper&) = delete;

    // At start, on the starting thread: opens the first output that will,
    // a raw ALSA device among them. Answers whether one did.
    bool openAtStart();
    // Starts the keeper's thread, once the synth is ready for its hooks.
    void keep();

    // Any thread.
    bool playing() const { return !slot_.empty(); }
    // "pipewire", "pulseaudio", "alsa" or "jack"; empty without a stream.
    std::string name() const;
    double bufferMilliseconds() const;
    int underruns() const;

    // The sender, after a message went into the ring: wakes a resting
    // stream, or, without a stream, counts it. Never waits.
    void messageSent(bool resting);

private:
    struct Playing {
        std::unique_ptr<SynthStream> stream;
        std::string name;
    };
    using Clock = std::chrono::steady_clock;

    void run();
    void loseStream();
    void tryToOpen();
    void moveToPipeWire();
    static bool jackChanged(std::uint32_t changes);
    void noteOpened();
    void retryLater();
    void takeWithoutSound();

    SynthSource& source_;
    double sampleRate_;
    _fluid_hashtable_t* fluidSettings_;
    StreamEvents events_;
    Hooks hooks_;
    JackAudioLoss jackLoss_{};
    threads::SharedSlot<Playing> slot_;
    servers::ServerPlaces places_;
    std::unique_ptr<servers::ServerWatch> watch_;

    threads::WakeUp wake_; // the thread's wake-up
    std::atomic<bool> lost_{false};
    std::atomic<bool> jackLost_{false}; // FluidSynth's JACK driver lost its server
    std::atomic<std::uint32_t> sent_{0}; // messages sent without a stream since the last take
    std::atomic<bool> stop_{false};

    // The keeper thread's own.
    bool everPlayed_ = false;
    // How often each server's socket had changed when the stream opened, and
    // the server of the stream lost last (ServerCount: none).
    std::array<std::uint64_t, servers::ServerCount> openedAt_{};
    std::size_t lostServer_ = servers::ServerCount;
    std::chrono::milliseconds retryDelay_{0};
    Clock::time_point retryAt_{};
    bool retrying_ = false;
    Clock::time_point changedAt_{};
    // When PipeWire's own socket last appeared or was replaced, and whether
    // the stream, on PulseAudio, is to move to PipeWire's own.
    Clock::time_point pipeWireChangedAt_{};
    bool toPipeWire_ = false;
    bool takeAgain_ = false;
    std::thread thread_;
};

} // namespace synth
