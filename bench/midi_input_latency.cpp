// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// How long a note from the MIDI input takes from a controller to the outputs:
// from a JACK client of this process writing a note-on to the program's input
// port to that note-on leaving the last output behind the port. It runs through
// JACK's graph into the input's thread, the hand-over to the window's thread
// and the same send as a click, with the program's real outputs (the built-in
// synth and the system MIDI port) and the real window open. keyboard_latency,
// run beside it by bench/run.sh, times the click path for comparison.
//
//   midi_input_latency [notes]    (default 500; needs a JACK server, and
//                                  QT_QPA_PLATFORM=offscreen runs it without
//                                  a display)

#include "measure.h"
#include "midiinput.h"
#include "outputs.h"
#include "programstate.h"
#include "report.h"
#include "systemportinput.h"
#include "unit1.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* ProgramName = "Midi - Zandrel input bench";

// A controller: a JACK client that writes one message at the start of the
// cycle after it is asked to, and notes when it wrote it.
class Controller {
public:
    bool open()
    {
        client_ = jack_client_open("zandrel-bench-controller", JackNoStartServer, nullptr);
        if (!client_)
            return false;
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (!port_ || jack_set_process_callback(client_, process, this) != 0 || jack_activate(client_) != 0)
            return false;
        const std::string input = midi::inputPortName(ProgramName);
        return jack_connect(client_, jack_port_name(port_), (input + ":" + input).c_str()) == 0;
    }
    ~Controller()
    {
        if (client_)
            jack_client_close(client_);
    }

    void send(std::uint32_t message) { request_.store(message, std::memory_order_release); }
    bench::Clock::time_point written() const { return written_.load(std::memory_order_acquire); }

private:
    static int process(jack_nframes_t frames, void* self)
    {
        auto* controller = static_cast<Controller*>(self);
        void* buffer = jack_port_get_buffer(controller->port_, frames);
        jack_midi_clear_buffer(buffer);
        const std::uint32_t message = controller->request_.exchange(0, std::memory_order_acq_rel);
        if (message != 0) {
            const jack_midi_data_t bytes[3]
                = {static_cast<jack_midi_data_t>(message & 0xFF), static_cast<jack_midi_data_t>(message >> 8 & 0xFF),
                   static_cast<jack_midi_data_t>(message >> 16 & 0xFF)};
            controller->written_.store(bench::Clock::now(), std::memory_order_release);
            if (jack_midi_event_write(buffer, 0, bytes, sizeof bytes) != 0)
                std::fprintf(stderr, "midi_input_latency: a note could not be written\n");
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::atomic<std::uint32_t> request_{0};
    std::atomic<bench::Clock::time_point> written_{};
};

// Runs the window's event loop, asleep between events as in the program, until
// the outputs have taken count messages, or a second has passed.
bool waitForArrivals(const std::vector<bench::TimingOutput::Arrival>& arrivals, std::size_t count)
{
    QElapsedTimer timer;
    timer.start();
    QTimer guard; // wakes the loop now and then, so that the second is kept
    guard.start(100);
    while (arrivals.size() < count) {
        if (timer.elapsed() > 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int notes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    setenv("JACK_NO_START_SERVER", "1", 0);
    QApplication application(argc, argv);

    const app::ProblemReport problem = [](const std::string& text) {
        std::printf("  (%s)\n", text.c_str());
    };
    auto outputs = app::openProgramOutputs(ProgramName, problem);
    outputs->waitUntilOpen();
    std::vector<bench::TimingOutput::Arrival> arrivals;
    outputs->port.addOutput(std::make_unique<bench::TimingOutput>(arrivals));

    app::ProgramState state;
    midi::MidiPort* const devices[] = {&outputs->port};
    app::TForm1 form(state, devices);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        std::fprintf(stderr, "midi_input_latency: the window was not shown\n");
    app::MidiInput input(state.midi, ProgramName, problem);
    input.waitUntilOpen();
    Controller controller;
    if (!input.port() || !controller.open()) {
        std::fprintf(stderr, "midi_input_latency: no JACK server to play the input through\n");
        return 1;
    }
    QTest::qWait(200);

    std::vector<double> microseconds;
    for (int i = 0; i < notes; ++i) {
        const auto note = static_cast<std::uint32_t>(midi::FirstNote + i % (midi::LastNote - midi::FirstNote + 1));
        arrivals.clear();
        controller.send(0x90 | note << 8 | 80u << 16);
        if (waitForArrivals(arrivals, 1))
            microseconds.push_back(
                std::chrono::duration<double, std::micro>(arrivals.front().at - controller.written()).count());
        controller.send(0x80 | note << 8);
        waitForArrivals(arrivals, 2);
    }
    if (microseconds.size() != static_cast<std::size_t>(notes))
        std::fprintf(stderr, "midi_input_latency: %zu of %d notes arrived\n", microseconds.size(), notes);

    const bench::Summary s = bench::summarize(microseconds);
    std::string setup = "input to program outputs:";
    if (outputs->synth)
        setup += outputs->synth->hasAudio() ? " synth with audio" : " synth";
    if (outputs->systemPort())
        setup += " + system port";
    std::printf("%-32s notes %4zu   median %7.1f us   95th %7.1f us   worst %7.1f us\n", setup.c_str(), s.count,
                s.median, s.p95, s.worst);
    app::closeProgramOutputs(*outputs);
    return 0;
}
