// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tempo/linksession.h"

#include <ableton/Link.hpp>

#include <cmath>

namespace tempo {

namespace {

// Link on the steady clock's own timeline (CLOCK_MONOTONIC, where Link would
// take the raw one), so that its times are the run's without conversion.
using SteadyLink = ableton::BasicLink<ableton::platforms::linux::ClockMonotonic>;

constexpr double quantum = 1.0;

// The session's ticks from the last beat at or before now, so that a tick's
// index stays small and its whole nanoseconds add up to no drift.
TickGrid gridOf(const SteadyLink::SessionState& state, std::chrono::microseconds now)
{
    const double beat = std::floor(state.beatAtTime(now, quantum));
    return TickGrid{Clock::time_point{state.timeAtBeat(beat, quantum)}, tickOf(state.tempo())};
}

} // namespace

struct LinkSession::Link {
    explicit Link(const PeersChanged& peersChanged)
        : link(ownTempo)
    {
        link.enableStartStopSync(false);
        if (peersChanged)
            link.setNumPeersCallback(peersChanged);
    }
    SteadyLink link;
};

LinkSession::LinkSession(OutputLatency latency, PeersChanged peersChanged)
    : latency_(std::move(latency))
    , peersChanged_(std::move(peersChanged))
{
}

LinkSession::~LinkSession()
{
    if (owned_)
        owned_->link.enable(false);
}

void LinkSession::setEnabled(bool enabled)
{
    if (!owned_) {
        if (!enabled)
            return;
        owned_ = std::make_unique<Link>(peersChanged_);
        link_.store(owned_.get(), std::memory_order_release);
    }
    auto& link = owned_->link;
    if (enabled == link.isEnabled())
        return;
    if (enabled) {
        // Proposed only to a session of its own: a session it finds that has
        // run longer wins, and its tempo is taken as it is.
        auto state = link.captureAppSessionState();
        state.setTempo(ownTempo, link.clock().micros());
        link.commitAppSessionState(state);
    }
    link.enable(enabled);
}

bool LinkSession::joined() const
{
    const Link* link = link_.load(std::memory_order_acquire);
    return link != nullptr && link->link.isEnabled();
}

TickGrid LinkSession::grid() const
{
    if (!owned_)
        return TickGrid{Clock::now()};
    auto& link = owned_->link;
    TickGrid grid = gridOf(link.captureAppSessionState(), link.clock().micros());
    if (latency_)
        grid.origin -= latency_();
    return grid;
}

TickGrid LinkSession::audioGrid() const
{
    Link* const link = link_.load(std::memory_order_acquire);
    if (link == nullptr)
        return TickGrid{};
    // Link's real-time capture; the clock is read as Link's own audio
    // callbacks read it, through the vDSO, which enters no kernel.
    return gridOf(link->link.captureAudioSessionState(), link->link.clock().micros());
}

std::size_t LinkSession::peers() const
{
    return owned_ ? owned_->link.numPeers() : 0;
}

double LinkSession::tempo() const
{
    return owned_ ? owned_->link.captureAppSessionState().tempo() : ownTempo;
}

} // namespace tempo
