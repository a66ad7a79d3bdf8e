// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/measure.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <thread>

namespace bench {

// Works on its own copy, so sorting leaves the caller's order alone; WakeWatch needs that, because
// stallsLongerThan reads late_ in time order after stop has summed it up. No values give a Summary
// of zeros.
Summary summarize(std::vector<double> values)
{
    Summary s;
    s.count = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    s.mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    // An even count has no middle value, so the two around the middle are averaged: 1, 2, 3, 10
    // give 0.5 * (2 + 3) = 2.5.
    s.median = values.size() % 2 ? values[values.size() / 2]
                                 : 0.5 * (values[values.size() / 2 - 1] + values[values.size() / 2]);
    // The nearest-rank percentile: the smallest value that at least 95 % of
    // the values do not exceed.
    const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(values.size())));
    // Ranks count from 1, indices from 0: 50 values give rank 48 and index 47, while 10 values
    // give rank 10, the worst one.
    s.p95 = values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
    s.worst = values.back();
    s.best = values.front();
    return s;
}

Child::~Child()
{
    stop();
}

bool Child::start(const std::vector<std::string>& argv, bool pipeInput, bool pipeOutput)
{
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // Close-on-exec keeps the driver's pipe ends out of every child it spawns; a stray copy of a
    // write end would hide the end of the stream from its reader. The copies dup2 makes on 0 and 1
    // do not carry the flag.
    if (pipeInput && pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipeOutput && pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeInput)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (pipeOutput)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // posix_spawnp takes its arguments as mutable strings.
    std::vector<std::string> words = argv;
    // These pointers lead into words, which must stay unchanged until the spawn; the null pointer
    // ends the list.
    std::vector<char*> args;
    args.reserve(words.size() + 1);
    for (auto& a : words)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed here whether or not it started. Were out[1] kept open, readLine
    // would never see the end of the output.
    if (pipeInput) {
        close(in[0]);
        inFd_ = in[1];
    }
    if (pipeOutput) {
        close(out[1]);
        outFd_ = out[0];
    }
    // The pipe ends are already stored, so stop closes them; a fresh Child still has pid_ at -1,
    // so nothing is signalled.
    if (error != 0) {
        stop();
        return false;
    }
    pid_ = pid;
    return true;
}

// NOLINTNEXTLINE(readability-make-member-function-const): it writes to the child, which a const Child should not
bool Child::writeLine(const std::string& line)
{
    if (inFd_ < 0)
        return false;
    const std::string text = line + "\n";
    return write(inFd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// One read may bring several lines or part of one, so the rest waits in buffered_ for the next
// call: "a\nb\nc" gives "a", then "b", and "c" stays until its newline arrives. Buffered lines are
// returned even with a timeout of 0, as the deadline is checked after them.
bool Child::readLine(std::string& line, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return true;
        }
        if (outFd_ < 0)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fd{outFd_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the deadline check above ends the
        // loop.
        if (poll(&fd, 1, static_cast<int>(left)) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = read(outFd_, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

// Output should be read before this call: a child blocked on a full pipe would not end. One killed
// by a signal gives -1.
int Child::wait()
{
    if (pid_ < 0)
        return -1;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, 0);
    // The system may reuse a reaped pid, so it is forgotten here, lest the destructor's stop
    // signal another process.
    pid_ = -1;
    if (inFd_ >= 0)
        close(inFd_);
    if (outFd_ >= 0)
        close(outFd_);
    inFd_ = outFd_ = -1;
    return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// May be called again, as the destructor does, because whatever is closed or reaped is reset to
// -1. Input closes first, so a child reading it sees its end.
void Child::stop()
{
    if (inFd_ >= 0) {
        close(inFd_);
        inFd_ = -1;
    }
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // 100 looks 20 ms apart give the child about two seconds to end before SIGKILL.
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            sleepMilliseconds(20);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    if (outFd_ >= 0) {
        close(outFd_);
        outFd_ = -1;
    }
}

// A process that fails to start is left out, so processes() can be less than the number asked for.
Load::Load(int processes)
{
    for (int i = 0; i < processes; ++i) {
        auto child = std::make_unique<Child>();
        // Each busy loop ends by itself after a minute should the driver be
        // stopped before it ends them.
        if (child->start({"timeout", "60", "sh", "-c", "while :; do :; done"}, false, false))
            children_.push_back(std::move(child));
    }
}

// Destroying children_ stops each child in turn.
Load::~Load() = default;

WakeWatch::WakeWatch(std::chrono::microseconds period, int priority)
    : period_(period)
    , priority_(priority)
{
    // Room for ten minutes of wakes, so that the watching thread does not
    // allocate while it watches.
    late_.reserve(static_cast<std::size_t>(std::chrono::minutes(10) / period));
    // Started last, once late_ has its room.
    thread_ = std::thread([this] {
        sched_param parameter{};
        parameter.sched_priority = priority_;
        realtime_.store(pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0);
        auto due = Clock::now();
        while (!stop_.load() && late_.size() < late_.capacity()) {
            // Counted from the previous due time, not from now, so the grid never shifts. With a
            // 10 ms period, a wake 35 ms late is followed by ones about 25, 15 and 5 ms late.
            due += period_;
            std::this_thread::sleep_until(due);
            late_.push_back(millisecondsBetween(due, Clock::now()));
        }
    });
}

WakeWatch::~WakeWatch()
{
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
}

// The join must come before late_ is read, since the thread fills it without a lock.
WakeWatch::Figures WakeWatch::stop()
{
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
    return {realtime_.load(), summarize(late_)};
}

// With a limit of 10, wakes late by 35, 25, 15, 5 and 12 ms make two stalls: the 5 ends the first.
int WakeWatch::stallsLongerThan(double limitMilliseconds) const
{
    int stalls = 0;
    bool stalled = false;
    for (const double late : late_) {
        if (late > limitMilliseconds && !stalled)
            ++stalls;
        stalled = late > limitMilliseconds;
    }
    return stalls;
}

ServerLog::ServerLog()
{
    if (const char* path = std::getenv("ZANDREL_BENCH_PULSE_LOG"))
        path_ = path;
}

// The log's size in bytes, or 0 when it cannot be opened; since reads from that offset.
std::uintmax_t ServerLog::mark() const
{
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::uintmax_t>(in.tellg()) : 0;
}

std::string ServerLog::since(std::uintmax_t mark) const
{
    std::ifstream in(path_, std::ios::binary);
    if (!in)
        return {};
    in.seekg(static_cast<std::streamoff>(mark));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int ServerLog::underrunsSince(std::uintmax_t mark) const
{
    const std::string text = since(mark);
    int count = 0;
    for (std::size_t at = text.find("Implicit underrun"); at != std::string::npos;
         at = text.find("Implicit underrun", at + 1))
        ++count;
    return count;
}

// Searches from the end for the last stream; atof stops at the text after the number.
double ServerLog::finalLatencySince(std::uintmax_t mark) const
{
    const std::string text = since(mark);
    const std::string key = "Final latency ";
    const auto at = text.rfind(key);
    if (at == std::string::npos)
        return -1.0;
    return std::atof(text.c_str() + at + key.size());
}

// Reads the log anew every 20 ms; a latency of zero or more means a stream was logged.
bool ServerLog::waitForStream(std::uintmax_t mark, int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (finalLatencySince(mark) >= 0)
            return true;
        sleepMilliseconds(20);
    }
    return false;
}

namespace {

// The colon keeps a longer field name from matching. atol skips the blanks and stops at the unit,
// so "VmRSS:   5120 kB" gives 5120.
long statusField(const char* name)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}

} // namespace

long residentKilobytes()
{
    return statusField("VmRSS");
}

long peakResidentKilobytes()
{
    return statusField("VmHWM");
}

// For example, 1.7 s of user and 0.6 s of system time give 1 + 1.3 = 2.3.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + 1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void sleepMilliseconds(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace bench
