// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/systemports.h"

#include "midi/systemmidi.h"
#include "servers/serverwatch.h"
#include "threads/wakeup.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace midi {

namespace {

using servers::Server;

// A JACK server whose socket has just appeared takes a moment before it
// takes clients; it is tried again after this long, then twice as long each
// time up to once a second, for as long as a new socket is given.
constexpr std::chrono::milliseconds FirstRetry{50};
constexpr std::chrono::milliseconds LongestRetry{1000};
constexpr std::chrono::seconds NewSocketGrace{3};

constexpr std::size_t SequencerPlace = 0;
constexpr std::size_t JackPlace = 1;

const char* systemName(RtMidi::Api api)
{
    return api == RtMidi::UNIX_JACK ? "JACK" : "ALSA sequencer";
}

} // namespace

SystemPorts::SystemPorts(std::string outputName, Report report)
    : outputName_(std::move(outputName))
    , report_(std::move(report))
    , places_(servers::serverPlaces())
{
    watch_ = std::make_unique<servers::ServerWatch>(
        std::vector<std::filesystem::path>{places_.of(Server::Sequencer), places_.of(Server::Jack)});
}

SystemPorts::~SystemPorts()
{
    if (thread_.joinable()) {
        stop_.store(true);
        wake_.signal();
        thread_.join();
    }
    closeInput();
    clockPort_.reset();
    if (auto output = output_.replace(nullptr))
        output.reset();
}

void SystemPorts::open()
{
    {
        const std::lock_guard lock(mutex_);
        bool opened = false;
        for (const RtMidi::Api api : systemMidiApis()) {
            if (openOn(api)) {
                opened = true;
                everOpen_ = true;
                break;
            }
        }
        if (!opened && report_) {
            // One line for both ports: without a system neither opens.
            const bool sequencer = watch_->present(SequencerPlace);
            report_(sequencer ? "the system MIDI port could not be opened; the program runs without a system MIDI port"
                              : "no MIDI sequencer (/dev/snd/seq) and no JACK server; the program runs without its "
                                "MIDI ports until one is there");
        }
    }
    opened_.store(true);
    opened_.notify_all();
    // Without an eventfd nothing could wake the keeper to stop; the ports
    // then stay as they opened.
    if (!wake_.usable())
        return;
    thread_ = std::thread([this] { run(); });
    // Only a name for tools to list the thread by; a refusal changes nothing.
    [[maybe_unused]] const int named = pthread_setname_np(thread_.native_handle(), "zandrel-midi");
}

bool SystemPorts::openOn(RtMidi::Api api)
{
    // With the lock held.
    auto output = SystemPortOutput::open(outputName_, api);
    if (!output)
        return false;
    output_.replace(std::move(output));
    system_ = api == RtMidi::UNIX_JACK ? System::Jack : System::Alsa;
    // The clock port beside it, on the same system; the notes go out
    // without it if it will not open.
    clockPort_ = ClockPort::open(clockPortName(outputName_), api, clock_);
    if (!clockPort_ && report_)
        report_("the MIDI clock port could not be opened; the program sends no clock");
    if (handOver_ && !input_)
        input_ = SystemPortInput::open(inputName_, *handOver_, api, &clockInput_);
    return true;
}

void SystemPorts::openInput(const std::string& inputName, NoteHandOver& handOver)
{
    opened_.wait(false);
    const std::lock_guard lock(mutex_);
    inputName_ = inputName;
    handOver_ = &handOver;
    if (system_ == System::None)
        return;
    input_ = SystemPortInput::open(inputName_, handOver,
                                   system_ == System::Jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA, &clockInput_);
    if (!input_ && report_)
        report_("the MIDI input port could not be opened; the program runs without a MIDI input");
}

void SystemPorts::closeInput()
{
    const std::lock_guard lock(mutex_);
    if (input_)
        input_->closeEndingNotes();
    input_.reset();
    handOver_ = nullptr;
}

void SystemPorts::send(const MidiBytes& message)
{
    output_.use([&message](SystemPortOutput& output) { output.send(message); });
}

std::string SystemPorts::apiName() const
{
    std::string name;
    output_.use([&name](const SystemPortOutput& output) { name = output.apiName(); });
    return name;
}

bool SystemPorts::inputOpen() const
{
    const std::lock_guard lock(mutex_);
    return input_ != nullptr;
}

void SystemPorts::run()
{
    watch_->takeChanges();
    {
        // A system that is there but did not take the ports at start (a JACK
        // server busy for a moment) is tried again as one that has just come.
        const std::lock_guard lock(mutex_);
        if (system_ == System::None && (watch_->present(SequencerPlace) || watch_->present(JackPlace))) {
            changedAt_ = Clock::now();
            reopen();
        }
    }
    for (;;) {
        int timeout = -1;
        if (retrying_) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(retryAt_ - Clock::now());
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
        }
        wake_.wait(watch_->descriptor(), timeout);
        if (stop_.load())
            return;
        const std::uint32_t changes = watch_->takeChanges();
        if (changes != 0) {
            changedAt_ = Clock::now();
            retrying_ = false;
        }
        const std::lock_guard lock(mutex_);
        // A JACK server that stops takes its socket with it; one that was
        // killed leaves it, and the next one to start replaces it.
        if (system_ == System::Jack && (changes & (std::uint32_t{1} << JackPlace)) != 0)
            lose();
        if (system_ == System::None && (changes != 0 || (retrying_ && Clock::now() >= retryAt_)))
            reopen();
    }
}

void SystemPorts::lose()
{
    // With the lock held. The input goes first, ending its notes; then the
    // output, once no send is inside it.
    if (input_)
        input_->closeEndingNotes();
    input_.reset();
    clockPort_.reset();
    if (auto output = output_.replace(nullptr))
        output.reset();
    system_ = System::None;
    if (report_)
        report_("the MIDI ports (JACK) went away; the program runs without them until JACK is back");
}

void SystemPorts::reopen()
{
    // With the lock held: the sequencer first, as at start, then a JACK
    // server whose socket answers.
    const bool sequencer = watch_->present(SequencerPlace);
    const bool jackThere = watch_->present(JackPlace);
    const bool jack = jackThere && servers::socketAnswers(places_.of(Server::Jack));
    for (const RtMidi::Api api : {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK}) {
        if (!(api == RtMidi::LINUX_ALSA ? sequencer : jack) || !openOn(api))
            continue;
        retrying_ = false;
        const bool first = !everOpen_;
        everOpen_ = true;
        if (report_)
            report_(std::string("the MIDI ports (") + systemName(api) + (first ? ") opened" : ") came back"));
        return;
    }
    if ((sequencer || jackThere) && Clock::now() < changedAt_ + NewSocketGrace)
        retryLater();
    else
        retrying_ = false;
}

void SystemPorts::retryLater()
{
    retryDelay_ = retrying_ ? std::min(retryDelay_ * 2, LongestRetry) : FirstRetry;
    retryAt_ = Clock::now() + retryDelay_;
    retrying_ = true;
}

} // namespace midi
