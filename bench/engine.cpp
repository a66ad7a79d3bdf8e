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
//   engine_bench backlog ROUNDS [--load N]
//       A backlog worked off: the same synth and thread, held (as a stream the
//       server holds paused) while 3,000 messages wait, then let go on; each
//       callback until all of them are in is timed. Two kinds in turn,
//       ROUNDS of each, a second apart: organ chords on two channels with
//       their note-offs and the sustain pedal; and the wheels, bend, pedal
//       and volume moved over a held chord, which is then ended.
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
#include <array>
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

// The program's synth without a stream, for a thread of the bench to
// render; null, said, without a soundfont.
std::unique_ptr<synth::FluidSynthOutput> streamlessSynth()
{
    auto options = app::programSynthOptions();
    options.startAudio = false;
    options.loadInBackground = false;
    options.changeProgramsInBackground = true;
    auto synth = synth::FluidSynthOutput::create(options);
    if (!synth->hasSoundFont()) {
        reportProblem("the built-in synth has no soundfont: " + synth->problem());
        return nullptr;
    }
    return synth;
}

int render(int seconds, int busy)
{
    auto synth = streamlessSynth();
    if (!synth)
        return 1;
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

// One command of a backlog: a message, or a level of the port volume.
struct Sent {
    midi::MidiBytes message{};
    int volume = -1;
};

void send(synth::FluidSynthOutput& synth, const Sent& sent)
{
    if (sent.volume >= 0)
        synth.setVolume(static_cast<std::uint32_t>(sent.volume));
    else
        synth.send(sent.message);
}

midi::MidiBytes message(int status, int data1, int data2)
{
    return midi::makeMessage(static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data1),
                             static_cast<std::uint8_t>(data2));
}

// A backlog of chords: rounds of the pedal down, a chord (every fourth one
// all 47 keys, the others ten), its note-offs and the pedal up, on two
// channels in turn, then pedal moves up to the count; every note and pedal
// ends. FluidSynth's queue is what bounds a block here.
std::vector<Sent> chordBacklog(std::size_t count)
{
    std::vector<Sent> sent;
    for (int round = 0;; ++round) {
        const int channel = round % 2;
        const int keys = round % 4 == 3 ? 47 : 10;
        const int first = 35 + (round * 7) % (47 - keys + 1);
        if (sent.size() + 2 * static_cast<std::size_t>(keys) + 2 > count)
            break;
        sent.push_back({message(0xB0 | channel, 64, 127)});
        for (int key = first; key < first + keys; ++key)
            sent.push_back({message(0x90 | channel, key, 40 + round % 60)});
        for (int key = first; key < first + keys; ++key)
            sent.push_back({message(0x80 | channel, key, 0)});
        sent.push_back({message(0xB0 | channel, 64, 0)});
    }
    while (sent.size() < count)
        sent.push_back({message(0xB1, 64, sent.size() % 2 == 0 ? 0 : 127)});
    sent.back() = {message(0xB1, 64, 0)};
    return sent;
}

// The ten notes of a chord held on channel 1 while the moves wait.
constexpr int MovedChord = 10;

// A backlog of moves over that chord: the wheels, the pan, the bend, the
// sustain pedal and the volume, then the chord's note-offs and the pedal up.
// Each costs FluidSynth's queue an event a voice, so the queue lets a block
// take far more of them than of notes.
std::vector<Sent> moveBacklog(std::size_t count)
{
    std::vector<Sent> sent;
    const std::size_t moves = count - MovedChord - 1;
    for (std::size_t i = 0; i < moves; ++i) {
        const int value = static_cast<int>(i * 37 % 128);
        switch (i % 6) {
        case 0:
            sent.push_back({message(0xB0, 1, value)});
            break;
        case 1:
            sent.push_back({message(0xB0, 11, value)});
            break;
        case 2:
            sent.push_back({message(0xB0, 10, value)});
            break;
        case 3:
            sent.push_back({message(0xE0, value, 64)});
            break;
        case 4:
            sent.push_back({message(0xB0, 64, i % 12 == 4 ? 127 : 0)});
            break;
        default:
            sent.push_back({{}, 0x8000 + value * 200});
            break;
        }
    }
    for (int key = 0; key < MovedChord; ++key)
        sent.push_back({message(0x80, 48 + 3 * key, 0)});
    sent.push_back({message(0xB0, 64, 0)});
    return sent;
}

int backlog(int rounds, int busy)
{
    constexpr std::size_t Backlog = 3000;
    auto synth = streamlessSynth();
    if (!synth)
        return 1;
    synth->send(midi::makeMessage(0xC0, 19));
    synth->send(midi::makeMessage(0xC1, 19));
    synth->waitForPrograms();
    constexpr std::array<const char*, 2> KindNames = {"chords", "moves"};
    const std::array<std::vector<Sent>, 2> backlogs = {chordBacklog(Backlog), moveBacklog(Backlog)};
    const Load loadProcesses(busy);
    const auto period = static_cast<long>(1e9 * Frames / Rate);
    // Each callback while a backlog is worked off: its time, its thread's CPU
    // time, and how many commands it put in.
    constexpr std::size_t Room = std::size_t{1} << 16;
    std::vector<double> durations, cpu;
    std::vector<std::uint64_t> applied;
    durations.reserve(Room);
    cpu.reserve(Room);
    applied.reserve(Room);
    std::atomic<bool> hold{false}, held{false}, stop{false}, realtime{false};
    std::atomic<std::uint64_t> until{0}; // the count of commands the backlog ends at
    std::atomic<std::size_t> recorded{0}; // callbacks recorded, published by the audio thread
    std::thread audio([&] {
        realtime.store(makeRealTime());
        std::vector<float> samples(std::size_t{2} * Frames);
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stop.load()) {
            held.store(hold.load());
            if (!held.load()) {
                const std::uint64_t before = synth->appliedCommands();
                const bool working = before < until.load();
                const std::int64_t start = monotonicNanoseconds();
                const std::int64_t cpuStart = threadCpuNanoseconds();
                synth->renderInterleaved(samples.data(), Frames);
                if (working && durations.size() < Room) {
                    cpu.push_back(static_cast<double>(threadCpuNanoseconds() - cpuStart) / 1e6);
                    durations.push_back(static_cast<double>(monotonicNanoseconds() - start) / 1e6);
                    applied.push_back(synth->appliedCommands() - before);
                    recorded.store(durations.size(), std::memory_order_release);
                }
            }
            addNanoseconds(next, period);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    });

    // Each kind's callbacks, as places in the figures above, and each
    // backlog's worst and length.
    std::array<std::vector<std::size_t>, 2> callbacks;
    std::array<std::vector<double>, 2> worstOfRound;
    std::array<std::vector<double>, 2> blocksOfRound;
    for (int round = 0; round < 2 * rounds; ++round) {
        const auto kind = static_cast<std::size_t>(round % 2);
        if (kind == 1) {
            for (int key = 0; key < MovedChord; ++key)
                synth->send(message(0x90, 48 + 3 * key, 70));
            sleepMilliseconds(100);
        }
        hold.store(true);
        while (!held.load())
            sleepMilliseconds(1);
        const std::size_t first = recorded.load(std::memory_order_acquire);
        const std::uint64_t target = synth->appliedCommands() + Backlog;
        for (const auto& each : backlogs[kind])
            send(*synth, each);
        until.store(target);
        hold.store(false);
        while (synth->appliedCommands() < target)
            sleepMilliseconds(1);
        // The callback that put the last command in is recorded by now, or
        // in a moment.
        sleepMilliseconds(10);
        const std::size_t end = recorded.load(std::memory_order_acquire);
        double worstHere = 0;
        for (std::size_t at = first; at < end; ++at) {
            callbacks[kind].push_back(at);
            worstHere = std::max(worstHere, durations[at]);
        }
        worstOfRound[kind].push_back(worstHere);
        blocksOfRound[kind].push_back(static_cast<double>(end - first));
        sleepMilliseconds(1000);
    }
    stop.store(true);
    audio.join();
    for (std::size_t kind = 0; kind < 2; ++kind) {
        std::vector<double> times, cpuTimes;
        std::uint64_t most = 0;
        for (const std::size_t at : callbacks[kind]) {
            times.push_back(durations[at]);
            cpuTimes.push_back(cpu[at]);
            most = std::max(most, applied[at]);
        }
        std::printf("BACKLOG\tload=%d\tbacklog=%s\trounds=%d\tcallbacks=%zu\tblocks=%.0f\tmostablock=%llu\t"
                    "median=%.4f\tp99=%.4f\tworst=%.4f\tworstmedian=%.4f\tcpuworst=%.4f\tdropped=%llu\t"
                    "realtime=%d\n",
                    busy, KindNames[kind], rounds, times.size(), percentile(blocksOfRound[kind], 0.5),
                    static_cast<unsigned long long>(most), percentile(times, 0.5), percentile(times, 0.99),
                    percentile(times, 1.0), percentile(worstOfRound[kind], 0.5), percentile(cpuTimes, 1.0),
                    static_cast<unsigned long long>(synth->droppedCommands()), realtime.load() ? 1 : 0);
    }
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
        std::fprintf(stderr, "usage: %s render|hold SECONDS|backlog ROUNDS [--load N]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const int seconds = std::max(1, std::atoi(argv[2]));
    if (mode == "render")
        return bench::render(seconds, bench::load(argc, argv));
    if (mode == "hold")
        return bench::hold(seconds, bench::load(argc, argv));
    if (mode == "backlog")
        return bench::backlog(seconds, bench::load(argc, argv));
    std::fprintf(stderr, "%s: no mode %s\n", argv[0], mode.c_str());
    return 2;
}
