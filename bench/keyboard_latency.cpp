// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// How long a key click takes from the mouse event reaching the program to its
// note-on reaching the outputs.
//
// Each click enters Qt where a platform plugin hands over a mouse press (the
// window system interface, by way of QTest), runs through Qt's delivery to the
// keyboard picture, the handlers and the port, and ends when the last output
// behind the port has taken the note-on. Two setups are timed: the port with
// only the timing output behind it (the program's own share), and the
// program's real outputs (the built-in synth and the system MIDI port, as far
// as they can be had) with the timing output after them.
//
//   keyboard_latency [clicks]     (default 500; QT_QPA_PLATFORM=offscreen
//                                  runs it without a display)

#include "app/outputs.h"
#include "app/programstate.h"
#include "app/unit1.h"
#include "keyboard/geometry.h"
#include "keyboard/picture.h"
#include "midi/register.h"

#include <QApplication>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Notes the time at which each note-on reaches it.
class TimingOutput : public midi::MidiOutput {
public:
    explicit TimingOutput(std::vector<Clock::time_point>& arrivals)
        : arrivals_(arrivals)
    {
    }
    void send(const midi::MidiBytes& message) override
    {
        if ((message.status() & 0xF0) == 0x90)
            arrivals_.push_back(Clock::now());
    }
    void setVolume(std::uint32_t) override {}

private:
    std::vector<Clock::time_point>& arrivals_;
};

struct Figures {
    double median = 0;
    double p99 = 0;
    double worst = 0;
    std::size_t worstClick = 0; // counted from 1
    std::size_t count = 0;
};

Figures figures(std::vector<double> microseconds)
{
    Figures f;
    f.count = microseconds.size();
    if (microseconds.empty())
        return f;
    f.worstClick
        = static_cast<std::size_t>(std::max_element(microseconds.begin(), microseconds.end()) - microseconds.begin())
        + 1;
    std::sort(microseconds.begin(), microseconds.end());
    f.median = microseconds[microseconds.size() / 2];
    f.p99 = microseconds[microseconds.size() * 99 / 100];
    f.worst = microseconds.back();
    return f;
}

// The middle of each playable key, in picture coordinates.
std::vector<QPoint> keyMiddles()
{
    std::vector<QPoint> keys;
    for (std::size_t i = 0; i + 1 < keyboard::WhiteKeySeparators.size(); ++i)
        keys.emplace_back((keyboard::WhiteKeySeparators[i] + keyboard::WhiteKeySeparators[i + 1]) / 2, 110);
    for (const auto& zone : keyboard::BlackKeyZones)
        keys.emplace_back((zone.left + zone.right) / 2, 80);
    return keys;
}

// Clicks every key in turn, clicks times, on a fresh window over port, and
// returns the time from each press entering Qt to its note-on at the end of
// the port.
Figures clickLatency(midi::MidiPort& port, std::vector<Clock::time_point>& arrivals, int clicks)
{
    app::ProgramState state;
    midi::MidiPort* const devices[] = {&port};
    app::TForm1 form(state, devices);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        std::fprintf(stderr, "keyboard_latency: the window was not shown\n");
    QWindow* window = form.windowHandle();
    const std::vector<QPoint> keys = keyMiddles();

    std::vector<double> microseconds;
    for (int i = 0; i < clicks; ++i) {
        const QPoint at = form.ImageKeyboard->mapTo(&form, keys[static_cast<std::size_t>(i) % keys.size()]);
        arrivals.clear();
        const Clock::time_point pressed = Clock::now();
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        if (arrivals.size() == 1)
            microseconds.push_back(std::chrono::duration<double, std::micro>(arrivals.front() - pressed).count());
        QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    }
    if (microseconds.size() != static_cast<std::size_t>(clicks))
        std::fprintf(stderr, "keyboard_latency: %zu of %d clicks gave one note-on\n", microseconds.size(), clicks);
    port.notesOff(midi::FirstNote, midi::LastNote);
    return figures(std::move(microseconds));
}

void report(const char* setup, const Figures& f)
{
    std::printf("%-32s clicks %4zu   median %7.1f us   99th %7.1f us   worst %7.1f us (click %zu)\n", setup, f.count,
                f.median, f.p99, f.worst, f.worstClick);
}

} // namespace

int main(int argc, char** argv)
{
    const int clicks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    setenv("JACK_NO_START_SERVER", "1", 0);
    QApplication application(argc, argv);
    std::vector<Clock::time_point> arrivals;

    {
        midi::MidiPort port;
        port.addOutput(std::make_unique<TimingOutput>(arrivals));
        report("port only", clickLatency(port, arrivals, clicks));
    }
    {
        const auto problem = [](const std::string& text) {
            std::printf("  (%s)\n", text.c_str());
        };
        auto outputs = app::openProgramOutputs("Midi - Zandrel latency", problem);
        // Timed once the outputs are open (the soundfont in, the system port
        // found), as the program plays from then on.
        outputs->waitUntilOpen();
        outputs->port.addOutput(std::make_unique<TimingOutput>(arrivals));
        std::string setup = "program outputs:";
        if (outputs->synth)
            setup += outputs->synth->hasAudio() ? " synth with audio" : " synth";
        if (outputs->systemPort())
            setup += " + system port";
        report(setup.c_str(), clickLatency(outputs->port, arrivals, clicks));
        app::closeProgramOutputs(*outputs);
    }
    return 0;
}
