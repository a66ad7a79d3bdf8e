// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "midi/clockport.h"
#include "midi/output.h"
#include "midi/systemportinput.h"
#include "midi/systemportoutput.h"
#include "servers/serverplaces.h"
#include "threads/sharedslot.h"
#include "threads/wakeup.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace servers {
class ServerWatch;
}

namespace midi {

class NoteHandOver;

// The program's output and input ports on the system, on one MIDI system
// (the ALSA sequencer, else JACK), kept by a thread of their own
// ("zandrel-midi"): closed when their JACK server goes, opened again with the
// same names when a server is there.
// See docs/architecture.md, "The system MIDI ports".
class SystemPorts {
public:
    using Report = std::function<void(const std::string& line)>;

    SystemPorts(std::string outputName, Report report);
    ~SystemPorts();
    SystemPorts(const SystemPorts&) = delete;
    SystemPorts& operator=(const SystemPorts&) = delete;

    // Opens the output on the first system that will, or says what is
    // missing, and from then on looks after the ports. From one thread, once,
    // before anything else.
    void open();
    // Opens the input port, named inputName, beside the output, its notes
    // handed to handOver, which must outlive it; closeInput() ends it. Says
    // nothing when there is no system at all: open() has said so. Waits for
    // open() first, so not from the thread that calls it.
    void openInput(const std::string& inputName, NoteHandOver& handOver);
    // Closes the input port, ending the notes it left sounding.
    void closeInput();

    // Any thread: sends to the output port where one is open; while none is,
    // the message goes nowhere.
    void send(const MidiBytes& message);
    // The output port's system, as RtMidi names it ("alsa", "jack"), or
    // empty without a port.
    std::string apiName() const;
    bool inputOpen() const;
    // The clock port's source, which the window tells of its runs, and the
    // clock messages of the input. They outlive the ports.
    ClockSource& clock() { return clock_; }
    ClockInput& clockInput() { return clockInput_; }

private:
    using Clock = std::chrono::steady_clock;
    enum class System { None, Alsa, Jack };

    void run();
    void lose();
    void reopen();
    bool openOn(RtMidi::Api api);
    void retryLater();

    std::string outputName_;
    Report report_;
    servers::ServerPlaces places_;
    std::unique_ptr<servers::ServerWatch> watch_;
    threads::SharedSlot<SystemPortOutput> output_;
    ClockSource clock_;
    ClockInput clockInput_{clock_};
    threads::WakeUp wake_; // the thread's wake-up
    std::atomic<bool> stop_{false};
    std::atomic<bool> opened_{false}; // open() has tried

    // The keeper's and the input's opener's, under the lock.
    mutable std::mutex mutex_;
    System system_ = System::None;
    bool everOpen_ = false;
    std::string inputName_;
    NoteHandOver* handOver_ = nullptr;
    std::unique_ptr<SystemPortInput> input_;
    std::unique_ptr<ClockPort> clockPort_;

    // The keeper thread's own.
    bool retrying_ = false;
    std::chrono::milliseconds retryDelay_{0};
    Clock::time_point retryAt_{};
    Clock::time_point changedAt_{};
    std::thread thread_;
};

} // namespace midi
