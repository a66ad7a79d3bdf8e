// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "lockwatch.h"

#include <dlfcn.h>
#include <glib.h>
#include <pthread.h>

#include <atomic>

namespace bench {

namespace {

thread_local bool watched = false;
std::atomic<std::uint64_t> taken{0};
std::atomic<std::uint64_t> waited{0};

template<typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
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
    return {taken.load(), waited.load()};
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
    }
    lock(mutex);
}
