// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "outputs.h"

#include "keepuntilopen.h"
#include "librarylogs.h"
#include "logger.h"
#include "register.h"
#include "runrecording.h"
#include "soundfont.h"
#include "systemportoutput.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace app {

// The system MIDI port, opened on a thread of its own: finding out which MIDI
// systems the machine has takes a few milliseconds that the window need not
// wait for. What is sent before the port is open is kept and sent, in order,
// once it is.
class SystemPortStarter : public midi::MidiOutput {
public:
    SystemPortStarter(const std::string& portName, const ProblemReport& report)
        : opener_([this, portName, report] { open(portName, report); })
    {
    }
    SystemPortStarter(const SystemPortStarter&) = delete;
    SystemPortStarter& operator=(const SystemPortStarter&) = delete;

    ~SystemPortStarter() override { opener_.join(); }

    void send(const midi::MidiBytes& message) override
    {
        if (!kept_.keep(message) && port_)
            port_->send(message);
    }

    // A MIDI port has no output level of its own.
    void setVolume(std::uint32_t) override {}

    // Any number of threads may wait.
    void waitUntilOpen() { opened_.wait(false, std::memory_order_acquire); }

    // Read after waitUntilOpen() only.
    midi::SystemPortOutput* port() const { return port_.get(); }

private:
    void open(const std::string& portName, const ProblemReport& report)
    {
        std::string problem;
        port_ = midi::SystemPortOutput::create(portName, problem);
        kept_.open([this](const midi::MidiBytes& message) {
            if (port_)
                port_->send(message);
        });
        if (!port_ && report)
            report(problem + "; the program runs without a system MIDI port");
        opened_.store(true, std::memory_order_release);
        opened_.notify_all();
    }

    synth::KeepUntilOpen<midi::MidiBytes> kept_;
    // Set before the port opens, and not changed after.
    std::unique_ptr<midi::SystemPortOutput> port_;
    std::atomic<bool> opened_{false}; // open or failed, and said so
    std::thread opener_; // last, so that it starts once the rest is in place
};

// It waits for the outputs' own threads, which is no change of its own.
// NOLINTNEXTLINE(readability-make-member-function-const)
void ProgramOutputs::waitUntilOpen()
{
    if (synth)
        synth->waitUntilReady();
    if (systemPortStarter)
        systemPortStarter->waitUntilOpen();
}

midi::SystemPortOutput* ProgramOutputs::systemPort() const
{
    return systemPortStarter ? systemPortStarter->port() : nullptr;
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
