// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/lockwatch.h"

#include <dlfcn.h>
#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <ctime>

namespace bench {

namespace {

// The wrapped lock calls are plain C functions with no object to keep counts in.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
thread_local bool watched = false;
std::atomic<std::uint64_t> taken{0};
std::atomic<std::uint64_t> waited{0};
std::atomic<std::int64_t> longestWait{0}; // nanoseconds
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

std::int64_t now()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// After a wait that began at start.
void noteWait(std::int64_t start)
{
    const std::int64_t took = now() - start;
    std::int64_t longest = longestWait.load(std::memory_order_relaxed);
    while (took > longest && !longestWait.compare_exchange_weak(longest, took, std::memory_order_relaxed)) {}
}

template<typename Function>
Function next(const char* name)
{
    // dlsym gives every symbol as void*; a function's has to be cast back.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name)); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}

using PthreadLock = int (*)(pthread_mutex_t*);
using GLibLock = void (*)(GMutex*);
using GLibTryLock = gboolean (*)(GMutex*);

} // namespace

WatchedThread::WatchedThread()
{
    watched = true;
}

WatchedThread::~WatchedThread()
{
    watched = false;
}

LockCount watchedLocks()
{
    return {taken.load(), waited.load(), static_cast<double>(longestWait.load()) / 1e6};
}

} // namespace bench

// The wrappers: this executable's definitions come before the libraries'
// (it exports them), so every lock of the process passes here; only a
// watched thread's are counted. A lock that is free is taken by trying, one
// that is not is counted as waited for, then taken as the library would.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    static const auto lock = bench::next<bench::PthreadLock>("pthread_mutex_lock");
    static const auto tryLock = bench::next<bench::PthreadLock>("pthread_mutex_trylock");
    if (bench::watched) {
        bench::taken.fetch_add(1, std::memory_order_relaxed);
        if (tryLock(mutex) == 0)
            return 0;
        bench::waited.fetch_add(1, std::memory_order_relaxed);
        const std::int64_t start = bench::now();
        const int locked = lock(mutex);
        bench::noteWait(start);
        return locked;
    }
    return lock(mutex);
}

extern "C" void g_mutex_lock(GMutex* mutex)
{
    static const auto lock = bench::next<bench::GLibLock>("g_mutex_lock");
    static const auto tryLock = bench::next<bench::GLibTryLock>("g_mutex_trylock");
    if (bench::watched) {
        bench::taken.fetch_add(1, std::memory_order_relaxed);
        if (tryLock(mutex))
            return;
        bench::waited.fetch_add(1, std::memory_order_relaxed);
        const std::int64_t start = bench::now();
        lock(mutex);
        bench::noteWait(start);
        return;
    }
    lock(mutex);
}
