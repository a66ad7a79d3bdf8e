// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tempo/sessiontime.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace tempo {

// An Ableton Link session on the machine's network, as the run and the clock
// output read it. Off until enabled; on, it proposes the program's own 75 BPM
// while it is alone and takes the tempo of a session it joins, whose tempo it
// never changes. Quantum 1: every beat is a bar. Start/stop sync stays off.
// Link and its own thread are made only when it is first enabled, so that a
// program that never turns it on runs as it did without it. Of Link, only
// joined() and audioGrid() run on the audio thread. See docs/architecture.md, "Keeping time with others".
class LinkSession final : public SessionTime {
public:
    // How long after a chord is sent it sounds: grid() is moved earlier by
    // it. Called from the window's thread.
    using OutputLatency = std::function<Clock::duration()>;
    // The number of other peers, each time it changes, on Link's thread.
    using PeersChanged = std::function<void(std::size_t peers)>;

    explicit LinkSession(OutputLatency latency = {}, PeersChanged peersChanged = {});
    ~LinkSession() override;
    LinkSession(const LinkSession&) = delete;
    LinkSession& operator=(const LinkSession&) = delete;

    // Joins the session, or leaves it at once (the other peers count one
    // fewer). From the window's thread.
    void setEnabled(bool enabled);

    bool joined() const override;
    TickGrid grid() const override;
    TickGrid audioGrid() const override;

    // The other peers in the session now.
    std::size_t peers() const;
    // The session's tempo in beats a minute.
    double tempo() const;

private:
    struct Link;
    // Made once, on the window's thread, and published to the audio thread.
    std::unique_ptr<Link> owned_;
    std::atomic<Link*> link_{nullptr};
    OutputLatency latency_;
    PeersChanged peersChanged_;
};

} // namespace tempo
