// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// engine_bench: the synth's engine under the window's traffic, with only its
// public face, so that the same code builds beside the engine as it was.
//
//   engine_bench render SECONDS [--load N]
//       The render callback: the program's synth without a stream, rendered
//       by a thread of this bench on the grid of PipeWire's shortest cycle
//       (128 frames, 2.67 ms) at SCHED_FIFO 60 where the system grants it,
//       while this thread plays what a run with program changes plays: a
//       47-note chord every 200 ms, a click every 300 ms, an instrument
//       picked every second as the list picks it, Quiet every 2.5 s. Each
//       callback is timed, and the locks the rendering thread takes and
//       waits for are counted (lockwatch.h).
//   engine_bench hold SECONDS [--load N]
//       Underruns: the program's synth on the audio server holds a 47-note
//       organ chord while the instrument changes every second.

#include "bench/lockwatch.h"
#include "bench/measure.h"
#include "bench/report.h"

#include "app/outputs.h"
#include "midi/instruments.h"
#include "midi/shortmessage.h"
#include "synth/fluidsynthoutput.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace {

// The soak's instruments, entries of the list.
constexpr int Entries[] = {0, 19, 30, 48, 61, 81, 52, 16};
constexpr int Frames = 128;
constexpr double Rate = 48000.0;

// What the instrument list sends for a pick (midi/instruments.cpp).
void pick(synth::FluidSynthOutput& synth, int entry)
{
    synth.send(midi::makeMessage(0xC0, 0));
    synth.send(midi::makeMessage(0xC0, static_cast<std::uint8_t>(midi::programForEntry(entry))));
    synth.setVolume(0xFFFF);
    synth.send(midi::makeMessage(0x90, 0, 0));
}

void chord(synth::FluidSynthOutput& synth, std::uint8_t velocity)
{
    for (int note = 35; note <= 81; ++note)
        synth.send(midi::makeMessage(0x90, static_cast<std::uint8_t>(note), velocity));
}

void quiet(synth::FluidSynthOutput& synth)
{
    for (int note = 35; note <= 81; ++note)
        synth.send(midi::makeMessage(0x80, static_cast<std::uint8_t>(note), 0));
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::lround(share * static_cast<double>(values.size() - 1)));
    return values[std::min(at, values.size() - 1)];
}

std::int64_t threadCpuNanoseconds()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

bool makeRealTime()
{
    sched_param parameter{};
    parameter.sched_priority = 60;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0;
}

void addNanoseconds(timespec& time, long nanoseconds)
{
    time.tv_nsec += nanoseconds;
    while (time.tv_nsec >= 1'000'000'000) {
        time.tv_nsec -= 1'000'000'000;
        ++time.tv_sec;
    }
}

int load(int argc, char** argv)
{
    for (int i = 3; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--load")
            return std::max(0, std::atoi(argv[i + 1]));
    return 0;
}

int render(int seconds, int busy)
{
    auto options = app::programSynthOptions();
    options.startAudio = false;
    options.loadInBackground = false;
    options.changeProgramsInBackground = true;
    auto synth = synth::FluidSynthOutput::create(options);
    if (!synth->hasSoundFont()) {
        reportProblem("the built-in synth has no soundfont: " + synth->problem());
        return 1;
    }
    const Load loadProcesses(busy);
    const auto period = static_cast<long>(1e9 * Frames / Rate);
    const std::size_t most = static_cast<std::size_t>(seconds + 2) * static_cast<std::size_t>(Rate / Frames);
    // Each callback's time from its start to its end, and the CPU time its
    // thread spent in it: the difference is time the machine gave to others.
    std::vector<double> durations, cpu;
    std::vector<std::int64_t> starts;
    durations.reserve(most);
    cpu.reserve(most);
    starts.reserve(most);
    std::atomic<bool> stop{false};
    std::atomic<bool> realtime{false};
    std::thread audio([&] {
        realtime.store(makeRealTime());
        std::vector<float> samples(std::size_t{2} * Frames);
        const WatchedThread watched;
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stop.load() && durations.size() < most) {
            const std::int64_t start = monotonicNanoseconds();
            const std::int64_t cpuStart = threadCpuNanoseconds();
            synth->renderInterleaved(samples.data(), Frames);
            cpu.push_back(static_cast<double>(threadCpuNanoseconds() - cpuStart) / 1e6);
            durations.push_back(static_cast<double>(monotonicNanoseconds() - start) / 1e6);
            starts.push_back(start);
            addNanoseconds(next, period);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    });

    // The window's traffic, on a 100 ms grid.
    std::vector<std::int64_t> changes;
    const auto begin = Clock::now();
    int picked = 0;
    for (int tick = 0; tick < seconds * 10; ++tick) {
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(100 * tick));
        if (tick % 2 == 0)
            chord(*synth, 50);
        if (tick % 3 == 1)
            synth->send(midi::makeMessage(0x90, 60, 50));
        if (tick % 10 == 5) {
            changes.push_back(monotonicNanoseconds());
            pick(*synth, Entries[picked++ % std::size(Entries)]);
        }
        if (tick % 25 == 24)
            quiet(*synth);
    }
    stop.store(true);
    audio.join();
    const LockCount locks = watchedLocks();

    // The callbacks within 100 ms after a program change was sent, where the
    // engine as it was had its worst, and the others.
    std::vector<double> nearChange, elsewhere;
    std::size_t change = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        while (change + 1 < changes.size() && changes[change + 1] <= starts[i])
            ++change;
        const bool near = !changes.empty() && starts[i] >= changes[change] && starts[i] - changes[change] < 100'000'000;
        (near ? nearChange : elsewhere).push_back(durations[i]);
    }
    const auto worst = [](const std::vector<double>& values) {
        return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
    };
    std::printf("ENGINE\tload=%d\tcallbacks=%zu\tmedian=%.4f\tp999=%.4f\tworst=%.4f\tworstnearchange=%.4f\t"
                "worstelsewhere=%.4f\tcpumedian=%.4f\tcpup999=%.4f\tcpuworst=%.4f\ttaken=%llu\twaited=%llu\t"
                "longestwait=%.3f\trealtime=%d\tchanges=%zu\n",
                busy, durations.size(), percentile(durations, 0.5), percentile(durations, 0.999), worst(durations),
                worst(nearChange), worst(elsewhere), percentile(cpu, 0.5), percentile(cpu, 0.999), worst(cpu),
                static_cast<unsigned long long>(locks.taken), static_cast<unsigned long long>(locks.waited),
                locks.longestWaitMilliseconds, realtime.load() ? 1 : 0, changes.size());
    std::fflush(stdout);
    return 0;
}

int hold(int seconds, int busy)
{
    const ServerLog log;
    const char* server = std::getenv("ZANDREL_BENCH_SERVER");
    auto options = app::programSynthOptions();
    options.loadInBackground = false;
    auto synth = synth::FluidSynthOutput::create(options);
    if (!synth->hasAudio()) {
        reportProblem("the built-in synth opened no audio stream: " + synth->problem());
        return 1;
    }
    const Load loadProcesses(busy);
    const double first = synth->bufferMilliseconds();
    synth->send(midi::makeMessage(0xC0, 19));
    chord(*synth, 60);
    sleepMilliseconds(1000);
    const int before = synth->underruns();
    const auto mark = log.mark();
    WakeWatch watch(std::chrono::milliseconds(1), 60);
    const auto begin = Clock::now();
    for (int second = 0; second < seconds; ++second) {
        std::this_thread::sleep_until(begin + std::chrono::seconds(second));
        pick(*synth, Entries[(second + 1) % std::size(Entries)]);
    }
    std::this_thread::sleep_until(begin + std::chrono::seconds(seconds));
    const auto stalls = watch.stop();
    const int counted = synth->underruns() - before;
    const int logged = log.available() ? log.underrunsSince(mark) : -1;
    std::printf("HOLD\tserver=%s\tstream=%s\tload=%d\tunderruns=%d\tcounted=%d\tbuffer=%.1f\tbufferend=%.1f\t"
                "stalls2=%d\tstalls5=%d\tworststall=%.1f\n",
                server ? server : "PulseAudio", synth->audioDriverName().c_str(), busy, logged >= 0 ? logged : counted,
                counted, first, synth->bufferMilliseconds(), watch.stallsLongerThan(2.5), watch.stallsLongerThan(5.0),
                stalls.late.worst);
    quiet(*synth);
    std::fflush(stdout);
    return 0;
}

} // namespace

} // namespace bench

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s render|hold SECONDS [--load N]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const int seconds = std::max(1, std::atoi(argv[2]));
    if (mode == "render")
        return bench::render(seconds, bench::load(argc, argv));
    if (mode == "hold")
        return bench::hold(seconds, bench::load(argc, argv));
    std::fprintf(stderr, "%s: no mode %s\n", argv[0], mode.c_str());
    return 2;
}
