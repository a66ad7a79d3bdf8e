// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// A run's pacing while a screen reader listens: the real window and outputs,
// runs of 40 generations with the real 200 ms pause, each generation timed
// from the moment the generation box shows its number. bench/screenreader.sh
// runs it with Orca on the accessibility bus and without, in turn.
//
//   screenreader_pacing LABEL [runs]
//
// Prints the detail lines and one line
//   PACING <tab> label=... <tab> active=0|1 <tab> periods=N <tab> mean=... <tab> worst=... <tab> within5=N

#include "bench/measure.h"
#include "bench/report.h"

#include "app/completingcombobox.h"
#include "app/unit1.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QSlider>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    setenv("JACK_NO_START_SERVER", "1", 0);
    const std::string label = argc > 1 ? argv[1] : "run";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    QApplication application(argc, argv);
    bench::ShownProgram program;
    app::TForm1& form = program.form();
    // "1 or 2 NEIGHBORS" at interval 1: every generation lights and darkens
    // many keys and draws a varied row, what a screen reader is told most of.
    form.ComboBoxNeighbors->selectEntry(7);
    form.ComboBoxNeighborsChange();
    form.TrackBarInterval->setValue(1);
    form.activateWindow();
    if (!QTest::qWaitForWindowActive(&form))
        bench::reportProblem("the window did not become active");
    // The focus on the generation box, come by Tab: the screen reader then
    // presents every number the run shows there.
    form.EditGeneration->setFocus(Qt::TabFocusReason);
    QTest::qWait(2000);

    std::vector<double> periods;
    std::vector<bench::Clock::time_point> shown;
    QObject::connect(form.EditGeneration, &QLineEdit::textChanged, [&](const QString& text) {
        if (text.toInt() > 0)
            shown.push_back(bench::Clock::now());
    });
    for (int r = 0; r < runs; ++r) {
        shown.clear();
        form.ButtonRunClick();
        if (shown.size() != 40)
            bench::reportProblem("a run showed " + std::to_string(shown.size()) + " generations, not 40");
        for (std::size_t g = 1; g < shown.size(); ++g)
            periods.push_back(bench::millisecondsBetween(shown[g - 1], shown[g]));
        QTest::qWait(500);
    }
    std::vector<double> deviations;
    int within = 0;
    double sum = 0;
    for (const double p : periods) {
        deviations.push_back(std::abs(p - 200.0));
        within += std::abs(p - 200.0) <= 5.0;
        sum += p;
    }
    const bench::Summary deviation = bench::summarize(deviations);
    const double mean = periods.empty() ? 0 : sum / static_cast<double>(periods.size());
    bench::detail(label + ": accessibility " + (QAccessible::isActive() ? "on" : "off") + ", "
                  + std::to_string(periods.size()) + " periods, mean " + bench::format("%.2f", mean)
                  + " ms, worst off 200 ms by " + bench::format("%.2f", deviation.worst) + " ms, "
                  + std::to_string(within) + " within 5 ms");
    std::printf("PACING\tlabel=%s\tactive=%d\tperiods=%zu\tmean=%.3f\tworst=%.3f\twithin5=%d\n", label.c_str(),
                QAccessible::isActive() ? 1 : 0, periods.size(), mean, deviation.worst, within);
    std::fflush(stdout);
    return 0;
}
