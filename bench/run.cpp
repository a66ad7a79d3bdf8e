// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The run of 40 generations.

#include "bench/groups.h"
#include "bench/measure.h"
#include "bench/report.h"

#include "app/application.h"
#include "app/completingcombobox.h"
#include "app/outputs.h"
#include "app/programstate.h"
#include "app/unit1.h"
#include "midi/instruments.h"
#include "midi/port.h"
#include "midi/register.h"
#include "synth/fluidsynthoutput.h"

#include <QApplication>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// Loud programs of the list, with a piano between them, that a run with
// program changes cycles through.
constexpr int ChangeEntries[] = {30, 19, 61, 81, 48, 0, 29, 16, 62, 52, 55, 90};

} // namespace

int run(int argc, char** argv, const RunOptions& options)
{
    QApplication application(argc, argv);
    const bench::ServerLog log;
    std::vector<double> meanPeriods, periods, drifts, lateness, spreads, changeTimes, sendTimes;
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
        // The outputs the program has behind its port, so that a program
        // change costs here what it costs a player: the recording of the run
        // and the key lights, which ask the synth for its voices.
        app::recordRuns(outputs->port, state.recording);
        midi::MidiPort* const devices[] = {&outputs->port};
        app::TForm1 form(state, devices);
        form.setVoiceSource(app::voicesOf(outputs->synth));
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
            // The whole of a pick from the list as the window's thread lives
            // it: the list shows the entry (Qt's work), then the handler
            // sends the change, the level and the note-on status through
            // every output.
            QObject::connect(&changer, &QTimer::timeout, [&] {
                const auto begun = Clock::now();
                form.ComboBoxPatch->selectEntry(ChangeEntries[next++ % std::size(ChangeEntries)]);
                const auto selected = Clock::now();
                form.ComboBoxPatchChange();
                const auto sent = Clock::now();
                changeTimes.push_back(millisecondsBetween(begun, sent));
                sendTimes.push_back(millisecondsBetween(selected, sent));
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
                reportProblem("generation " + std::to_string(g + 1) + " had " + std::to_string(generations[g].size())
                              + " notes");
            spreads.push_back(millisecondsBetween(generations[g].front(), generations[g].back()));
            if (g > 0) {
                const double period = millisecondsBetween(generations[g - 1].front(), generations[g].front());
                periods.push_back(period);
                runPeriods.push_back(period);
                sum += period;
            }
        }
        if (runPeriods.size() > 1) {
            const auto n = static_cast<double>(runPeriods.size());
            meanPeriods.push_back(sum / n);
            lateness.push_back(millisecondsBetween(generations.front().front(), generations.back().front())
                               - 200.0 * n);
            // The drift: how much the period changes from the first
            // generation to the last, by a least-squares line through them.
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (std::size_t k = 0; k < runPeriods.size(); ++k) {
                const auto x = static_cast<double>(k);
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
    detail("period: mean " + format("%.2f", mean.median) + " ms (median of runs), median "
           + format("%.2f", period.median) + ", worst " + format("%.2f", period.worst)
           + " ms; drift (change of the period from the first to the last " + "generation, least squares) "
           + format("%+.2f", drift.median) + " ms (median of runs); the run ends " + format("%.1f", late.median)
           + " ms after 39 x 200 ms");
    detail("spread of a 47-note chord: median " + format("%.3f", spread.median) + " ms, worst "
           + format("%.3f", spread.worst) + " ms");
    detail("underruns during the runs: " + std::to_string(underruns));
    detail("resident memory before the first run " + format("%.1f", static_cast<double>(startResident) / 1024.0)
           + " MB, peak " + format("%.1f", static_cast<double>(peak) / 1024.0) + " MB");
    if (!changeTimes.empty()) {
        const Summary change = bench::summarize(changeTimes);
        const Summary send = bench::summarize(sendTimes);
        detail("program change in the window (its handler): median " + format("%.2f", change.median) + " ms, worst "
               + format("%.2f", change.worst) + " ms, " + std::to_string(change.count) + " changes; of which the "
               + "messages sent through the port: median " + format("%.3f", send.median) + " ms, worst "
               + format("%.3f", send.worst) + " ms");
        std::printf("CHANGE\tmedian=%.3f\tp95=%.3f\tworst=%.3f\tcount=%zu\n", change.median, change.p95, change.worst,
                    change.count);
    }
    std::printf("RUN\tmean=%.3f\tworst=%.3f\tdrift=%.3f\tdriftworst=%.3f\tspread=%.4f\tspreadworst=%.4f\t"
                "underruns=%d\tpeakkb=%ld\n",
                mean.median, period.worst, drift.median, drift.worst, spread.median, spread.worst, underruns, peak);
    std::fflush(stdout);
    return 0;
}

} // namespace bench
