// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

namespace threads {

// A keeper thread's wake-up: an eventfd that any thread (a real-time one
// among them) signals without ever blocking, and that the keeper sleeps on
// in poll() beside another descriptor (its server watch), so that it costs
// nothing while it waits.
class WakeUp {
public:
    WakeUp();
    ~WakeUp();
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    // Without an eventfd nothing can wake the keeper; it then does not run.
    bool usable() const { return descriptor_ >= 0; }
    // Any thread.
    void signal() const noexcept;
    // Readable while a signal waits, for an event loop to watch.
    int descriptor() const { return descriptor_; }
    // The keeper: sleeps until it is signalled, until also (a descriptor, or
    // -1 for none) is readable, or for timeoutMs (-1: no limit), and takes
    // the signals.
    void wait(int also, int timeoutMs) const;

private:
    int descriptor_ = -1;
};

} // namespace threads
