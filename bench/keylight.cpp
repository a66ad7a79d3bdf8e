// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Note-on -> key lit on screen: from a note-on leaving the handlers to the end
// of the window's next repaint, the one that puts the lit key on the display
// (painted and flushed to the window system), for a click on each key in
// turn and for each generation of a run. The baseline is the same repaint
// asked for directly, without any lighting: what Qt itself takes to put one
// key's rectangle on the screen.

#include "bench/groups.h"
#include "bench/measure.h"
#include "bench/report.h"

#include "app/completingcombobox.h"
#include "app/programstate.h"
#include "app/unit1.h"
#include "keyboard/geometry.h"
#include "keyboard/picture.h"
#include "midi/port.h"
#include "midi/register.h"

#include <QApplication>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QWindow>

#include <cstdlib>
#include <optional>
#include <vector>

namespace bench {

namespace {

// Notes when the window has finished each repaint: Qt paints and flushes all
// of a window's pending updates in one UpdateRequest to its top-level widget.
class RepaintClock : public QApplication {
public:
    using QApplication::QApplication;

    QObject* window = nullptr;
    std::optional<Clock::time_point> lastRepaint;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const bool repaint = receiver == window && event->type() == QEvent::UpdateRequest;
        const bool result = QApplication::notify(receiver, event);
        if (repaint)
            lastRepaint = Clock::now();
        return result;
    }
};

// The time of the first note-on of each burst that reaches it.
class NoteOnClock : public midi::MidiOutput {
public:
    std::optional<Clock::time_point> firstNoteOn;
    void send(const midi::MidiBytes& message) override
    {
        if ((message.status() & 0xF0) == 0x90 && message.data2() > 0 && !firstNoteOn)
            firstNoteOn = Clock::now();
    }
    void setVolume(std::uint32_t) override {}
};

QPoint middleOf(int note)
{
    const auto r = keyboard::lightedPart(note);
    return {r.left + r.width / 2, r.top + r.height / 2};
}

// Waits until the window has repainted after since, for at most a second.
std::optional<double> repaintedAfter(RepaintClock& app, Clock::time_point since)
{
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (!(app.lastRepaint && *app.lastRepaint >= since) && Clock::now() < deadline)
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    if (!(app.lastRepaint && *app.lastRepaint >= since))
        return std::nullopt;
    return millisecondsBetween(since, *app.lastRepaint);
}

void settle()
{
    QTest::qWait(30);
}

} // namespace

int keylight(int argc, char** argv, int clicks)
{
    RepaintClock application(argc, argv);
    app::ProgramState state;
    midi::MidiPort port;
    auto clock = std::make_unique<NoteOnClock>();
    NoteOnClock* noteOns = clock.get();
    port.addOutput(std::move(clock));
    midi::MidiPort* const devices[] = {&port};
    app::TForm1 form(state, devices);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        reportProblem("the window was not shown");
        return 1;
    }
    application.window = &form;
    QWindow* window = form.windowHandle();
    settle();

    std::vector<double> lit, plain;
    for (int i = 0; i < clicks; ++i) {
        const int note = midi::FirstNote + i % (midi::LastNote - midi::FirstNote + 1);
        // Each key is dark when it is clicked: Quiet in between.
        port.notesOff(midi::FirstNote, midi::LastNote);
        settle();
        noteOns->firstNoteOn.reset();
        QTest::mousePress(window, Qt::LeftButton, {}, form.ImageKeyboard->mapTo(&form, middleOf(note)));
        if (noteOns->firstNoteOn)
            if (const auto ms = repaintedAfter(application, *noteOns->firstNoteOn))
                lit.push_back(*ms);
        QTest::mouseRelease(window, Qt::LeftButton, {}, form.ImageKeyboard->mapTo(&form, middleOf(note)));
        settle();
        const auto r = keyboard::lightedPart(note);
        const auto asked = Clock::now();
        form.ImageKeyboard->update(r.left, r.top, r.width, r.height);
        if (const auto ms = repaintedAfter(application, asked))
            plain.push_back(*ms);
    }
    port.notesOff(midi::FirstNote, midi::LastNote);
    settle();

    // Runs in which every cell of a generation sounds: one whose rule
    // changes many keys every generation, and as the baseline one whose keys,
    // lit by its first generation, never change again, so that its repaints
    // draw the grid's row alone.
    const auto timeRun = [&](int rule, bool skipFirst) {
        std::vector<double> chords;
        emit form.ComboBoxNeighbors->activated(rule);
        form.TrackBarInterval->setValue(1);
        form.setRunPause(std::chrono::milliseconds(60));
        const auto take = [&] {
            if (noteOns->firstNoteOn)
                if (const auto ms = repaintedAfter(application, *noteOns->firstNoteOn)) {
                    chords.push_back(*ms);
                    if (std::getenv("ZANDREL_BENCH_VERBOSE"))
                        detail(format("rule %.0f, ", rule)
                               + format("generation %.0f: ", static_cast<double>(chords.size()))
                               + format("%.2f ms", *ms));
                }
            noteOns->firstNoteOn.reset();
        };
        const auto connection = QObject::connect(form.EditGeneration, &QLineEdit::textChanged, &form, take);
        noteOns->firstNoteOn.reset();
        form.ButtonRunClick();
        take();
        QObject::disconnect(connection);
        port.notesOff(midi::FirstNote, midi::LastNote);
        settle();
        if (skipFirst && !chords.empty())
            chords.erase(chords.begin());
        return chords;
    };
    const std::vector<double> chords = timeRun(7, false); // 1 or 2 neighbors
    const std::vector<double> steady = timeRun(14, true); // any neighbors

    const Summary click = summarize(lit);
    const Summary base = summarize(plain);
    const Summary run = summarize(chords);
    const Summary rowOnly = summarize(steady);
    detail(format("clicks: %.0f lit, ", static_cast<double>(click.count))
           + format("%.0f plain repaints", static_cast<double>(base.count)));
    row("Note-on -> key lit on screen (click)", "<= 16 ms (one frame)", format("%.2f ms", click.median),
        format("%.2f ms", click.worst), format("%.2f ms (the same repaint asked for directly)", base.median),
        ratioText(click.median, base.median),
        format("%.0f clicks, painted and flushed", static_cast<double>(click.count)));
    row("Note-on -> keys lit on screen (a run's chord)", "<= 16 ms (one frame)", format("%.2f ms", run.median),
        format("%.2f ms", run.worst),
        format("%.2f ms", rowOnly.median) + ", worst " + format("%.2f ms", rowOnly.worst)
            + " (a run whose keys stay lit)",
        ratioText(run.median, rowOnly.median),
        format("%.0f generations of rule 7, interval 1, each repainting its row", static_cast<double>(run.count)));
    return click.count == 0 ? 1 : 0;
}

} // namespace bench
