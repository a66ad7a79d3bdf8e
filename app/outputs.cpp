// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/outputs.h"

#include "diagnostics/logger.h"
#include "midi/register.h"
#include "midi/systemports.h"
#include "recording/runrecording.h"
#include "synth/librarylogs.h"
#include "synth/soundfont.h"
#include "threads/keepuntilopen.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace app {

// The system MIDI ports, opened on a thread of their own: finding out which
// MIDI systems the machine has takes a few milliseconds that the window need
// not wait for. What is sent before the output is open is kept and sent, in
// order, once it is; after that the ports come and go with their system
// (midi/systemports.h).
class SystemPortStarter : public midi::MidiOutput {
public:
    SystemPortStarter(const std::string& portName, const ProblemReport& report)
        : ports_(std::make_unique<midi::SystemPorts>(portName, report))
        , opener_([this] { open(); })
    {
    }
    SystemPortStarter(const SystemPortStarter&) = delete;
    SystemPortStarter& operator=(const SystemPortStarter&) = delete;

    ~SystemPortStarter() override { opener_.join(); }

    void send(const midi::MidiBytes& message) override
    {
        if (!kept_.keep(message))
            ports_->send(message);
    }

    // A MIDI port has no output level of its own.
    void setVolume(std::uint32_t) override {}

    // Any number of threads may wait.
    void waitUntilOpen() const { opened_.wait(false, std::memory_order_acquire); }

    // Read after waitUntilOpen() only.
    midi::SystemPorts& ports() const { return *ports_; }

private:
    void open()
    {
        ports_->open();
        kept_.open([this](const midi::MidiBytes& message) { ports_->send(message); });
        opened_.store(true, std::memory_order_release);
        opened_.notify_all();
    }

    threads::KeepUntilOpen<midi::MidiBytes> kept_;
    const std::unique_ptr<midi::SystemPorts> ports_;
    std::atomic<bool> opened_{false}; // open or failed, and said so
    std::thread opener_; // last, so that it starts once the rest is in place
};

// clang-tidy asks for const, since no member changes here; it stays non-const
// because it waits until the outputs' own threads have opened them.
// NOLINTNEXTLINE(readability-make-member-function-const)
void ProgramOutputs::waitUntilOpen()
{
    if (synth)
        synth->waitUntilReady();
    if (systemPortStarter)
        systemPortStarter->waitUntilOpen();
}

midi::SystemPorts* ProgramOutputs::systemPort() const
{
    if (!systemPortStarter || systemPortStarter->ports().apiName().empty())
        return nullptr;
    return &systemPortStarter->ports();
}

midi::SystemPorts* ProgramOutputs::systemPorts() const
{
    return systemPortStarter ? &systemPortStarter->ports() : nullptr;
}

synth::FluidSynthOutput::Options programSynthOptions()
{
    synth::FluidSynthOutput::Options options;
    options.soundFont = synth::findSoundFont(synth::soundFontFolders(std::getenv("XDG_DATA_DIRS")));
    if (!options.soundFont.empty() && !synth::isGeneralMidiSoundFont(options.soundFont))
        diagnostics::logger().sayOnce(synth::otherSoundFontNotice(options.soundFont));
    options.loadInBackground = true;
    options.changeProgramsInBackground = true;
    return options;
}

std::unique_ptr<ProgramOutputs> openProgramOutputs(const std::string& portName, const ProblemReport& report,
                                                   synth::FluidSynthOutput::Options synthOptions)
{
    synth::routeLibraryLogs();
    auto outputs = std::make_unique<ProgramOutputs>();

    synthOptions.onReady = [report](const std::string& problem) {
        if (!problem.empty() && report)
            report(problem + "; the built-in synthesizer plays no sound");
    };
    synthOptions.onAudioLost = [report](const std::string& problem) {
        if (report)
            report(problem + "; the built-in synthesizer plays no sound");
    };
    synthOptions.onAudioBack = [report](const std::string& notice) {
        if (report)
            report(notice + "; the built-in synthesizer plays");
    };
    synthOptions.onBufferGrown = report;
    auto synth = synth::FluidSynthOutput::create(synthOptions);
    outputs->synth = synth.get();
    outputs->port.addOutput(std::move(synth));

    auto systemPort = std::make_unique<SystemPortStarter>(portName, report);
    outputs->systemPortStarter = systemPort.get();
    outputs->port.addOutput(std::move(systemPort));
    return outputs;
}

KeyLighting::VoiceSource voicesOf(synth::FluidSynthOutput* synth)
{
    return [synth]() -> std::optional<keyboard::KeyLights::Voices> {
        if (!synth || !synth->tellsVoices())
            return std::nullopt;
        const auto voices = synth->channelOneVoices();
        return keyboard::KeyLights::Voices{voices.blocks, voices.sounding};
    };
}

std::chrono::microseconds outputLatencyOf(const synth::FluidSynthOutput* synth)
{
    if (synth == nullptr || !synth->hasAudio())
        return std::chrono::microseconds{0};
    if (synth->audioDriverName() == "jack")
        return JackOutputLatency;
    return std::chrono::microseconds{static_cast<std::int64_t>(synth->bufferMilliseconds() * 1000.0)};
}

void recordRuns(midi::MidiPort& port, recording::RunRecording& recording)
{
    port.addOutput(std::make_unique<recording::RunRecordingOutput>(recording));
}

void closeProgramOutputs(ProgramOutputs& outputs)
{
    outputs.port.notesOff(midi::FirstNote, midi::LastNote);
    outputs.port.close();
    outputs.synth = nullptr;
    outputs.systemPortStarter = nullptr;
}

} // namespace app
