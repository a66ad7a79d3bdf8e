// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// An hour at the instrument: runs back to back on the real window and synth,
// with the instrument, the rule and the interval changed every few runs and a
// key clicked every second; memory, the timing of every generation and the
// underruns are written out for bench/soak_plot.py to draw.

#include "bench/groups.h"
#include "bench/measure.h"
#include "bench/report.h"

#include "app/completingcombobox.h"
#include "app/outputs.h"
#include "app/programstate.h"
#include "app/unit1.h"
#include "automaton/rules.h"
#include "keyboard/geometry.h"
#include "keyboard/picture.h"
#include "midi/port.h"
#include "synth/fluidsynthoutput.h"

#include <QApplication>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

namespace {

// The instruments of the soak, entries of the list: piano, organ, guitar,
// strings, brass, saw lead, choir, drawbar organ.
constexpr int SoakEntries[] = {0, 19, 30, 48, 61, 81, 52, 16};
constexpr int RunsPerInstrument = 3;
constexpr int RunsPerRule = 2;
constexpr int RunsPerInterval = 5;
constexpr double Period = 200.0;
constexpr double Tolerance = 5.0;

} // namespace

int soak(int argc, char** argv, double minutes, const std::filesystem::path& out)
{
    QApplication application(argc, argv);
    const bench::ServerLog log;
    std::filesystem::create_directories(out);
    std::ofstream generationsFile(out / "generations.csv");
    std::ofstream memoryFile(out / "memory.csv");
    std::ofstream underrunsFile(out / "underruns.csv");
    generationsFile << "seconds,generation,lateness_ms\n";
    memoryFile << "seconds,rss_mb\n";
    underrunsFile << "minute,underruns\n";

    ShownProgram program;
    app::TForm1& form = program.form();
    app::ProgramOutputs* const outputs = &program.outputs();
    QTest::qWait(500);

    const auto begun = Clock::now();
    const auto seconds = [&] {
        return millisecondsBetween(begun, Clock::now()) / 1000.0;
    };
    const long startResident = bench::residentKilobytes();

    // Each generation begins by showing its number; the first comes as the
    // run begins (with generation 0, the run's start), and every other one a
    // period after the one before.
    Clock::time_point runBegun;
    std::vector<double> lateness;
    QObject::connect(form.EditGeneration, &QLineEdit::textChanged, [&](const QString& text) {
        const auto now = Clock::now();
        const int generation = text.toInt();
        if (generation == 0) {
            runBegun = now;
            return;
        }
        const double late = millisecondsBetween(runBegun, now) - Period * (generation - 1);
        lateness.push_back(late);
        generationsFile << format("%.3f", seconds()) << ',' << generation << ',' << format("%.3f", late) << '\n';
    });

    // Memory every five seconds.
    std::vector<std::pair<double, double>> memory;
    QTimer memoryTimer;
    QObject::connect(&memoryTimer, &QTimer::timeout, [&] {
        const double megabytes = static_cast<double>(bench::residentKilobytes()) / 1024.0;
        memory.emplace_back(seconds(), megabytes);
        memoryFile << format("%.1f", seconds()) << ',' << format("%.2f", megabytes) << '\n';
    });
    memoryTimer.start(5000);

    // A key clicked every second, across the keyboard.
    QTimer keyTimer;
    QWindow* window = form.windowHandle();
    int clicked = 0;
    QObject::connect(&keyTimer, &QTimer::timeout, [&] {
        const QPoint at = form.ImageKeyboard->mapTo(&form, keyMiddle(keyboard::WhiteKeyNotes[clicked++ % 28]));
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    });
    keyTimer.start(1000);

    // The underruns the server logged, minute by minute.
    std::vector<int> underruns;
    auto minuteMark = log.mark();
    QTimer underrunTimer;
    QObject::connect(&underrunTimer, &QTimer::timeout, [&] {
        const int count = log.available() ? log.underrunsSince(minuteMark) : 0;
        minuteMark = log.mark();
        underrunsFile << underruns.size() + 1 << ',' << count << '\n';
        underruns.push_back(count);
    });
    underrunTimer.start(60000);

    std::vector<double> changeTimes;
    double everyInstrumentUsed = -1;
    int runs = 0;
    while (seconds() < minutes * 60.0) {
        if (runs % RunsPerInstrument == 0) {
            const int entry = SoakEntries[static_cast<std::size_t>(runs / RunsPerInstrument) % std::size(SoakEntries)];
            const auto changeBegun = Clock::now();
            form.ComboBoxPatch->selectEntry(entry);
            form.ComboBoxPatchChange();
            changeTimes.push_back(millisecondsBetween(changeBegun, Clock::now()));
        }
        if (runs % RunsPerRule == 0) {
            form.ComboBoxNeighbors->selectEntry((runs / RunsPerRule) % automaton::RuleCount);
            form.ComboBoxNeighborsChange();
        }
        if (runs % RunsPerInterval == 0)
            form.TrackBarInterval->setValue(1 + (runs / RunsPerInterval) % 10);
        form.ButtonRunClick();
        ++runs;
        if (everyInstrumentUsed < 0 && runs == RunsPerInstrument * (static_cast<int>(std::size(SoakEntries)) - 1) + 1)
            everyInstrumentUsed = seconds();
    }
    keyTimer.stop();
    memoryTimer.stop();
    underrunTimer.stop();
    const int lastUnderruns = log.available() ? log.underrunsSince(minuteMark) : 0;

    // The final Quiet: after it nothing sounds, and the synth comes to rest
    // once its output has stayed silent for its rest time.
    form.ButtonQuietClick();
    outputs->synth->waitForPrograms();
    const auto quieted = Clock::now();
    while (!outputs->synth->resting() && millisecondsBetween(quieted, Clock::now()) < 10000)
        QTest::qWait(100);
    const bool silent = outputs->synth->resting();
    const double restAfter = millisecondsBetween(quieted, Clock::now()) / 1000.0;

    // The piano alone again: what the other instruments held is let go of.
    form.ComboBoxPatch->selectEntry(0);
    form.ComboBoxPatchChange();
    outputs->synth->waitForPrograms();
    QTest::qWait(2000);
    const double pianoAgain = static_cast<double>(bench::residentKilobytes()) / 1024.0;

    // Memory from the first sample after every instrument has been used once.
    double level = -1, highest = 0, lowest = 1e9;
    for (const auto& [at, megabytes] : memory) {
        if (everyInstrumentUsed < 0 || at < everyInstrumentUsed)
            continue;
        if (level < 0)
            level = megabytes;
        highest = std::max(highest, megabytes);
        lowest = std::min(lowest, megabytes);
    }
    std::vector<double> magnitudes;
    magnitudes.reserve(lateness.size());
    for (double late : lateness)
        magnitudes.push_back(std::abs(late));
    const Summary timing = bench::summarize(magnitudes);
    const auto outside = std::count_if(magnitudes.begin(), magnitudes.end(), [](double m) { return m > Tolerance; });
    int totalUnderruns = lastUnderruns, worstMinute = lastUnderruns;
    for (int count : underruns) {
        totalUnderruns += count;
        worstMinute = std::max(worstMinute, count);
    }
    const Summary change = bench::summarize(changeTimes);

    detail(format("%.0f", minutes) + " min: " + std::to_string(runs) + " runs, " + std::to_string(lateness.size())
           + " generations, " + std::to_string(clicked) + " keys clicked, " + std::to_string(changeTimes.size())
           + " program changes over " + std::to_string(std::size(SoakEntries)) + " instruments");
    detail("resident memory: " + format("%.1f", static_cast<double>(startResident) / 1024.0) + " MB at the start; "
           + (level < 0 ? std::string("the soak ended before every instrument was used")
                        : format("%.1f", level) + " MB once every instrument was used (at "
                      + format("%.0f", everyInstrumentUsed) + " s), then between " + format("%.1f", lowest) + " and "
                      + format("%.1f", highest) + " MB")
           + "; " + format("%.1f", pianoAgain) + " MB with the piano alone again after the soak");
    detail("generations: |lateness| median " + format("%.2f", timing.median) + " ms, p95 " + format("%.2f", timing.p95)
           + " ms, worst " + format("%.2f", timing.worst) + " ms; " + std::to_string(outside) + " beyond "
           + format("%.0f", Tolerance) + " ms");
    detail("underruns: " + std::to_string(totalUnderruns) + " in all, at most " + std::to_string(worstMinute)
           + " in one minute");
    detail("program change in the window: median " + format("%.3f", change.median) + " ms, worst "
           + format("%.3f", change.worst) + " ms");
    detail(std::string("after the final Quiet: ") + (silent ? "silent, the synth at rest " : "still sounding after ")
           + format("%.1f", restAfter) + " s later");
    // The median column has the highest above the level, the worst column
    // the farthest from it either way.
    row("Soak: resident memory after every instrument was used", "within 5 MB of its level",
        level < 0 ? "-" : format("%+.1f MB highest", highest - level),
        level < 0 ? "-" : format("%.1f MB farthest", std::max(highest - level, level - lowest)),
        level < 0 ? "-" : format("%.1f MB (level)", level), "-",
        format("%.0f min, ", minutes) + std::to_string(runs) + " runs");
    row("Soak: generation off its time", "<= 5 ms", format("%.2f ms", timing.median), format("%.2f ms", timing.worst),
        "200 ms period", "-", std::to_string(outside) + " of " + std::to_string(timing.count) + " beyond 5 ms");
    row("Soak: underruns", "no bursts", std::to_string(totalUnderruns) + " in all",
        std::to_string(worstMinute) + " in a minute", "-", "-", "from the server log");
    row("Soak: program change on the window's thread", "<= 1 ms worst", format("%.3f ms", change.median),
        format("%.3f ms", change.worst), "-", "-", std::to_string(change.count) + " changes");
    row("Soak: sounding after the final Quiet", "nothing", silent ? "nothing" : "still sounding", "-", "-", "-",
        "the synth at rest once its output is silent for 3 s");
    return 0;
}

} // namespace bench
