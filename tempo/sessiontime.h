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
    // The session's timeline now, in this machine's steady clock, as the
    // session hears it: a chord meant for a tick is to sound at that tick.
    // Called from the window's thread.
    virtual TickGrid grid() const = 0;
    // The same, read from a real-time thread (the clock output's JACK
    // callback): it takes no lock and makes no system call.
    virtual TickGrid audioGrid() const = 0;
};

} // namespace tempo
