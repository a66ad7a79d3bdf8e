// The benchmark driver: measures what a player feels of the program, each
// figure beside its baseline in the same run. Every mode prints its rows as
//   ROW <tab> figure <tab> target <tab> median <tab> worst <tab> baseline <tab> ratio <tab> note
// for bench/run.sh to gather into one table, and other lines as details.
//
//   zandrel_bench buffer  [repeats]       audio buffer on the PulseAudio server
//   zandrel_bench onset   [clicks]        click -> audio onset through the null sink
//   zandrel_bench run     [options]       40 generations with the real 200 ms pause
//        --runs N  --load N  --program-changes  --whole
//   zandrel_bench startup [rounds]        start to window painted, memory, idle CPU
//   zandrel_bench child   [--stay S] [--whole]   (started by startup)
//   zandrel_bench gain                    peak of a 47-note chord, offline
//
// The audio figures need a PulseAudio server (PULSE_SERVER) with a null sink
// whose monitor is ZANDREL_BENCH_MONITOR, logging at debug level to the file
// ZANDREL_BENCH_PULSE_LOG; bench/run.sh starts one.

#include "measure.h"

#include "application.h"
#include "fontlist.h"
#include "completingcombobox.h"
#include "fluidsynthoutput.h"
#include "geometry.h"
#include "instruments.h"
#include "limiter.h"
#include "outputs.h"
#include "picture.h"
#include "port.h"
#include "programstate.h"
#include "radiogroup.h"
#include "register.h"
#include "signals.h"
#include "unit1.h"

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

namespace {

using bench::Clock;
using bench::millisecondsBetween;
using bench::Summary;

constexpr const char* PortName = "Midi - Zandrel bench";
constexpr int CaptureRate = 48000;

std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

void row(const std::string& figure, const std::string& target, const std::string& median, const std::string& worst,
         const std::string& baseline, const std::string& ratio, const std::string& note)
{
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), target.c_str(), median.c_str(), worst.c_str(),
                baseline.c_str(), ratio.c_str(), note.c_str());
    std::fflush(stdout);
}

void detail(const std::string& text)
{
    std::printf("  %s\n", text.c_str());
    std::fflush(stdout);
}

std::string ratioText(double measured, double baseline)
{
    if (baseline <= 0)
        return "-";
    return format("%.2f", measured / baseline);
}

void reportProblem(const std::string& problem)
{
    std::fprintf(stderr, "zandrel_bench: %s\n", problem.c_str());
}

std::filesystem::path soundFont()
{
    return app::programSynthOptions().soundFont;
}

// The fluidsynth command-line program with its own defaults on the same
// server and soundfont, taking commands on its standard input.
bool startFluidSynthProgram(bench::Child& child, const bench::ServerLog& log,
                            const std::vector<std::string>& options = {})
{
    const auto mark = log.mark();
    std::vector<std::string> argv = {"fluidsynth", "-a", "pulseaudio", "-q"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(soundFont().string());
    if (!child.start(argv, true, true))
        return false;
    // Without the server's log (PipeWire's PulseAudio server keeps none)
    // the program is given the time it takes to load and open its stream.
    if (!log.available())
        bench::sleepMilliseconds(2500);
    else if (!log.waitForStream(mark, 10000))
        return false;
    // The soundfont is loaded before the audio stream opens; a moment more
    // lets the stream settle before anything is measured.
    bench::sleepMilliseconds(500);
    return true;
}

// Notes the time at which each message reaches it, at the end of the port.
class TimingOutput : public midi::MidiOutput {
public:
    struct Arrival {
        Clock::time_point at;
        midi::MidiBytes message;
    };
    explicit TimingOutput(std::vector<Arrival>& arrivals) : arrivals_(arrivals) {}
    void send(const midi::MidiBytes& message) override { arrivals_.push_back({Clock::now(), message}); }
    void setVolume(std::uint32_t) override {}

private:
    std::vector<Arrival>& arrivals_;
};

// ---------------------------------------------------------------------------
// The audio buffer.

int buffer(int repeats)
{
    const bench::ServerLog log;
    if (!log.available()) {
        reportProblem("no server log (ZANDREL_BENCH_PULSE_LOG)");
        return 1;
    }
    std::vector<double> program, baseline;
    int programUnderruns = 0, baselineUnderruns = 0, tenUnderruns = 0;
    double configured = 0;
    constexpr int WindowMs = 5000;
    for (int i = 0; i < repeats; ++i) {
        {
            auto options = app::programSynthOptions();
            options.loadInBackground = false;
            const auto mark = log.mark();
            auto synth = midi::FluidSynthOutput::create(options);
            if (!synth->hasAudio() || !log.waitForStream(mark, 5000)) {
                reportProblem("the built-in synth opened no PulseAudio stream: " + synth->problem());
                return 1;
            }
            configured = synth->bufferMilliseconds();
            program.push_back(log.finalLatencySince(mark));
            // A held organ chord keeps the stream playing: a silent synth
            // would rest and pause its stream, and a paused stream never
            // runs dry.
            synth->send(midi::makeMessage(0xC0, 19));
            for (const int note : {48, 55, 60, 64})
                synth->send(midi::makeMessage(0x90, static_cast<std::uint8_t>(note), 60));
            bench::sleepMilliseconds(1000);
            const auto window = log.mark();
            bench::sleepMilliseconds(WindowMs);
            programUnderruns += log.underrunsSince(window);
        }
        {
            bench::Child cli;
            const auto mark = log.mark();
            if (!startFluidSynthProgram(cli, log)) {
                reportProblem("the fluidsynth program opened no PulseAudio stream");
                return 1;
            }
            baseline.push_back(log.finalLatencySince(mark));
            bench::sleepMilliseconds(500);
            const auto window = log.mark();
            bench::sleepMilliseconds(WindowMs);
            baselineUnderruns += log.underrunsSince(window);
            cli.writeLine("quit");
            cli.wait();
        }
        {
            // FluidSynth's own PulseAudio driver with a buffer of 10 ms as
            // well (one period of 480 frames at 48 kHz), beside the
            // program's stream, for the underruns.
            bench::Child cli;
            if (!startFluidSynthProgram(cli, log, {"-r", "48000", "-z", "480"})) {
                reportProblem("the fluidsynth program opened no PulseAudio stream");
                return 1;
            }
            const auto window = log.mark();
            bench::sleepMilliseconds(WindowMs);
            tenUnderruns += log.underrunsSince(window);
            cli.writeLine("quit");
            cli.wait();
        }
    }
    const Summary p = bench::summarize(program);
    const Summary b = bench::summarize(baseline);
    detail(format("configured buffer of the built-in synth: %.2f ms", configured));
    detail("server's final latency, built-in synth: " + format("%.2f ms", p.median) + "; fluidsynth defaults: "
           + format("%.2f ms", b.median));
    detail("underruns in " + std::to_string(repeats) + " x " + std::to_string(WindowMs / 1000)
           + " s: built-in synth " + std::to_string(programUnderruns) + ", fluidsynth defaults "
           + std::to_string(baselineUnderruns) + ", fluidsynth's driver at 10 ms " + std::to_string(tenUnderruns));
    row("Audio buffer on PulseAudio (server's final latency)", "<= 10 ms, no underruns", format("%.2f ms", p.median),
        format("%.2f ms", p.worst), format("%.2f ms (fluidsynth defaults)", b.median), ratioText(p.median, b.median),
        "underruns with a chord held: " + std::to_string(programUnderruns) + "; defaults " + std::to_string(baselineUnderruns)
            + "; fluidsynth's driver at 10 ms " + std::to_string(tenUnderruns));
    return 0;
}

// ---------------------------------------------------------------------------
// Click to audio onset.

// Records the null sink's monitor with parec and keeps, for each piece read,
// the moment it arrived, so that a sound's onset can be put on the clock.
class MonitorRecorder {
public:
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
                        std::fprintf(stderr, "zandrel_bench: a late onset: %.1f ms, in a piece of %zu samples "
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

QPoint keyMiddle(int note)
{
    for (std::size_t i = 0; i < keyboard::WhiteKeyNotes.size(); ++i)
        if (keyboard::WhiteKeyNotes[i] == note)
            return {(keyboard::WhiteKeySeparators[i] + keyboard::WhiteKeySeparators[i + 1]) / 2, 115};
    return {};
}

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
        app::ProgramState state;
        auto outputs = app::openProgramOutputs(PortName, reportProblem);
        outputs->waitUntilOpen();
        midi::MidiPort* const devices[] = {&outputs->port};
        app::TForm1 form(state, devices);
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            reportProblem("the window was not shown");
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
        app::closeProgramOutputs(*outputs);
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
           + format("%.2f", b.median) + " ms, 95th " + format("%.2f", b.p95) + " ms, worst "
           + format("%.2f", b.worst) + " ms");
    const char* server = std::getenv("ZANDREL_BENCH_SERVER");
    row(std::string("Click -> audio onset through the null sink (95th percentile)") + (server ? std::string(", ") + server : ""),
        "<= 20 ms at p95",
        format("%.2f ms", p.median) + " (p95 " + format("%.2f ms", p.p95) + ")", format("%.2f ms", p.worst),
        format("p95 %.2f ms (fluidsynth CLI)", b.p95), ratioText(p.p95, b.p95),
        std::to_string(p.count) + "/" + std::to_string(clicks) + " clicks heard; includes the monitor capture");
    return 0;
}

// ---------------------------------------------------------------------------
// The run of 40 generations.

struct RunOptions {
    int runs = 1;
    int load = 0;
    bool programChanges = false;
    bool whole = false;
};

// Loud programs of the list, with a piano between them, that a run with
// program changes cycles through.
constexpr int ChangeEntries[] = {30, 19, 61, 81, 48, 0, 29, 16, 62, 52, 55, 90};

int run(int argc, char** argv, const RunOptions& options)
{
    QApplication application(argc, argv);
    const bench::ServerLog log;
    std::vector<double> meanPeriods, periods, drifts, lateness, spreads, changeTimes;
    int underruns = 0;
    long startResident = 0;
    for (int r = 0; r < options.runs; ++r) {
        std::vector<TimingOutput::Arrival> arrivals;
        arrivals.reserve(8192);
        app::ProgramState state;
        auto synthOptions = app::programSynthOptions();
        synthOptions.dynamicSampleLoading = !options.whole;
        auto outputs = app::openProgramOutputs(PortName, reportProblem, synthOptions);
        outputs->waitUntilOpen();
        outputs->port.addOutput(std::make_unique<TimingOutput>(arrivals));
        midi::MidiPort* const devices[] = {&outputs->port};
        app::TForm1 form(state, devices);
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            reportProblem("the window was not shown");
        // "any neighbors" and interval 1: every cell lives and sounds, so each
        // generation is a chord of all 47 notes.
        form.ComboBoxNeighbors->selectEntry(14);
        form.ComboBoxNeighborsChange();
        form.TrackBarInterval->setValue(1);
        QTest::qWait(300);
        if (r == 0)
            startResident = bench::residentKilobytes();

        QTimer changer;
        std::size_t next = 0;
        if (options.programChanges) {
            changer.setInterval(200);
            QObject::connect(&changer, &QTimer::timeout, [&] {
                const auto begun = Clock::now();
                form.ComboBoxPatch->selectEntry(ChangeEntries[next++ % std::size(ChangeEntries)]);
                form.ComboBoxPatchChange();
                changeTimes.push_back(millisecondsBetween(begun, Clock::now()));
            });
            QTimer::singleShot(100, &changer, qOverload<>(&QTimer::start));
        }
        const auto mark = log.mark();
        {
            const bench::Load load(options.load);
            arrivals.clear();
            arrivals.reserve(8192);
            form.ButtonRunClick();
        }
        changer.stop();
        if (log.available())
            underruns += log.underrunsSince(mark);

        // Each generation's note-ons come as one burst; the lone note-on
        // status after a program change (note 0) belongs to none.
        std::vector<std::vector<Clock::time_point>> generations;
        Clock::time_point last{};
        for (const auto& a : arrivals) {
            if ((a.message.status() & 0xF0) != 0x90 || a.message.data1() < midi::FirstNote)
                continue;
            if (generations.empty() || a.at - last > std::chrono::milliseconds(50))
                generations.emplace_back();
            generations.back().push_back(a.at);
            last = a.at;
        }
        if (generations.size() != 40)
            reportProblem("a run gave " + std::to_string(generations.size()) + " bursts of notes, not 40");
        double sum = 0;
        std::vector<double> runPeriods;
        for (std::size_t g = 0; g < generations.size(); ++g) {
            if (generations[g].size() != 47)
                reportProblem("generation " + std::to_string(g + 1) + " had "
                              + std::to_string(generations[g].size()) + " notes");
            spreads.push_back(millisecondsBetween(generations[g].front(), generations[g].back()));
            if (g > 0) {
                const double period = millisecondsBetween(generations[g - 1].front(), generations[g].front());
                periods.push_back(period);
                runPeriods.push_back(period);
                sum += period;
            }
        }
        if (runPeriods.size() > 1) {
            const double n = static_cast<double>(runPeriods.size());
            meanPeriods.push_back(sum / n);
            lateness.push_back(millisecondsBetween(generations.front().front(), generations.back().front())
                               - 200.0 * n);
            // The drift: how much the period changes from the first
            // generation to the last, by a least-squares line through them.
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (std::size_t k = 0; k < runPeriods.size(); ++k) {
                const double x = static_cast<double>(k);
                sx += x;
                sy += runPeriods[k];
                sxx += x * x;
                sxy += x * runPeriods[k];
            }
            const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
            drifts.push_back(slope * (n - 1));
        }
        app::closeProgramOutputs(*outputs);
    }
    const long peak = bench::peakResidentKilobytes();

    const Summary mean = bench::summarize(meanPeriods);
    const Summary period = bench::summarize(periods);
    const Summary drift = bench::summarize(drifts);
    const Summary late = bench::summarize(lateness);
    const Summary spread = bench::summarize(spreads);
    std::string setting = options.whole ? "whole soundfont" : "dynamic sample loading";
    if (options.programChanges)
        setting += ", a program change every 200 ms";
    setting += ", load " + std::to_string(options.load) + " busy processes";
    detail("runs: " + std::to_string(options.runs) + " (" + setting + ")");
    detail("period: mean " + format("%.2f", mean.median) + " ms (median of runs), median " + format("%.2f", period.median)
           + ", worst " + format("%.2f", period.worst) + " ms; drift (change of the period from the first to the last "
           + "generation, least squares) " + format("%+.2f", drift.median) + " ms (median of runs); the run ends "
           + format("%.1f", late.median) + " ms after 39 x 200 ms");
    detail("spread of a 47-note chord: median " + format("%.3f", spread.median) + " ms, worst "
           + format("%.3f", spread.worst) + " ms");
    detail("underruns during the runs: " + std::to_string(underruns));
    detail("resident memory before the first run " + format("%.1f", startResident / 1024.0) + " MB, peak "
           + format("%.1f", peak / 1024.0) + " MB");
    if (!changeTimes.empty()) {
        const Summary change = bench::summarize(changeTimes);
        detail("program change in the window (its handler): median " + format("%.2f", change.median) + " ms, worst "
               + format("%.2f", change.worst) + " ms, " + std::to_string(change.count) + " changes");
    }
    std::printf("RUN\tmean=%.3f\tworst=%.3f\tdrift=%.3f\tdriftworst=%.3f\tspread=%.4f\tspreadworst=%.4f\t"
                "underruns=%d\tpeakkb=%ld\n",
                mean.median, period.worst, drift.median, drift.worst, spread.median, spread.worst, underruns, peak);
    std::fflush(stdout);
    return 0;
}

// ---------------------------------------------------------------------------
// Start-up: the program's start as its entry point does it, watched from a
// parent that started it.

// Calls back once the widget's first paint has been delivered and the event
// that carried it has ended, which is when the window system has the picture.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget* widget, std::function<void()> painted) : painted_(std::move(painted))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, painted_);
        }
        return false;
    }

private:
    std::function<void()> painted_;
    bool seen_ = false;
};

void stamp(const char* what)
{
    std::printf("%s %lld\n", what, static_cast<long long>(bench::monotonicNanoseconds()));
    std::fflush(stdout);
}

int child(int argc, char** argv)
{
    int staySeconds = 0;
    bool whole = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stay") == 0 && i + 1 < argc)
            staySeconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--whole") == 0)
            whole = true;
    }
    // As the program's entry point (app/main.cpp) does, step by step; the two
    // are to be kept alike.
    setenv("JACK_NO_START_SERVER", "1", 0);
    const std::jthread fontConfiguration(app::loadFontConfiguration);
    app::Application application(argc, argv);
    stamp("APPLICATION");
    const std::jthread fonts(app::readFontList);
    app::ProgramState state;
    auto synthOptions = app::programSynthOptions();
    synthOptions.dynamicSampleLoading = !whole;
    auto outputs = app::openProgramOutputs(QString::fromUtf8(app::WindowCaption).trimmed().toStdString(),
                                           reportProblem, synthOptions);
    stamp("OUTPUTS");
    midi::MidiPort* const devices[] = {&outputs->port};
    int status = 0;
    {
        app::TForm1 form(state, devices);
        app::closeOnTerminationSignals(form);
        stamp("FORM");
        QTimer poll, restPoll;
        Clock::time_point restWait;
        double cpuStart = 0;
        Clock::time_point wallStart;
        const auto measureIdle = [&] {
            std::printf("RESTING %d\n", outputs->synth->resting() ? 1 : 0);
            cpuStart = bench::cpuSeconds();
            wallStart = Clock::now();
            QTimer::singleShot(staySeconds * 1000, [&] {
                const double wall = millisecondsBetween(wallStart, Clock::now()) / 1000.0;
                std::printf("CPU %.3f\n", 100.0 * (bench::cpuSeconds() - cpuStart) / wall);
                std::printf("HWM %ld\n", bench::peakResidentKilobytes());
                std::fflush(stdout);
                application.quit();
            });
        };
        const FirstPaint watch(&form, [&] {
            stamp("PAINTED");
            if (staySeconds <= 0) {
                application.quit();
                return;
            }
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (!outputs->synth->ready())
                    return;
                poll.stop();
                stamp("READY");
                // A moment for the audio stream and the window to settle,
                // then the window stands idle as it does for a player who
                // plays nothing: by then the silent synth rests.
                QTimer::singleShot(2000, [&] {
                    std::printf("RSS %ld\n", bench::residentKilobytes());
                    std::fflush(stdout);
                    restWait = Clock::now();
                    QObject::connect(&restPoll, &QTimer::timeout, [&] {
                        if (!outputs->synth->resting() && Clock::now() - restWait < std::chrono::seconds(10))
                            return;
                        restPoll.stop();
                        measureIdle();
                    });
                    restPoll.start(50);
                });
            });
            poll.start(5);
        });
        form.show();
        status = application.exec();
    }
    app::closeProgramOutputs(*outputs);
    return status;
}

struct Started {
    double painted = -1;
    double application = -1;
    double outputs = -1;
    double ready = -1;
    long rss = -1;
    long hwm = -1;
    double cpu = -1;
};

Started startAndWatch(const std::vector<std::string>& argv)
{
    Started s;
    bench::Child process;
    const std::int64_t begun = bench::monotonicNanoseconds();
    if (!process.start(argv, false, true))
        return s;
    std::string line;
    const auto since = [&](const std::string& text) {
        return static_cast<double>(std::atoll(text.c_str()) - begun) / 1e6;
    };
    while (process.readLine(line, 60000)) {
        if (line.rfind("PAINTED ", 0) == 0)
            s.painted = since(line.substr(8));
        else if (line.rfind("APPLICATION ", 0) == 0)
            s.application = since(line.substr(12));
        else if (line.rfind("OUTPUTS ", 0) == 0)
            s.outputs = since(line.substr(8));
        else if (line.rfind("READY ", 0) == 0)
            s.ready = since(line.substr(6));
        else if (line.rfind("RSS ", 0) == 0)
            s.rss = std::atol(line.c_str() + 4);
        else if (line.rfind("HWM ", 0) == 0)
            s.hwm = std::atol(line.c_str() + 4);
        else if (line.rfind("CPU ", 0) == 0)
            s.cpu = std::atof(line.c_str() + 4);
    }
    process.wait();
    return s;
}

int startup(int rounds)
{
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string bare = (self.parent_path() / "bare_window").string();
    std::vector<double> program, baseline, outputsOpen, applicationMade;
    for (int i = 0; i < rounds; ++i) {
        // Each round starts both, in turns, so that neither always comes
        // second to a warm cache.
        for (int k = 0; k < 2; ++k) {
            const bool programFirst = i % 2 == 0;
            if ((k == 0) == programFirst) {
                const Started s = startAndWatch({self.string(), "child"});
                if (s.painted > 0)
                    program.push_back(s.painted);
                if (s.outputs > 0)
                    outputsOpen.push_back(s.outputs);
                if (s.application > 0)
                    applicationMade.push_back(s.application);
            } else {
                const Started s = startAndWatch({bare});
                if (s.painted > 0)
                    baseline.push_back(s.painted);
            }
        }
    }
    const Summary p = bench::summarize(program);
    const Summary b = bench::summarize(baseline);
    const Summary o = bench::summarize(outputsOpen);
    const Summary a = bench::summarize(applicationMade);
    detail("start -> painted: program median " + format("%.1f", p.median) + " ms, worst " + format("%.1f", p.worst)
           + " ms; bare Qt window median " + format("%.1f", b.median) + " ms, worst " + format("%.1f", b.worst)
           + " ms; in the program (medians) the application object is made at " + format("%.1f", a.median)
           + " ms and the outputs are open at " + format("%.1f", o.median) + " ms");
    row("Start to window shown and painted", "<= 1.5 x bare Qt window", format("%.1f ms", p.median),
        format("%.1f ms", p.worst), format("%.1f ms (bare Qt window)", b.median), ratioText(p.median, b.median),
        std::to_string(rounds) + " starts each, under Xvfb");

    // Memory after start and idle CPU, with dynamic sample loading and with
    // the soundfont loaded whole.
    constexpr int IdleSeconds = 10;
    std::vector<double> rss, rssWhole, cpu, ready;
    for (int i = 0; i < 3; ++i) {
        const Started s = startAndWatch({self.string(), "child", "--stay", std::to_string(IdleSeconds)});
        if (s.rss > 0)
            rss.push_back(static_cast<double>(s.rss) / 1024.0);
        if (s.cpu >= 0)
            cpu.push_back(s.cpu);
        if (s.ready > 0)
            ready.push_back(s.ready);
        const Started w = startAndWatch({self.string(), "child", "--stay", "1", "--whole"});
        if (w.rss > 0)
            rssWhole.push_back(static_cast<double>(w.rss) / 1024.0);
    }
    const Summary r = bench::summarize(rss);
    const Summary rw = bench::summarize(rssWhole);
    const Summary c = bench::summarize(cpu);
    const Summary rd = bench::summarize(ready);
    detail("soundfont ready at " + format("%.1f", rd.median) + " ms after start (median), the window painted before");
    row("Resident memory after start", "<= 80 MB", format("%.1f MB", r.median), format("%.1f MB", r.worst),
        format("%.1f MB (soundfont loaded whole)", rw.median), ratioText(r.median, rw.median),
        "2 s after the soundfont is in");
    row("CPU while idle with the window open", "<= 2 % of one core", format("%.2f %%", c.median),
        format("%.2f %%", c.worst), "-", "-",
        std::to_string(IdleSeconds) + " s idle, the synth resting; the program's process only");
    return 0;
}

// ---------------------------------------------------------------------------
// The synth's gain: how loud a single key is, and the peaks of a chord of all
// 47 notes on every program of the list, before and after the limiter,
// rendered offline.

// The peak of a buffer pair, and how far the limiter had to turn it down.
struct Limited {
    float raw = 0;
    float limited = 0;
    double deepest = 1.0; // the lowest gain the limiter applied
};

Limited limitedPeak(std::vector<float> left, std::vector<float> right, double sampleRate)
{
    Limited out;
    for (std::size_t i = 0; i < left.size(); ++i)
        out.raw = std::max({out.raw, std::abs(left[i]), std::abs(right[i])});
    midi::OutputLimiter limiter(sampleRate);
    constexpr int Block = 120; // a quarter of the PulseAudio buffer
    for (std::size_t done = 0; done < left.size(); done += Block) {
        const int frames = static_cast<int>(std::min<std::size_t>(Block, left.size() - done));
        limiter.process(left.data() + done, right.data() + done, frames, 1);
        out.deepest = std::min(out.deepest, limiter.gain());
    }
    for (std::size_t i = 0; i < left.size(); ++i)
        out.limited = std::max({out.limited, std::abs(left[i]), std::abs(right[i])});
    return out;
}

double dbfs(double value) { return 20.0 * std::log10(std::max(value, 1e-12)); }

int gain()
{
    struct Synth {
        midi::MidiPort port;
        midi::MidiState state;
        midi::FluidSynthOutput* synth = nullptr;
    };
    // The synth as the program makes it, with its limiter off so that its own
    // peaks can be seen; the limiter is then run here on what it rendered,
    // as the synth runs it.
    const auto make = [](Synth& s, double gain) {
        auto options = app::programSynthOptions();
        options.loadInBackground = false;
        options.startAudio = false;
        options.limitOutput = false;
        if (gain > 0)
            options.gain = gain;
        auto output = midi::FluidSynthOutput::create(options);
        s.synth = output.get();
        if (!s.synth->hasSoundFont()) {
            reportProblem(s.synth->problem());
            return false;
        }
        s.port.addOutput(std::move(output));
        midi::MidiPort* const devices[] = {&s.port};
        midi::FormCreate(s.state, devices);
        return true;
    };
    const double sampleRate = app::programSynthOptions().sampleRate;
    constexpr int Frames = 48000 * 3 / 2;
    std::vector<float> left(Frames), right(Frames);
    const auto play = [&](Synth& s, std::initializer_list<int> notes, int frames) {
        for (const int note : notes) {
            s.state.MidiMessage.Status = 0x90;
            s.state.MidiMessage.Data1 = static_cast<std::uint8_t>(note);
            midi::SendShortMessage(s.state, s.state.MidiMessage.packed());
        }
        left.assign(static_cast<std::size_t>(frames), 0.0f);
        right.assign(static_cast<std::size_t>(frames), 0.0f);
        s.synth->render(left.data(), right.data(), frames);
        // All sound off, then the effects' tail dies away.
        std::vector<float> tailLeft(Frames / 3), tailRight(Frames / 3);
        s.synth->send(midi::makeMessage(0xB0, 120, 0));
        s.synth->render(tailLeft.data(), tailRight.data(), Frames / 3);
    };

    // A single key, the first thing a player hears: key 60 on the piano at
    // the window's start loudness, with the program's gain and with
    // FluidSynth's default gain.
    Synth program, defaults;
    if (!make(program, 0) || !make(defaults, 0.2))
        return 1;
    midi::ComboBoxPatchChange(program.state, 0);
    midi::ComboBoxPatchChange(defaults.state, 0);
    play(program, {60}, Frames / 3);
    const float keyPeak = limitedPeak(left, right, sampleRate).limited;
    play(defaults, {60}, Frames / 3);
    const float defaultPeak = limitedPeak(left, right, sampleRate).raw;
    detail("key 60 at loudness 50 (piano): peak " + format("%.1f", dbfs(keyPeak)) + " dBFS with the program's gain "
           + format("%.3f", program.synth->gain()) + ", " + format("%.1f", dbfs(defaultPeak))
           + " dBFS with FluidSynth's default gain 0.2");
    row("Peak of key 60 at loudness 50 (piano)", "clearly heard", format("%.1f dBFS", dbfs(keyPeak)),
        format("%.1f dBFS", dbfs(keyPeak)), format("%.1f dBFS (FluidSynth's default gain)", dbfs(defaultPeak)),
        format("%+.1f dB", dbfs(keyPeak) - dbfs(defaultPeak)), "offline");

    // Every program's full chord at the start loudness and at 100.
    std::vector<int> all;
    for (int note = midi::FirstNote; note <= midi::LastNote; ++note)
        all.push_back(note);
    for (const int loudness : {50, 100}) {
        midi::TrackBarLoudnessChange(program.state, loudness);
        struct Peak {
            Limited peak;
            int entry;
        };
        std::vector<Peak> peaks;
        for (int entry = 0; entry < midi::InstrumentCount; ++entry) {
            midi::ComboBoxPatchChange(program.state, entry);
            for (const int note : all) {
                program.state.MidiMessage.Status = 0x90;
                program.state.MidiMessage.Data1 = static_cast<std::uint8_t>(note);
                midi::SendShortMessage(program.state, program.state.MidiMessage.packed());
            }
            play(program, {}, Frames);
            peaks.push_back({limitedPeak(left, right, sampleRate), entry});
        }
        std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.peak.raw > b.peak.raw; });
        std::string loudest;
        for (std::size_t i = 0; i < 3; ++i)
            loudest += std::string(i ? ", " : "")
                + std::string(midi::InstrumentNames[static_cast<std::size_t>(peaks[i].entry)])
                + format(" %.2f", peaks[i].peak.raw);
        std::vector<double> raw, limited;
        int turnedDown = 0;
        double deepest = 1.0;
        for (const auto& p : peaks) {
            raw.push_back(p.peak.raw);
            limited.push_back(p.peak.limited);
            turnedDown += p.peak.deepest < 1.0 ? 1 : 0;
            deepest = std::min(deepest, p.peak.deepest);
        }
        const Summary r = bench::summarize(raw);
        const Summary l = bench::summarize(limited);
        detail("47-note chord at loudness " + std::to_string(loudness) + ": loudest before the limiter " + loudest
               + "; the limiter turned " + std::to_string(turnedDown) + " of " + std::to_string(peaks.size())
               + " programs down, by at most " + format("%.1f", -dbfs(deepest)) + " dB");
        row("Peak of a 47-note chord at loudness " + std::to_string(loudness) + " (all 104 programs)",
            "< 1.0 (no clipping)", format("%.3f", l.median), format("%.3f", l.worst),
            format("%.3f", r.median) + " before the limiter (worst " + format("%.2f", r.worst) + ")", "-",
            std::to_string(turnedDown) + " programs turned down, at most " + format("%.1f dB", -dbfs(deepest)));
    }
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: zandrel_bench buffer|onset|run|startup|child|gain [options]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string mode = argv[1];
    const auto count = [&](int fallback) { return argc > 2 ? std::max(1, std::atoi(argv[2])) : fallback; };
    setenv("JACK_NO_START_SERVER", "1", 0);
    if (mode == "buffer")
        return buffer(count(3));
    if (mode == "onset")
        return onset(argc, argv, count(60));
    if (mode == "run") {
        RunOptions options;
        for (int i = 2; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--runs" && i + 1 < argc)
                options.runs = std::max(1, std::atoi(argv[++i]));
            else if (a == "--load" && i + 1 < argc)
                options.load = std::max(0, std::atoi(argv[++i]));
            else if (a == "--program-changes")
                options.programChanges = true;
            else if (a == "--whole")
                options.whole = true;
        }
        return run(argc, argv, options);
    }
    if (mode == "startup")
        return startup(count(15));
    if (mode == "child")
        return child(argc, argv);
    if (mode == "gain")
        return gain();
    return usage();
}
