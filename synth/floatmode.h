// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

namespace synth {

// Sets the calling thread's floating-point unit to flush results too small
// for a normal float to zero, and to read such inputs as zero. A voice's or
// the reverb's tail decays into that range, where each operation costs the
// processor a hundred times more, just as a block is meant to be cheap: every
// render thread calls it at the start of each block, since a library may hand
// the callback to another thread at any time. A register write; no system call.
void flushDenormalsToZero() noexcept;

} // namespace synth
