// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// A run saved as sound: how fast a 40-generation run is rendered and written
// (beside playing it live, and beside the fluidsynth command line rendering
// its MIDI file), how much memory a save leaves behind, and how the live run
// keeps its pace and its stream while saves are made beside it (beside the
// same run with none).
//
//   audio_save_bench [rounds]     (default 5)
//   audio_save_bench render ROUNDS [--load N]
//
// The second measures only the 47-note run's render speed, ROUNDS times,
// with N busy processes beside it: the render alone on the bench's thread,
// and the whole save as FLAC on the save worker. It prints one SAVE line
// for bench/run.sh, which runs it beside the engine as it was.
//
// It starts its own PulseAudio server (a null sink, its log at debug level,
// where every underrun is logged) and X server (Xvfb), as bench/run.sh does,
// and ends them when it ends.

#include "bench/measure.h"
#include "bench/report.h"

#include "app/application.h"
#include "app/audiosaving.h"
#include "app/completingcombobox.h"
#include "app/outputs.h"
#include "app/programstate.h"
#include "app/unit1.h"
#include "midi/port.h"
#include "recording/midifile.h"
#include "recording/runaudio.h"
#include "synth/fluidsynthoutput.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::detail;
using bench::format;
using bench::millisecondsBetween;
using bench::row;

// A private PulseAudio server with one null sink and a private X server, in
// a folder of their own, for this process and its children only.
class Servers {
public:
    bool start()
    {
        char name[] = "/tmp/zandrel-audio-bench.XXXXXX";
        if (!mkdtemp(name))
            return false;
        folder_ = name;
        const std::string runtime = folder_ + "/runtime";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + folder_ + "/native").c_str(), 1);
        setenv("ZANDREL_BENCH_PULSE_LOG", (folder_ + "/pulse.log").c_str(), 1);
        // No PipeWire server, not even a machine-wide one.
        setenv("PIPEWIRE_REMOTE", (runtime + "/pipewire-0").c_str(), 1);
        unsetenv("PIPEWIRE_RUNTIME_DIR");
        if (!pulse_.start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                           "--disallow-exit", "--log-level=debug", "--log-target=file:" + folder_ + "/pulse.log", "-L",
                           "module-null-sink sink_name=bench", "-L",
                           "module-native-protocol-unix socket=" + folder_ + "/native"},
                          false, false))
            return false;
        bool answered = false;
        for (int i = 0; i < 100 && !answered; ++i) {
            bench::Child info;
            answered = info.start({"pactl", "info"}, false, true) && info.wait() == 0;
            if (!answered)
                bench::sleepMilliseconds(100);
        }
        if (!answered
            || !xvfb_.start({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, false,
                            true))
            return false;
        std::string display;
        if (!xvfb_.readLine(display, 15000))
            return false;
        setenv("DISPLAY", (":" + display).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        return true;
    }
    ~Servers()
    {
        xvfb_.stop();
        pulse_.stop();
        if (!folder_.empty()) {
            std::error_code ignored; // a folder in /tmp left behind is no harm
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    Servers() = default;
    Servers(const Servers&) = delete;
    Servers& operator=(const Servers&) = delete;

private:
    std::string folder_;
    bench::Child pulse_;
    bench::Child xvfb_;
};

// The C library's heap in use: the blocks handed out and the large blocks it
// maps one by one, in kB.
long heapKilobytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

struct RunFigures {
    double worstLate = 0; // the latest generation against its due time, ms
    double worstPeriod = 0; // the period furthest from 200 ms, ms
    int generations = 0;
    int underruns = 0;
    int saves = 0; // saves that ended during the run
    std::vector<Clock::time_point> starts; // each generation's first note-on
};

// One run of 40 generations in the window, timed at the end of the port;
// during makes whatever goes on beside it start as the run starts.
RunFigures runOnce(app::TForm1& form, std::vector<bench::TimingOutput::Arrival>& arrivals,
                   synth::FluidSynthOutput& synth, const bench::ServerLog& log, const std::function<void()>& during)
{
    RunFigures out;
    arrivals.clear();
    const auto mark = log.mark();
    const int streamUnderruns = synth.underruns();
    if (during)
        QTimer::singleShot(0, during);
    form.ButtonRunClick();
    // The stream's last blocks of the run are logged a moment later.
    QTest::qWait(300);
    // The server logs what the stream counts itself; where there is no log,
    // the stream's own count.
    out.underruns = log.available() ? log.underrunsSince(mark) : synth.underruns() - streamUnderruns;

    std::vector<Clock::time_point> starts;
    Clock::time_point last{};
    for (const auto& a : arrivals) {
        if ((a.message.status() & 0xF0) != 0x90 || a.message.data1() < midi::FirstNote)
            continue;
        if (starts.empty() || a.at - last > std::chrono::milliseconds(50))
            starts.push_back(a.at);
        last = a.at;
    }
    out.generations = static_cast<int>(starts.size());
    out.starts = starts;
    for (std::size_t g = 0; g < starts.size(); ++g) {
        const double late = millisecondsBetween(starts.front(), starts[g]) - 200.0 * static_cast<double>(g);
        out.worstLate = std::max(out.worstLate, std::abs(late));
        if (g > 0)
            out.worstPeriod
                = std::max(out.worstPeriod, std::abs(millisecondsBetween(starts[g - 1], starts[g]) - 200.0));
    }
    return out;
}

// The whole save as the user waits for it: from the name chosen to the end
// of the save, as the window learns of it.
std::optional<double> timeSave(app::AudioSaving& saving, const std::shared_ptr<const recording::Take>& take,
                               const QString& path)
{
    QSignalSpy ended(&saving, &app::AudioSaving::finished);
    const auto begun = Clock::now();
    saving.save(take, path);
    if (!ended.wait(60000) || !ended.front().front().toBool())
        return std::nullopt;
    return millisecondsBetween(begun, Clock::now());
}

// The render alone, on this thread, as the save's worker renders it: its
// time goes into times, its length into frames.
void timeRender(const recording::Take& take, std::vector<double>& times, std::int64_t& frames)
{
    std::string problem;
    const auto begun = Clock::now();
    const auto rendered = recording::renderWholeTake(take, app::programSynthOptions(), problem);
    times.push_back(millisecondsBetween(begun, Clock::now()));
    if (!rendered)
        bench::reportProblem("the render failed: " + problem);
    else
        frames = rendered->frames();
}

// The program as a player has it, its window shown, with the run's timing
// taken at the end of its port.
struct Program {
    std::vector<bench::TimingOutput::Arrival> arrivals;
    app::ProgramState state;
    std::unique_ptr<app::ProgramOutputs> outputs;
    std::unique_ptr<app::TForm1> form;
};

// A rule and interval of the window, and what it makes of a run.
struct Setting {
    const char* name;
    int interval;
};

// The setting's run of 40 generations, heard live: the take every save
// renders. Null, and said, when the run went wrong.
std::shared_ptr<const recording::Take> playTake(Program& p, const Setting& setting, const bench::ServerLog& log)
{
    // "any neighbors": every cell lives, so the interval alone sets how many
    // of the 47 notes each generation's chord holds.
    p.form->ComboBoxNeighbors->selectEntry(14);
    p.form->ComboBoxNeighborsChange();
    p.form->TrackBarInterval->setValue(setting.interval);
    QTest::qWait(500);
    const RunFigures first = runOnce(*p.form, p.arrivals, *p.outputs->synth, log, nullptr);
    if (!p.state.recording.lastRun() || first.generations != 40) {
        bench::reportProblem("the first run gave " + std::to_string(first.generations) + " generations, not 40");
        return nullptr;
    }
    return std::make_shared<const recording::Take>(*p.state.recording.lastRun());
}

// Every figure of one setting, each beside its baseline, rounds times.
void measure(Program& p, const Setting& setting, app::AudioSaving& saving, const bench::ServerLog& log,
             const QString& folder, int rounds)
{
    const std::string label = std::string(" (") + setting.name + ")";
    const auto take = playTake(p, setting, log);
    if (!take)
        return;
    const double liveMs = 200.0 * static_cast<double>(take->generationSteps);
    std::string problem;
    // The MIDI file of the same run, for the fluidsynth command line.
    const std::string midiPath = (folder + QStringLiteral("/run.mid")).toStdString();
    if (const auto bytes = recording::midiFileBytes(*take, problem)) {
        // The file's bytes are octets; a stream writes chars.
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
        const auto* chars = reinterpret_cast<const char*>(bytes->data());
        std::ofstream(midiPath, std::ios::binary).write(chars, static_cast<std::streamsize>(bytes->size()));
    }

    // Memory before any save of the setting, with the allocator's free
    // blocks given back as after a save.
    QTest::qWait(500);
    [[maybe_unused]] const int trimmed = malloc_trim(0);
    const long residentBefore = bench::residentKilobytes();
    const long heapBefore = heapKilobytes();

    std::vector<double> renderMs, flacMs, wavMs, oggMs, cliMs, residentAfter, heapAfter;
    std::vector<RunFigures> quiet, busy;
    std::int64_t frames = 0;
    for (int r = 0; r < rounds; ++r) {
        // The render alone, on this thread; its sound goes before memory is
        // looked at.
        timeRender(*take, renderMs, frames);
        // The whole save in each format.
        const struct {
            const char* name;
            std::vector<double>& times;
        } formats[] = {{"run.flac", flacMs}, {"run.wav", wavMs}, {"run.ogg", oggMs}};
        for (const auto& f : formats) {
            const auto ms = timeSave(saving, take, folder + QLatin1Char('/') + QString::fromUtf8(f.name));
            if (!ms)
                bench::reportProblem(std::string("the save of ") + f.name + " failed");
            else
                f.times.push_back(*ms);
        }
        QTest::qWait(200);
        residentAfter.push_back(static_cast<double>(bench::residentKilobytes()));
        heapAfter.push_back(static_cast<double>(heapKilobytes()));
        // The fluidsynth command line rendering the run's MIDI file.
        bench::Child cli;
        const auto cliBegun = Clock::now();
        const std::string wav = (folder + QStringLiteral("/cli.wav")).toStdString();
        if (cli.start({"fluidsynth", "-ni", "-q", "-F", wav, "-r", "48000", bench::soundFont().string(), midiPath},
                      false, false)
            && cli.wait() == 0)
            cliMs.push_back(millisecondsBetween(cliBegun, Clock::now()));

        // The live run alone, then with saves made one after another beside
        // it from its first generation to its last.
        quiet.push_back(runOnce(*p.form, p.arrivals, *p.outputs->synth, log, nullptr));
        int made = 0;
        bool running = true;
        const QString path = folder + QStringLiteral("/beside.flac");
        const auto again = [&] {
            if (running)
                saving.save(take, path);
        };
        const QMetaObject::Connection next = QObject::connect(&saving, &app::AudioSaving::finished, [&](bool saved) {
            made += saved ? 1 : 0;
            QTimer::singleShot(0, again);
        });
        std::vector<std::pair<Clock::time_point, bool>> busyTimes;
        const QMetaObject::Connection noted = QObject::connect(
            &saving, &app::AudioSaving::busyChanged, [&](bool b) { busyTimes.emplace_back(Clock::now(), b); });
        RunFigures withSaves = runOnce(*p.form, p.arrivals, *p.outputs->synth, log, again);
        running = false;
        QObject::disconnect(next);
        QObject::disconnect(noted);
        if (saving.busy())
            QSignalSpy(&saving, &app::AudioSaving::finished).wait(60000);
        withSaves.saves = made;
        if (std::getenv("ZANDREL_BENCH_VERBOSE") && !withSaves.starts.empty()) {
            const auto t0 = withSaves.starts.front();
            std::string line = "saves begun (+) and ended (-), ms from the first generation:";
            for (const auto& [t, b] : busyTimes)
                line += format(b ? " +%.0f" : " -%.0f", millisecondsBetween(t0, t));
            detail(line);
            line = "each generation against its due time, ms:";
            for (std::size_t g = 0; g < withSaves.starts.size(); ++g)
                line += format(" %.1f", millisecondsBetween(t0, withSaves.starts[g]) - 200.0 * static_cast<double>(g));
            detail(line);
        }
        busy.push_back(withSaves);
    }

    const auto seconds = static_cast<double>(frames) / recording::AudioSampleRate;
    const bench::Summary render = bench::summarize(renderMs);
    const bench::Summary cli = bench::summarize(cliMs);
    detail(std::string(setting.name) + ": " + std::to_string(take->generationSteps) + " generations, "
           + format("%.2f", seconds) + " s of sound with its tail; " + std::to_string(rounds) + " rounds");
    row("Render of a 40-generation run" + label, "<= 1 s, >= 10x real time", format("%.0f ms", render.median),
        format("%.0f ms", render.worst), format("%.0f ms (playing it live)", liveMs),
        format("%.1fx", liveMs / render.median), "the offline synth alone, on the bench's thread");
    const struct {
        const char* name;
        const std::vector<double>& times;
    } saves[] = {{"FLAC", flacMs}, {"WAV", wavMs}, {"Ogg Vorbis", oggMs}};
    for (const auto& f : saves) {
        const bench::Summary s = bench::summarize(f.times);
        row(std::string("Save as ") + f.name + ", render to file" + label, "<= 1 s", format("%.0f ms", s.median),
            format("%.0f ms", s.worst), format("%.0f ms (fluidsynth -F of its MIDI file)", cli.median),
            bench::ratioText(s.median, cli.median),
            format("%.1fx real time; on the worker, timed by the window", liveMs / s.median));
    }
    const bench::Summary resident = bench::summarize(residentAfter);
    const bench::Summary heap = bench::summarize(heapAfter);
    row("Resident memory after each round of saves" + label, "back to its level",
        format("%.1f MB", resident.median / 1024), format("%.1f MB", resident.worst / 1024),
        format("%.1f MB before the first", static_cast<double>(residentBefore) / 1024),
        format("%+.1f MB", (resident.worst - static_cast<double>(residentBefore)) / 1024), "VmRSS");
    row("Heap in use after each round of saves" + label, "back to its level", format("%.2f MB", heap.median / 1024),
        format("%.2f MB", heap.worst / 1024),
        format("%.2f MB before the first", static_cast<double>(heapBefore) / 1024),
        format("%+.2f MB", (heap.worst - static_cast<double>(heapBefore)) / 1024), "mallinfo2");

    const auto worstOf = [](const std::vector<RunFigures>& runs, const auto& field) {
        double worst = 0;
        for (const auto& r : runs)
            worst = std::max(worst, static_cast<double>(field(r)));
        return worst;
    };
    const auto sumOf = [](const std::vector<RunFigures>& runs, const auto& field) {
        int sum = 0;
        for (const auto& r : runs)
            sum += field(r);
        return sum;
    };
    const auto late = [](const RunFigures& r) {
        return r.worstLate;
    };
    const auto period = [](const RunFigures& r) {
        return r.worstPeriod;
    };
    const auto underruns = [](const RunFigures& r) {
        return r.underruns;
    };
    const auto made = [](const RunFigures& r) {
        return r.saves;
    };
    const auto generations = [](const RunFigures& r) {
        return r.generations;
    };
    row("Generation against its due time, saves beside the run" + label, "<= 5 ms",
        format("%.2f ms", worstOf(busy, period)), format("%.2f ms", worstOf(busy, late)),
        format("%.2f ms (no save)", worstOf(quiet, late)), bench::ratioText(worstOf(busy, late), worstOf(quiet, late)),
        "median column: worst period off 200 ms; " + std::to_string(sumOf(busy, made)) + " saves during "
            + std::to_string(rounds) + " runs");
    row("Underruns during a run with saves beside it" + label, "0", std::to_string(sumOf(busy, underruns)),
        std::to_string(sumOf(busy, underruns)), std::to_string(sumOf(quiet, underruns)) + " (no save)", "-",
        "the server's log");
    detail("generations per run: " + format("%.0f", worstOf(quiet, generations)) + " without saves, "
           + format("%.0f", worstOf(busy, generations)) + " with");
}

// The 47-note run's render alone and its save as FLAC, rounds times each,
// with busy processes beside them.
void measureRender(Program& p, app::AudioSaving& saving, const bench::ServerLog& log, const QString& folder, int rounds,
                   int busy)
{
    const auto take = playTake(p, Setting{"47-note chords", 1}, log);
    if (!take)
        return;
    std::vector<double> renderMs, saveMs;
    std::int64_t frames = 0;
    const bench::Load load(busy);
    for (int r = 0; r < rounds; ++r) {
        timeRender(*take, renderMs, frames);
        if (const auto ms = timeSave(saving, take, folder + QStringLiteral("/render.flac")))
            saveMs.push_back(*ms);
        else
            bench::reportProblem("the save of render.flac failed");
    }
    const auto list = [](const std::vector<double>& values) {
        std::string out;
        for (const double v : values)
            out += format(out.empty() ? "%.0f" : ",%.0f", v);
        return out;
    };
    std::printf("SAVE\tload=%d\tlive=%.0f\tseconds=%.3f\trender=%s\tsave=%s\n", load.processes(),
                200.0 * static_cast<double>(take->generationSteps),
                static_cast<double>(frames) / recording::AudioSampleRate, list(renderMs).c_str(), list(saveMs).c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const bool renderOnly = argc > 1 && std::string(argv[1]) == "render";
    const int first = renderOnly ? 2 : 1;
    const int rounds = argc > first ? std::max(1, std::atoi(argv[first])) : 5;
    int busy = 0;
    for (int i = first + 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--load")
            busy = std::max(0, std::atoi(argv[i + 1]));
    setenv("JACK_NO_START_SERVER", "1", 0);
    Servers servers;
    if (!servers.start()) {
        std::fprintf(stderr, "audio_save_bench: the private PulseAudio and X servers did not start\n");
        return 1;
    }
    QApplication application(argc, argv);
    const bench::ServerLog log;
    const QTemporaryDir folder;

    Program p;
    p.arrivals.reserve(8192);
    p.outputs = app::openProgramOutputs(bench::PortName, bench::reportProblem);
    p.outputs->waitUntilOpen();
    p.outputs->port.addOutput(std::make_unique<bench::TimingOutput>(p.arrivals));
    app::recordRuns(p.outputs->port, p.state.recording);
    midi::MidiPort* const devices[] = {&p.outputs->port};
    p.form = std::make_unique<app::TForm1>(p.state, devices);
    p.form->setVoiceSource(app::voicesOf(p.outputs->synth));
    p.form->show();
    if (!QTest::qWaitForWindowExposed(p.form.get()))
        bench::reportProblem("the window was not shown");
    app::AudioSaving saving(
        *p.form, QStringLiteral("Save Run as Audio File"), app::programSynthOptions,
        [](const QString& what, const QString& path, const QString& problem) {
            bench::reportProblem((what + QLatin1Char(' ') + path + QStringLiteral(": ") + problem).toStdString());
        },
        nullptr);
    if (renderOnly) {
        measureRender(p, saving, log, folder.path(), rounds, busy);
    } else {
        // The window's own interval (10-note chords), then every note.
        for (const Setting& setting : {Setting{"10-note chords", 5}, Setting{"47-note chords", 1}})
            measure(p, setting, saving, log, folder.path(), rounds);
    }
    p.form->close();
    app::closeProgramOutputs(*p.outputs);
    return 0;
}
