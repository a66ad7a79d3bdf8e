// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Start-up: the program's start as its entry point does it, watched from a
// parent that started it.

#include "bench/groups.h"
#include "bench/mapwatch.h"
#include "bench/measure.h"
#include "bench/report.h"

#include "app/application.h"
#include "app/fontlist.h"
#include "app/outputs.h"
#include "app/programstate.h"
#include "app/signals.h"
#include "app/unit1.h"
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

// Calls back once the widget's first paint has been delivered and the event
// that carried it has ended, which is when the window system has the picture.
class FirstPaint : public QObject {
public:
    // Qt hands an object's events to its filter before the object itself, so the filter has to be
    // installed before the widget is shown, or its first paint goes by unseen.
    FirstPaint(QWidget* widget, std::function<void()> painted)
        : painted_(std::move(painted))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // At this point the widget has not drawn yet. The zero timer puts the callback off until
        // control is back in the event loop, and with this object as its context the callback is
        // dropped if the object is destroyed first. Returning false lets the paint go on to the
        // widget.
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

// Writes a name, a space and a monotonic time in nanoseconds, the form startAndWatch() parses. The
// flush matters because stdout into a pipe is buffered in blocks, and a line could otherwise sit
// there until the process ends.
void stamp(const char* what)
{
    std::printf("%s %lld\n", what, static_cast<long long>(bench::monotonicNanoseconds()));
    std::fflush(stdout);
}

} // namespace

int child(int argc, char** argv)
{
    int staySeconds = 0;
    bool whole = false;
    // argv[1] is the word "child" that startup() passes, so options begin at index 2. Unknown
    // words are skipped, and a "--stay" with nothing after it leaves the stay at 0.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stay") == 0 && i + 1 < argc)
            staySeconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--whole") == 0)
            whole = true;
    }
    // As the program's entry point (app/main.cpp) does, step by step; the two
    // are to be kept alike.
    setenv("JACK_NO_START_SERVER", "1", 0);
    // The environment is set before this thread exists, since changing it while another thread
    // reads it is a data race. A jthread joins in its destructor, so the function cannot return
    // before the work is done.
    const std::jthread fontConfiguration(app::loadFontConfiguration);
    app::Application application(argc, argv);
    stamp("APPLICATION");
    bench::MapWatch mapWatch;
    application.installNativeEventFilter(&mapWatch);
    const std::jthread fonts(app::readFontList);
    app::ProgramState state;
    auto synthOptions = app::programSynthOptions();
    synthOptions.dynamicSampleLoading = !whole;
    auto outputs = app::openProgramOutputs(QString::fromUtf8(app::WindowCaption).trimmed().toStdString(), reportProblem,
                                           synthOptions);
    stamp("OUTPUTS");
    midi::MidiPort* const devices[] = {&outputs->port};
    int status = 0;
    {
        // The inner scope destroys the window, which was given pointers to the output port, before
        // closeProgramOutputs() runs below.
        app::TForm1 form(state, devices);
        app::closeOnTerminationSignals(form);
        stamp("FORM");
        // These variables stand outside the callbacks because the nested lambdas hold them by
        // reference and run later, inside exec(), when the lambda that set them up has already
        // returned.
        QTimer poll, restPoll;
        Clock::time_point restWait;
        double cpuStart = 0;
        Clock::time_point wallStart;
        // CPU use is the processor time spent over the wall time measured, not over the time asked
        // for, since a timer can fire late: 0.05 s of work in 10 s prints 0.500, in percent of one
        // core. The RESTING line matches no prefix in startAndWatch() and is passed over there.
        const auto measureIdle = [&] {
            std::printf("RESTING %d\n", outputs->synth->resting() ? 1 : 0);
            cpuStart = bench::cpuSeconds();
            wallStart = Clock::now();
            QTimer::singleShot(staySeconds * 1000, [&] {
                const double wall = millisecondsBetween(wallStart, Clock::now()) / 1000.0;
                std::printf("CPU %.3f\n", 100.0 * (bench::cpuSeconds() - cpuStart) / wall);
                std::printf("HWM %ld\n", bench::peakResidentKilobytes());
                std::fflush(stdout);
                app::Application::quit();
            });
        };
        const FirstPaint watch(&form, [&] {
            stamp("PAINTED");
            // Without a stay the process ends at its first paint, so no READY, RSS, CPU or HWM
            // line follows and the parent keeps -1 for those.
            if (staySeconds <= 0) {
                app::Application::quit();
                return;
            }
            // The synth is asked every 5 ms, beginning after the first paint, so READY never
            // precedes PAINTED. Stopping the timer makes the rest happen once.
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
                        // The wait for rest is bounded: after 10 s the idle measurement goes ahead
                        // even if the synth still sounds.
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
        status = app::Application::exec();
    }
    app::closeProgramOutputs(*outputs);
    return status;
}

namespace {

// What one start reported: times in milliseconds since the parent began it, memory in kilobytes,
// CPU in percent. A field left at -1 means its line never came.
struct Started {
    double painted = -1;
    double mapped = -1;
    double application = -1;
    double outputs = -1;
    double ready = -1;
    long rss = -1;
    long hwm = -1;
    double cpu = -1;
};

// Starts a process and collects its lines until no more can be read, then waits for it. The clock
// is read before the start, so creating the process counts too; if the start fails, every field
// stays -1.
Started startAndWatch(const std::vector<std::string>& argv)
{
    Started s;
    bench::Child process;
    const std::int64_t begun = bench::monotonicNanoseconds();
    if (!process.start(argv, false, true))
        return s;
    std::string line;
    const auto since = [&](const std::string& text) {
        // Subtracts as integers before converting, which keeps full precision: a stamp 123,400,000
        // ns after the start gives 123.4.
        return static_cast<double>(std::atoll(text.c_str()) - begun) / 1e6;
    };
    while (process.readLine(line, 60000)) {
        if (line.rfind("PAINTED ", 0) == 0)
            s.painted = since(line.substr(8));
        else if (line.rfind("MAPPED ", 0) == 0)
            s.mapped = since(line.substr(7));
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

} // namespace

int startup(int rounds)
{
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string bare = (self.parent_path() / "bare_window").string();
    std::vector<double> program, baseline, outputsOpen, applicationMade, programMapped, baselineMapped;
    for (int i = 0; i < rounds; ++i) {
        // Each round starts both, in turns, so that neither always comes
        // second to a warm cache.
        for (int k = 0; k < 2; ++k) {
            // Round 0 runs the program at k = 0 and the bare window at k = 1; round 1 has k = 0
            // fail the comparison below, so the bare window goes first.
            const bool programFirst = i % 2 == 0;
            if ((k == 0) == programFirst) {
                const Started s = startAndWatch({self.string(), "child"});
                // A start without this stamp is left out of the summary instead of entering it as
                // -1, so a list can hold fewer values than there were rounds.
                if (s.painted > 0)
                    program.push_back(s.painted);
                if (s.mapped > 0)
                    programMapped.push_back(s.mapped);
                if (s.outputs > 0)
                    outputsOpen.push_back(s.outputs);
                if (s.application > 0)
                    applicationMade.push_back(s.application);
            } else {
                const Started s = startAndWatch({bare});
                if (s.painted > 0)
                    baseline.push_back(s.painted);
                if (s.mapped > 0)
                    baselineMapped.push_back(s.mapped);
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
    row("Start to window shown and painted", "<= 1.3 x bare Qt window", format("%.1f ms", p.median),
        format("%.1f ms", p.worst), format("%.1f ms (bare Qt window)", b.median), ratioText(p.median, b.median),
        std::to_string(rounds) + " starts each, under Xvfb");
    const Summary pm = bench::summarize(programMapped);
    const Summary bm = bench::summarize(baselineMapped);
    row("Start to window mapped (MapNotify)", "<= 1.3 x bare Qt window", format("%.1f ms", pm.median),
        format("%.1f ms", pm.worst), format("%.1f ms (bare Qt window)", bm.median), ratioText(pm.median, bm.median),
        std::to_string(pm.count) + " and " + std::to_string(bm.count) + " starts, under Xvfb");

    // Memory after start and idle CPU, with dynamic sample loading and with
    // the soundfont loaded whole.
    constexpr int IdleSeconds = 10;
    std::vector<double> rss, rssWhole, cpu, ready;
    for (int i = 0; i < 3; ++i) {
        const Started s = startAndWatch({self.string(), "child", "--stay", std::to_string(IdleSeconds)});
        if (s.rss > 0)
            rss.push_back(static_cast<double>(s.rss) / 1024.0);
        // Zero is a valid reading for an idle process, hence >= here where the other fields need >
        // 0.
        if (s.cpu >= 0)
            cpu.push_back(s.cpu);
        if (s.ready > 0)
            ready.push_back(s.ready);
        // Only the resident memory of this start is used, and it is printed before the idle
        // stretch, so the shortest stay that gets past the first paint is enough.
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

} // namespace bench
