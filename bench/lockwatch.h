// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>

namespace bench {

// The locks a watched thread takes, and how many of them it had to wait for
// (another thread held it): counted by wrapping the C library's and GLib's
// lock calls (pthread_mutex_lock, under std::mutex and GLib's recursive
// mutexes, and GLib's own g_mutex_lock) in engine_bench only. The program
// itself has no such wrapper.
struct LockCount {
    std::uint64_t taken = 0;
    std::uint64_t waited = 0;
    double longestWaitMilliseconds = 0.0;
};

// Watches the calling thread while it lives.
class WatchedThread {
public:
    WatchedThread();
    ~WatchedThread();
    WatchedThread(const WatchedThread&) = delete;
    WatchedThread& operator=(const WatchedThread&) = delete;
};

// What every watched thread has counted so far.
LockCount watchedLocks();

} // namespace bench
