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
// Then the same notes while the controller floods the input with 10,000
// controller messages a second (a modulation wheel, the expression pedal and
// the bend wheel turned fast, spread over each cycle), in rounds that take
// turns with rounds without the flood, so that both figures come from the
// same minutes.
//
//   midi_input_latency [notes]    (default 500 each, with and without the
//                                  flood; needs a JACK server, and
//                                  QT_QPA_PLATFORM=offscreen runs it without
//                                  a display)

#include "app/midiinput.h"
#include "app/outputs.h"
#include "app/programstate.h"
#include "app/unit1.h"
#include "bench/measure.h"
#include "bench/report.h"
#include "midi/systemportinput.h"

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
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* ProgramName = "Midi - Zandrel input bench";

constexpr double FloodPerSecond = 10000.0;

// A controller: a JACK client that writes one message at the start of the
// cycle after it is asked to, and notes when it wrote it; while it floods, it
// also writes controller values all through every cycle.
class Controller {
public:
    Controller() = default;
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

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
    void flood(bool on) { flooding_.store(on, std::memory_order_release); }
    std::uint64_t flooded() const { return flooded_.load(std::memory_order_relaxed); }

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
        if (controller->flooding_.load(std::memory_order_acquire))
            controller->writeFlood(buffer, frames);
        return 0;
    }

    // This cycle's share of the flood, at even offsets after the note's.
    void writeFlood(void* buffer, jack_nframes_t frames)
    {
        due_ += FloodPerSecond * frames / jack_get_sample_rate(client_);
        const auto count = static_cast<int>(due_);
        due_ -= count;
        for (int i = 0; i < count; ++i) {
            const auto offset = static_cast<jack_nframes_t>(1 + static_cast<std::uint64_t>(i) * (frames - 1) / count);
            const std::uint32_t step = step_++;
            jack_midi_data_t bytes[3] = {0xB0, 1, static_cast<jack_midi_data_t>(step % 128)};
            switch (step % 3) {
            case 1:
                bytes[1] = 11;
                break;
            case 2:
                bytes[0] = 0xE0;
                bytes[1] = static_cast<jack_midi_data_t>(step % 128);
                bytes[2] = static_cast<jack_midi_data_t>(step / 128 % 128);
                break;
            default:
                break;
            }
            if (jack_midi_event_write(buffer, offset, bytes, sizeof bytes) == 0)
                flooded_.fetch_add(1, std::memory_order_relaxed);
        }
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::atomic<std::uint32_t> request_{0};
    std::atomic<bench::Clock::time_point> written_{};
    std::atomic<bool> flooding_{false};
    std::atomic<std::uint64_t> flooded_{0};
    double due_ = 0; // JACK's thread only
    std::uint32_t step_ = 0;
};

// Runs the window's event loop, asleep between events as in the program, until
// the outputs have taken message, or a second has passed. Answers when.
std::optional<bench::Clock::time_point> waitFor(const std::vector<bench::TimingOutput::Arrival>& arrivals,
                                                const midi::MidiBytes& message)
{
    QElapsedTimer timer;
    timer.start();
    QTimer guard; // wakes the loop now and then, so that the second is kept
    guard.start(100);
    std::size_t looked = 0;
    while (timer.elapsed() <= 1000) {
        for (; looked < arrivals.size(); ++looked)
            if (arrivals[looked].message == message)
                return arrivals[looked].at;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return std::nullopt;
}

void print(const char* setup, const std::vector<double>& microseconds)
{
    const bench::Summary s = bench::summarize(microseconds);
    std::printf("%-46s notes %4zu   median %7.1f us   95th %7.1f us   worst %7.1f us\n", setup, s.count, s.median,
                s.p95, s.worst);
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

    // Rounds of 50 notes, without the flood and with it in turn.
    std::vector<double> plain;
    std::vector<double> flooded;
    constexpr int Round = 50;
    for (int i = 0; i < 2 * notes; ++i) {
        const bool flood = i / Round % 2 == 1;
        if (i % Round == 0) {
            controller.flood(flood);
            QTest::qWait(50); // the flood under way, or gone
        }
        const auto note = static_cast<std::uint8_t>(midi::FirstNote + i % (midi::LastNote - midi::FirstNote + 1));
        arrivals.clear();
        controller.send(0x90u | std::uint32_t{note} << 8 | 80u << 16);
        if (const auto at = waitFor(arrivals, midi::makeMessage(0x90, note, 80)))
            (flood ? flooded : plain)
                .push_back(std::chrono::duration<double, std::micro>(*at - controller.written()).count());
        controller.send(0x80u | std::uint32_t{note} << 8);
        waitFor(arrivals, midi::makeMessage(0x80, note, 0));
    }
    controller.flood(false);
    for (const auto* figures : {&plain, &flooded})
        if (figures->size() != static_cast<std::size_t>(notes))
            std::fprintf(stderr, "midi_input_latency: %zu of %d notes arrived\n", figures->size(), notes);

    std::string setup = "input to program outputs:";
    if (outputs->synth)
        setup += outputs->synth->hasAudio() ? " synth with audio" : " synth";
    if (outputs->systemPort())
        setup += " + system port";
    print(setup.c_str(), plain);
    print("input during a flood of controllers:", flooded);
    std::printf("  flood: %llu controller messages written, %llu of them merged into a waiting one, %llu dropped\n",
                static_cast<unsigned long long>(controller.flooded()),
                static_cast<unsigned long long>(input.handOver().merged()),
                static_cast<unsigned long long>(input.handOver().dropped()));
    app::closeProgramOutputs(*outputs);
    return 0;
}
