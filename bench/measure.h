// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Small tools the benchmark driver shares among its figures: clocks, order
// statistics, child processes with pipes, the audio server's log and the
// process's own memory and CPU figures.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Milliseconds between two instants, as a real number.
inline double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The steady clock in nanoseconds, comparable between processes on one
// machine (it is CLOCK_MONOTONIC on Linux).
inline std::int64_t monotonicNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Summary {
    std::size_t count = 0;
    double mean = 0;
    double median = 0;
    double p95 = 0;
    double worst = 0;
    double best = 0;
};

Summary summarize(std::vector<double> values);

// A child process with its standard input and output on pipes (either may be
// left out) and its standard error passed on.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // Starts argv[0] found on PATH. Returns false when it cannot be started.
    bool start(const std::vector<std::string>& argv, bool pipeInput, bool pipeOutput);
    bool writeLine(const std::string& line);
    // The next line of the child's output without its newline, or false at
    // the end of its output or when timeoutMs passes first.
    bool readLine(std::string& line, int timeoutMs);
    int outputFd() const { return outFd_; }
    // Ends the child (SIGTERM, then SIGKILL) and waits for it.
    void stop();
    // Waits for the child to end by itself; returns its exit status or -1.
    int wait();
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int inFd_ = -1;
    int outFd_ = -1;
    std::string buffered_;
};

// Busy processes that load the machine while a figure is measured.
class Load {
public:
    explicit Load(int processes);
    ~Load();
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;
    int processes() const { return static_cast<int>(children_.size()); }

private:
    std::vector<std::unique_ptr<Child>> children_;
};

// A real-time thread (SCHED_FIFO at priority, where the system grants it)
// that wakes on a fixed grid of periods until stopped and notes how late each
// wake came: how long this machine keeps a thread like an audio stream's from
// running, the baseline of an underrun figure.
class WakeWatch {
public:
    WakeWatch(std::chrono::microseconds period, int priority);
    ~WakeWatch();
    WakeWatch(const WakeWatch&) = delete;
    WakeWatch& operator=(const WakeWatch&) = delete;
    struct Figures {
        bool realtime = false; // whether the thread got SCHED_FIFO
        Summary late; // milliseconds after each due wake
    };
    // Ends the thread and sums its wakes up.
    Figures stop();
    // Stalls longer than limit: runs of wakes later than it, counted once
    // each (the wakes due during a stall all come late, one after another,
    // when it ends). Once stopped.
    int stallsLongerThan(double limitMilliseconds) const;

private:
    std::chrono::microseconds period_;
    int priority_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> realtime_{false};
    std::vector<double> late_;
    std::thread thread_;
};

// The private audio server's log, read from a mark on.
class ServerLog {
public:
    // The log named by ZANDREL_BENCH_PULSE_LOG, if any.
    ServerLog();
    bool available() const { return !path_.empty(); }
    std::uintmax_t mark() const;
    std::string since(std::uintmax_t mark) const;
    // Underruns of playback streams that the server logged after mark.
    int underrunsSince(std::uintmax_t mark) const;
    // The server's "Final latency" of the last playback stream created after
    // mark, in milliseconds, or a negative value when none was.
    double finalLatencySince(std::uintmax_t mark) const;
    // Waits up to timeoutMs for a playback stream to be created after mark.
    bool waitForStream(std::uintmax_t mark, int timeoutMs) const;

private:
    std::string path_;
};

// Figures of this process from /proc, in kB.
long residentKilobytes();
long peakResidentKilobytes();
// User and system CPU time of this process so far.
double cpuSeconds();

void sleepMilliseconds(int ms);

} // namespace bench
