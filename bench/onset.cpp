// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Click to audio onset.

#include "bench/groups.h"
#include "bench/measure.h"
#include "bench/report.h"

#include "app/application.h"
#include "app/outputs.h"
#include "app/programstate.h"
#include "app/unit1.h"
#include "keyboard/geometry.h"
#include "keyboard/picture.h"
#include "midi/instruments.h"
#include "midi/port.h"
#include "synth/fluidsynthoutput.h"

#include <QApplication>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

// Records the null sink's monitor with parec and keeps, for each piece read,
// the moment it arrived, so that a sound's onset can be put on the clock.
class MonitorRecorder {
public:
    MonitorRecorder() = default;
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool start()
    {
        const char* monitor = std::getenv("ZANDREL_BENCH_MONITOR");
        const std::string device = monitor ? monitor : "bench.monitor";
        if (!parec_.start({"parec", "--device=" + device, "--raw", "--format=float32le", "--channels=1",
                           "--rate=" + std::to_string(CaptureRate), "--latency-msec=1"},
                          false, true))
            return false;
        reader_ = std::thread([this] { read(); });
        return true;
    }

    ~MonitorRecorder()
    {
        parec_.stop();
        if (reader_.joinable())
            reader_.join();
    }

    // Waits until the last windowMs of sound stayed below level. A sink that
    // sends nothing at all (PipeWire's, while no stream plays) is silent too.
    bool waitForSilence(float level, int windowMs, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        const auto begun = Clock::now();
        while (Clock::now() < deadline) {
            bench::sleepMilliseconds(10);
            std::lock_guard lock(mutex_);
            const auto since = Clock::now() - std::chrono::milliseconds(windowMs);
            if (since < begun)
                continue;
            bool quiet = true;
            for (auto it = pieces_.rbegin(); it != pieces_.rend() && it->at >= since && quiet; ++it)
                for (float s : it->samples)
                    if (std::abs(s) >= level) {
                        quiet = false;
                        break;
                    }
            if (quiet)
                return true;
        }
        return false;
    }

    // The time from start to the first sample above level recorded after
    // start, in milliseconds, or nothing within timeoutMs.
    std::optional<double> onsetAfter(Clock::time_point start, float level, int timeoutMs)
    {
        const auto deadline = start + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            bench::sleepMilliseconds(1);
            std::lock_guard lock(mutex_);
            for (const auto& piece : pieces_) {
                if (piece.at < start)
                    continue;
                const auto n = piece.samples.size();
                for (std::size_t j = 0; j < n; ++j) {
                    if (std::abs(piece.samples[j]) < level)
                        continue;
                    // A piece arrives when its last sample is in; an earlier
                    // sample of it sounded that much before.
                    const double early = 1000.0 * static_cast<double>(n - 1 - j) / CaptureRate;
                    const double onset = std::max(0.0, millisecondsBetween(start, piece.at) - early);
                    if (onset > 100.0)
                        std::fprintf(stderr,
                                     "zandrel_bench: a late onset: %.1f ms, in a piece of %zu samples "
                                     "that arrived %.1f ms after the start\n",
                                     onset, n, millisecondsBetween(start, piece.at));
                    return onset;
                }
            }
        }
        return std::nullopt;
    }

private:
    struct Piece {
        Clock::time_point at;
        std::vector<float> samples;
    };

    void read()
    {
        std::vector<char> partial;
        char chunk[2048];
        for (;;) {
            const ssize_t n = ::read(parec_.outputFd(), chunk, sizeof chunk);
            if (n <= 0)
                return;
            const auto at = Clock::now();
            partial.insert(partial.end(), chunk, chunk + n);
            const std::size_t whole = partial.size() / sizeof(float);
            Piece piece{at, std::vector<float>(whole)};
            std::memcpy(piece.samples.data(), partial.data(), whole * sizeof(float));
            partial.erase(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(whole * sizeof(float)));
            std::lock_guard lock(mutex_);
            pieces_.push_back(std::move(piece));
            while (!pieces_.empty() && at - pieces_.front().at > std::chrono::seconds(5))
                pieces_.pop_front();
        }
    }

    bench::Child parec_;
    std::thread reader_;
    std::mutex mutex_;
    std::deque<Piece> pieces_;
};

// The null sink holds 16-bit samples, so its monitor is exactly 0 in silence
// and steps by 3e-5. A sound has begun at the first sample of about -74 dBFS,
// well below the attack of a note at the program's default loudness, whose
// first milliseconds are quiet.
constexpr float OnsetLevel = 0.0002f;
constexpr float SilenceLevel = 0.00005f;

} // namespace

int onset(int argc, char** argv, int clicks)
{
    QApplication application(argc, argv);
    MonitorRecorder recorder;
    if (!recorder.start()) {
        reportProblem("parec cannot be started");
        return 1;
    }
    const bench::ServerLog log;

    std::vector<double> program, rested;
    constexpr int RestedClicks = 5;
    int programUnderruns = 0;
    {
        ShownProgram shown;
        app::TForm1& form = shown.form();
        app::ProgramOutputs* const outputs = &shown.outputs();
        // The null sink renders up to 2 s of silence ahead while no stream
        // asks it for a short latency, and cannot take it back: a stream
        // that has just opened is heard only once that silence has played.
        // The clicks begin after it, as a player's do after the first moments.
        bench::sleepMilliseconds(2500);
        const auto mark = log.mark();
        QWindow* window = form.windowHandle();
        const QPoint at = form.ImageKeyboard->mapTo(&form, keyMiddle(60));
        for (int i = 0; i < clicks; ++i) {
            if (!recorder.waitForSilence(SilenceLevel, 150, 4000))
                reportProblem("the sink did not fall silent between clicks");
            const auto pressed = Clock::now();
            QTest::mousePress(window, Qt::LeftButton, {}, at);
            const auto heard = recorder.onsetAfter(pressed, OnsetLevel, 2000);
            QTest::mouseRelease(window, Qt::LeftButton, {}, at);
            if (heard)
                program.push_back(*heard);
            else
                reportProblem("click " + std::to_string(i + 1) + " was not heard within 2 s");
            bench::sleepMilliseconds(60);
            form.ButtonQuietClick();
        }
        if (log.available())
            programUnderruns = log.underrunsSince(mark);
        // A click after the synth has rested (its stream paused), as the
        // first key after a while of nothing is.
        for (int i = 0; i < RestedClicks; ++i) {
            for (int wait = 0; wait < 100 && !outputs->synth->resting(); ++wait)
                bench::sleepMilliseconds(100);
            bench::sleepMilliseconds(500);
            const auto pressed = Clock::now();
            QTest::mousePress(window, Qt::LeftButton, {}, at);
            const auto heard = recorder.onsetAfter(pressed, OnsetLevel, 2000);
            QTest::mouseRelease(window, Qt::LeftButton, {}, at);
            if (heard)
                rested.push_back(*heard);
            bench::sleepMilliseconds(60);
            form.ButtonQuietClick();
        }
    }

    std::vector<double> baseline;
    {
        bench::Child cli;
        if (!startFluidSynthProgram(cli, log)) {
            reportProblem("the fluidsynth program cannot be started");
            return 1;
        }
        bench::sleepMilliseconds(2500);
        for (int i = 0; i < clicks; ++i) {
            if (!recorder.waitForSilence(SilenceLevel, 150, 4000))
                reportProblem("the sink did not fall silent between notes");
            const auto sent = Clock::now();
            cli.writeLine("noteon 0 60 50");
            const auto heard = recorder.onsetAfter(sent, OnsetLevel, 2000);
            if (heard)
                baseline.push_back(*heard);
            bench::sleepMilliseconds(60);
            cli.writeLine("noteoff 0 60");
        }
        cli.writeLine("quit");
        cli.wait();
    }
    const Summary p = bench::summarize(program);
    const Summary b = bench::summarize(baseline);
    detail("click -> onset, built-in synth: " + std::to_string(p.count) + " of " + std::to_string(clicks)
           + " heard; median " + format("%.2f", p.median) + " ms, 95th " + format("%.2f", p.p95) + " ms, worst "
           + format("%.2f", p.worst) + " ms; underruns " + std::to_string(programUnderruns));
    const Summary r = bench::summarize(rested);
    detail("click -> onset after the synth rested: " + std::to_string(r.count) + " of " + std::to_string(RestedClicks)
           + " heard; median " + format("%.2f", r.median) + " ms, worst " + format("%.2f", r.worst) + " ms");
    detail("note-on -> onset, fluidsynth defaults: " + std::to_string(b.count) + " heard; median "
           + format("%.2f", b.median) + " ms, 95th " + format("%.2f", b.p95) + " ms, worst " + format("%.2f", b.worst)
           + " ms");
    const char* server = std::getenv("ZANDREL_BENCH_SERVER");
    row(std::string("Click -> audio onset through the null sink (95th percentile)")
            + (server ? std::string(", ") + server : ""),
        "<= 20 ms at p95", format("%.2f ms", p.median) + " (p95 " + format("%.2f ms", p.p95) + ")",
        format("%.2f ms", p.worst), format("p95 %.2f ms (fluidsynth CLI)", b.p95), ratioText(p.p95, b.p95),
        std::to_string(p.count) + "/" + std::to_string(clicks) + " clicks heard; includes the monitor capture");
    return 0;
}

} // namespace bench
