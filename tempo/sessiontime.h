// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tempo/tickgrid.h"

namespace tempo {

// A shared session's timeline, as the run and the clock output read it. The
// Link session is one; a test may give its own.
class SessionTime {
public:
    virtual ~SessionTime() = default;
    // Whether the program is in the session (Link on).
    virtual bool joined() const = 0;
    // When to send a chord so that it sounds on the session's ticks: the
    // session's timeline now, in this machine's steady clock, moved earlier
    // by the program's own output latency. Called from the window's thread.
    virtual TickGrid grid() const = 0;
    // The session's timeline itself, as a MIDI clock sent on it is to keep
    // it, read from a real-time thread (the clock output's JACK callback):
    // it takes no lock and makes no system call.
    virtual TickGrid audioGrid() const = 0;
};

} // namespace tempo
