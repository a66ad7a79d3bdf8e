// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/streamkeeper.h"

#include "diagnostics/logger.h"
#include "servers/jackclients.h"
#include "servers/serverplaces.h"
#include "servers/serverwatch.h"
#include "threads/wakeup.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace synth {

namespace {

using servers::Server;

// A server that is there but does not play yet is tried again after this
// long, then after twice as long each time, up to once a second.
constexpr std::chrono::milliseconds FirstRetry{50};
constexpr std::chrono::milliseconds LongestRetry{1000};
// Without a stream, the messages sent are taken from the ring each time this
// many have come, well before the ring of 4096 is full.
constexpr std::uint32_t TakeEvery = 1024;
// How long a socket that has just appeared is given to answer.
constexpr std::chrono::seconds NewSocketGrace{2};
// PipeWire's own server that has just come is waited for this long, rather
// than its PulseAudio server that comes with it: its session manager and
// sink may take a while, and a stream through its PulseAudio server would
// stay there.
constexpr std::chrono::seconds PipeWireGrace{10};
// Messages sent while an instrument loads are taken in after it, as soon as
// the program thread is done.
constexpr std::chrono::milliseconds TakeAgain{20};

constexpr std::array<Server, 3> SoundServers = {Server::PipeWire, Server::PulseAudio, Server::Jack};
constexpr std::uint32_t PipeWireChange = std::uint32_t{1} << static_cast<std::size_t>(Server::PipeWire);

// The server a stream plays on, by the stream's name; ServerCount for a
// raw ALSA device.
std::size_t serverIndexOf(const std::string& stream)
{
    if (stream == "pipewire")
        return static_cast<std::size_t>(Server::PipeWire);
    if (stream == "pulseaudio")
        return static_cast<std::size_t>(Server::PulseAudio);
    if (stream == "jack")
        return static_cast<std::size_t>(Server::Jack);
    return servers::ServerCount;
}

const char* serverOf(const std::string& stream)
{
    const std::size_t index = serverIndexOf(stream);
    return index < servers::ServerCount ? servers::serverName(static_cast<Server>(index)) : "ALSA";
}

} // namespace

StreamKeeper::StreamKeeper(SynthSource& source, double sampleRate, _fluid_hashtable_t* fluidSettings,
                           StreamEvents events, Hooks hooks)
    : source_(source)
    , sampleRate_(sampleRate)
    , fluidSettings_(fluidSettings)
    , events_(std::move(events))
    , hooks_(std::move(hooks))
{
    // Watched from before the first stream opens, so that a server that
    // comes meanwhile is seen.
    places_ = servers::serverPlaces();
    watch_ = std::make_unique<servers::ServerWatch>(
        std::vector<std::filesystem::path>(places_.paths.begin(), places_.paths.begin() + SoundServers.size()));
    // Whatever thread a stream tells of its loss on (real-time ones among
    // them), it only marks it and wakes the keeper.
    events_.lost = [this](const char*) {
        lost_.store(true);
        wake_.signal();
    };
    jackLoss_.lost = [](void* self) {
        auto* keeper = static_cast<StreamKeeper*>(self);
        keeper->jackLost_.store(true);
        keeper->wake_.signal();
    };
    jackLoss_.data = this;
    listenForJackAudioLoss(&jackLoss_);
}

StreamKeeper::~StreamKeeper()
{
    if (thread_.joinable()) {
        stop_.store(true);
        wake_.signal();
        thread_.join();
    }
    slot_.replace(nullptr);
    stopListeningForJackAudioLoss(&jackLoss_);
}

bool StreamKeeper::openAtStart()
{
    ChosenStream chosen = chooseSynthStream(source_, sampleRate_, fluidSettings_, events_);
    if (!chosen.stream)
        return false;
    everPlayed_ = true;
    slot_.replace(std::make_unique<Playing>(Playing{std::move(chosen.stream), std::move(chosen.name)}));
    noteOpened();
    return true;
}

void StreamKeeper::takeWithoutSound()
{
    sent_.store(0, std::memory_order_relaxed);
    takeAgain_ = hooks_.takeWithoutSound && !hooks_.takeWithoutSound();
}

void StreamKeeper::retryLater()
{
    retryDelay_ = retrying_ ? std::min(retryDelay_ * 2, LongestRetry) : FirstRetry;
    retryAt_ = Clock::now() + retryDelay_;
    retrying_ = true;
}

void StreamKeeper::noteOpened()
{
    for (std::size_t i = 0; i < SoundServers.size(); ++i)
        openedAt_[i] = watch_->changeCount(i);
}

void StreamKeeper::keep()
{
    // Without an eventfd the keeper could not be woken; the stream then
    // plays as long as its server does, as before.
    if (!wake_.usable() || thread_.joinable())
        return;
    thread_ = std::thread([this] { run(); });
    // Only a name for tools to list the thread by; a refusal changes nothing.
    [[maybe_unused]] const int named = pthread_setname_np(thread_.native_handle(), "zandrel-audio");
}

std::string StreamKeeper::name() const
{
    std::string name;
    slot_.use([&name](const Playing& playing) { name = playing.name; });
    return name;
}

double StreamKeeper::bufferMilliseconds() const
{
    double milliseconds = 0.0;
    slot_.use([&milliseconds](const Playing& playing) { milliseconds = playing.stream->bufferMilliseconds(); });
    return milliseconds;
}

int StreamKeeper::underruns() const
{
    int underruns = 0;
    slot_.use([&underruns](const Playing& playing) { underruns = playing.stream->underruns(); });
    return underruns;
}

void StreamKeeper::messageSent(bool resting)
{
    const bool playing = slot_.use([resting](const Playing& playing) {
        if (resting)
            playing.stream->wake();
    });
    // Without a stream the keeper takes what waits in the ring, but only
    // now and then (and before a stream opens), so that a message costs a
    // count here and no wake-up.
    if (!playing && sent_.fetch_add(1, std::memory_order_relaxed) + 1 == TakeEvery)
        wake_.signal();
}

void StreamKeeper::run()
{
    // Whatever came or went while the synth started, and a server that was
    // there but did not play at start, are looked at first.
    watch_->takeChanges();
    bool look = !playing();
    for (;;) {
        if (look && playing() && toPipeWire_)
            moveToPipeWire();
        else if (look && !playing() && !lost_.load())
            tryToOpen();
        look = false;

        int timeout = -1;
        const auto now = Clock::now();
        const auto until = [&timeout, now](Clock::time_point at) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(at - now, Clock::duration{0}));
            const int milliseconds = static_cast<int>(wait.count());
            timeout = timeout < 0 ? milliseconds : std::min(timeout, milliseconds);
        };
        if (retrying_)
            until(retryAt_);
        if (takeAgain_)
            until(now + TakeAgain);
        wake_.wait(watch_->descriptor(), timeout);
        if (stop_.load())
            return;

        const std::uint32_t changes = watch_->takeChanges();
        const bool jackGone = jackLost_.exchange(false) || jackChanged(changes);
        const bool lost = lost_.load() || (jackGone && name() == "jack");
        if (lost)
            loseStream();
        if (!playing() && (sent_.load(std::memory_order_relaxed) >= TakeEvery || takeAgain_))
            takeWithoutSound();
        else if (playing())
            takeAgain_ = false; // the stream's blocks take what waits
        if (changes != 0)
            changedAt_ = Clock::now();
        if ((changes & PipeWireChange) != 0 && watch_->present(static_cast<std::size_t>(Server::PipeWire))) {
            pipeWireChangedAt_ = changedAt_;
            // A stream that had to open on PulseAudio moves to PipeWire's own.
            toPipeWire_ = name() == "pulseaudio";
            if (toPipeWire_)
                retrying_ = false;
        }
        if (playing() && toPipeWire_)
            look = (changes & PipeWireChange) != 0 || (retrying_ && Clock::now() >= retryAt_);
        if (!playing()) {
            if (changes != 0)
                retrying_ = false; // a server came: tried now, then from the first delay
            look = lost || changes != 0 || (retrying_ && Clock::now() >= retryAt_);
        }
    }
}

bool StreamKeeper::jackChanged(std::uint32_t changes)
{
    // FluidSynth's JACK driver tells the program that its server went only
    // in its log, and not at all with ZANDREL_DEBUG set; the server's socket
    // goes with it when it stops.
    const auto jack = static_cast<std::size_t>(Server::Jack);
    return (changes & (std::uint32_t{1} << jack)) != 0;
}

void StreamKeeper::loseStream()
{
    // The stream is let go of first, its threads with it, so that nothing
    // renders while the synth ends what sounded.
    std::unique_ptr<Playing> old = slot_.replace(nullptr);
    lost_.store(false);
    toPipeWire_ = false;
    if (!old)
        return;
    const char* server = serverOf(old->name);
    lostServer_ = serverIndexOf(old->name);
    // A JACK server may still be stopping, its socket there: until the MIDI
    // ports' clients on it are closed too, no JACK client is opened, which
    // libjack would answer by freeing them (servers/jackclients.h).
    if (lostServer_ == static_cast<std::size_t>(Server::Jack))
        servers::jackClients().serverWent();
    old.reset();
    if (hooks_.lost)
        hooks_.lost(server);
    // What was sent meanwhile is taken in, and the servers are looked at at
    // once: one that restarts may be back already.
    takeWithoutSound();
    retrying_ = false;
}

void StreamKeeper::tryToOpen()
{
    // Only servers whose socket answers are tried: a socket left behind by a
    // server that was killed is no server, and its replacement wakes the
    // watch. A socket that has just appeared may not answer yet (its server
    // listens a moment after it binds), so it is looked at again for a
    // while. A server on the network, with no socket to watch, is never
    // tried again.
    //
    // A socket is asked whether it answers whatever the watch last saw, so
    // that PipeWire's, come a moment before its PulseAudio server's, is not
    // taken for missing. While PipeWire's own server is there, having come a
    // moment ago, its PulseAudio server is not tried: PipeWire is tried
    // again until it plays.
    StreamCandidates candidates;
    candidates.alsa = false;
    bool silent = false;
    bool pipeWireComing = false;
    for (const Server server : SoundServers) {
        const auto index = static_cast<std::size_t>(server);
        const bool back = !everPlayed_ || index == lostServer_ || watch_->changeCount(index) != openedAt_[index];
        const bool there = back && servers::socketAnswers(places_.paths[index]);
        const bool present = there || (back && watch_->present(index));
        silent = silent || (present && !there);
        if (server == Server::PipeWire) {
            candidates.pipeWire = there;
            // Come a moment ago, or so new that the watch has not seen it.
            pipeWireComing = present && (!watch_->present(index) || Clock::now() < pipeWireChangedAt_ + PipeWireGrace);
        } else if (server == Server::PulseAudio) {
            candidates.pulseAudio = there && !pipeWireComing;
        } else {
            candidates.jack = there;
        }
    }
    if (!candidates.pipeWire && !candidates.pulseAudio && !candidates.jack) {
        if ((silent && Clock::now() < changedAt_ + NewSocketGrace) || pipeWireComing)
            retryLater();
        else
            retrying_ = false;
        return;
    }
    // What was sent while there was no sound goes in first, so that the new
    // stream's first block does not play its notes late.
    takeWithoutSound();
    ChosenStream chosen = chooseSynthStream(source_, sampleRate_, fluidSettings_, events_, candidates);
    if (!chosen.stream) {
        // There, but not playing yet.
        retryLater();
        return;
    }
    retrying_ = false;
    const char* server = serverOf(chosen.name);
    const bool first = !everPlayed_;
    everPlayed_ = true;
    slot_.replace(std::make_unique<Playing>(Playing{std::move(chosen.stream), std::move(chosen.name)}));
    noteOpened();
    if (hooks_.back)
        hooks_.back(server, first);
}

void StreamKeeper::moveToPipeWire()
{
    // Two streams never render at once, so the one on PulseAudio goes
    // before PipeWire's own opens, once PipeWire's socket answers; where
    // PipeWire's does not play, PulseAudio's opens again. Nothing is said:
    // the sound goes on, after a moment's gap.
    const auto pipeWire = static_cast<std::size_t>(Server::PipeWire);
    if (!servers::socketAnswers(places_.paths[pipeWire])) {
        toPipeWire_ = Clock::now() < pipeWireChangedAt_ + NewSocketGrace;
        if (toPipeWire_)
            retryLater();
        else
            retrying_ = false;
        return;
    }
    toPipeWire_ = false;
    retrying_ = false;
    slot_.replace(nullptr).reset();
    takeWithoutSound();
    for (const bool onPipeWire : {true, false}) {
        StreamCandidates candidates{onPipeWire, !onPipeWire, false, false};
        ChosenStream chosen = chooseSynthStream(source_, sampleRate_, fluidSettings_, events_, candidates);
        if (chosen.stream) {
            slot_.replace(std::make_unique<Playing>(Playing{std::move(chosen.stream), std::move(chosen.name)}));
            noteOpened();
            return;
        }
    }
    // Neither plays: PulseAudio's stream is lost, and the servers are tried
    // again as after any loss.
    lostServer_ = static_cast<std::size_t>(Server::PulseAudio);
    if (hooks_.lost)
        hooks_.lost(servers::serverName(Server::PulseAudio));
    retryLater();
}

} // namespace synth
