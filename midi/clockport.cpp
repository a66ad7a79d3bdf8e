// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/clockport.h"

#include "midi/systemmidi.h"
#include "midi/systemportoutput.h"
#include "servers/jackclients.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <pthread.h>

#include <cmath>
#include <thread>

namespace midi {

std::string clockPortName(const std::string& programName)
{
    return programName + " clock";
}

ClockSource::Clock::time_point ClockSource::nextDue() const
{
    // While the input's clock is passed on, the own schedule stands still.
    auto due = passing_ ? Clock::time_point::max() : schedule_.nextTick(joined_ ? &sessionGrid_ : nullptr);
    for (std::size_t i = 0; i < pendingCount_; ++i)
        due = std::min(due, pending_[i].at);
    return due;
}

void ClockInput::received(tempo::ClockMessage message, Clock::time_point at) noexcept
{
    source_.pass(message, at);
    if (messages_.push({message, at}))
        wake_.signal();
}

namespace {

// On JACK: a client of the program's own with one MIDI output port, whose
// process callback writes each byte at the frame it falls on. The cycle's
// times are JACK's microseconds; the steady clock is read beside them.
class JackClockPort : public ClockPort {
public:
    JackClockPort(ClockSource& source)
        : source_(source)
    {
    }
    ~JackClockPort() override
    {
        const auto closing = hold_.closing();
        if (client_)
            jack_client_close(client_);
    }
    JackClockPort(const JackClockPort&) = delete;
    JackClockPort& operator=(const JackClockPort&) = delete;

    bool open(const std::string& name)
    {
        hold_ = servers::jackClients().open([&] {
            jack_status_t status{};
            client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
            if (!client_)
                return;
            port_ = jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
            rate_ = static_cast<double>(jack_get_sample_rate(client_));
            jack_set_process_callback(client_, process, this);
            jack_on_shutdown(client_, shutdown, this);
            if (!port_ || jack_activate(client_) != 0) {
                jack_client_close(client_);
                client_ = nullptr;
            }
        });
        return hold_ && client_;
    }

private:
    static int process(jack_nframes_t frames, void* self)
    {
        servers::onJackThread([&] { static_cast<JackClockPort*>(self)->cycle(frames); });
        return 0;
    }
    static void shutdown(void*) { servers::jackClients().serverWent(); }

    void cycle(jack_nframes_t frames)
    {
        void* buffer = jack_port_get_buffer(port_, frames);
        jack_midi_clear_buffer(buffer);
        jack_nframes_t first = 0;
        jack_time_t start = 0;
        jack_time_t next = 0;
        float period = 0;
        if (jack_get_cycle_times(client_, &first, &start, &next, &period) != 0 || next <= start)
            return;
        // The cycle's start in the steady clock, JACK's clock read beside it.
        const auto steadyNow = std::chrono::duration<double>(ClockSource::Clock::now().time_since_epoch()).count();
        const double startSeconds
            = steadyNow - (static_cast<double>(jack_get_time()) - static_cast<double>(start)) * 1e-6;
        // Where frame 0 lies in the steady clock, kept smooth: a cycle woken
        // late moves JACK's estimate of its start by milliseconds, while the
        // frames go on at the sample rate. A jump of more than a cycle (a
        // stall, a new server) is taken at once.
        const double measured = startSeconds - static_cast<double>(first) / rate_;
        const double cycleSeconds = static_cast<double>(frames) / rate_;
        if (!anchored_ || std::abs(measured - frameZero_) > cycleSeconds) {
            frameZero_ = measured;
            anchored_ = true;
        } else {
            frameZero_ += (measured - frameZero_) * Smoothing;
        }
        const double from = frameZero_ + static_cast<double>(first) / rate_;
        const auto steady = [](double seconds) {
            return ClockSource::Clock::time_point{
                std::chrono::duration_cast<ClockSource::Clock::duration>(std::chrono::duration<double>(seconds))};
        };
        jack_nframes_t last = 0;
        source_.cycle(steady(from), steady(from + cycleSeconds),
                      [&](std::uint8_t byte, ClockSource::Clock::time_point at) {
                          const double since = std::chrono::duration<double>(at.time_since_epoch()).count() - from;
                          // A byte already due goes out at the cycle's first frame.
                          const auto frame = static_cast<jack_nframes_t>(std::max(0.0, std::round(since * rate_)));
                          last = std::clamp(frame, last, frames - 1);
                          jack_midi_event_write(buffer, last, &byte, 1);
                      });
    }

    // How much of each cycle's measure moves frame 0's place: about a
    // second's worth of cycles at 256 frames.
    static constexpr double Smoothing = 0.005;

    ClockSource& source_;
    servers::JackClientHold hold_;
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    double rate_ = 48000;
    double frameZero_ = 0; // the steady clock's seconds at frame 0
    bool anchored_ = false;
};

// On the ALSA sequencer: an RtMidi port as the note port's, and a thread
// ("zandrel-clock") that sleeps until the next byte is due and sends it.
// Its time is the sequencer's delivery at once, so a byte leaves within the
// thread's wake-up of its due time.
class AlsaClockPort : public ClockPort {
public:
    AlsaClockPort(ClockSource& source)
        : source_(source)
    {
    }
    ~AlsaClockPort() override
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    AlsaClockPort(const AlsaClockPort&) = delete;
    AlsaClockPort& operator=(const AlsaClockPort&) = delete;

    bool open(const std::string& name)
    {
        try {
            out_ = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, name);
            out_->setErrorCallback(PortFailures::recordRtMidiError, &failures_);
            out_->openVirtualPort(name);
        } catch (const RtMidiError&) {
            return false;
        }
        if (failures_.failedToOpen())
            return false;
        failures_.opened("the MIDI clock port (ALSA sequencer)",
                         "the clock may not reach the programs connected to it");
        thread_ = std::thread([this] { run(); });
        [[maybe_unused]] const int named = pthread_setname_np(thread_.native_handle(), "zandrel-clock");
        return true;
    }

private:
    // Commands are looked at this often while no byte is due sooner.
    static constexpr std::chrono::milliseconds Look{5};

    void run()
    {
        auto from = ClockSource::Clock::now();
        while (!stop_.load()) {
            const auto until = ClockSource::Clock::now() + std::chrono::microseconds{100};
            source_.cycle(from, until,
                          [this](std::uint8_t byte, ClockSource::Clock::time_point) { out_->sendMessage(&byte, 1); });
            from = until;
            const auto next = source_.nextDue();
            std::this_thread::sleep_until(std::clamp(next, from, ClockSource::Clock::now() + Look));
        }
    }

    ClockSource& source_;
    PortFailures failures_;
    std::unique_ptr<RtMidiOut> out_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

std::unique_ptr<ClockPort> ClockPort::open(const std::string& portName, RtMidi::Api api, ClockSource& source)
{
    if (api == RtMidi::UNIX_JACK) {
        auto port = std::make_unique<JackClockPort>(source);
        return port->open(portName) ? std::move(port) : nullptr;
    }
    auto port = std::make_unique<AlsaClockPort>(source);
    return port->open(portName) ? std::move(port) : nullptr;
}

} // namespace midi
