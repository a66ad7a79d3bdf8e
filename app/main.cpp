// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/application.h"
#include "app/display.h"
#include "app/fontlist.h"
#include "app/linkswitch.h"
#include "app/midiinput.h"
#include "app/outputs.h"
#include "app/programstate.h"
#include "app/signals.h"
#include "app/unit1.h"
#include "automaton/gridview.h"
#include "midi/systemports.h"
#include "tempo/linksession.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    // Answered before anything opens, so that they need no display and
    // start no sound.
    app::answerHelpAndVersion(argc, argv);

    // A MIDI port or an audio stream on JACK is welcome where a JACK server
    // runs, but the program never starts one of its own.
    setenv("JACK_NO_START_SERVER", "1", 0);
    // A client library whose server has gone (JACK's) may still write to its
    // socket; the write then fails with EPIPE, which the library handles,
    // instead of ending the program with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    // The list of fonts is read while the program connects to the display
    // and opens its outputs; the window finds it ready or nearly.
    const std::jthread fontConfiguration(app::loadFontConfiguration);
    // Where there is no display, Qt would abort with a core dump; the
    // program says what is missing and ends instead.
    app::DisplayCheck display(app::displaySetting(argc, argv));
    if (!display.problem().empty()) {
        std::fprintf(stderr, "zandrel: %s\n", display.problem().c_str());
        return EXIT_FAILURE;
    }
    app::Application application(argc, argv);
    display.close();
    const std::jthread fonts(app::readFontList);
    app::ProgramState state;
    return app::runShowingErrors([&] {
        // The soundfont loads while the window opens; a note played before
        // it is in sounds as soon as it is. What is missing for sound is told
        // on standard error when it is known, which for the soundfont is only
        // once it has loaded.
        const std::string portName = QString::fromUtf8(app::WindowCaption).trimmed().toStdString();
        const app::ProblemReport report = [](const std::string& problem) {
            std::fprintf(stderr, "zandrel: %s\n", problem.c_str());
        };
        auto outputs = app::openProgramOutputs(portName, report);
        app::recordRuns(outputs->port, state.recording);
        // The Link session the runs follow while it is on, their chords sent
        // ahead by the built-in synth's latency so that they sound on its
        // beats. It outlives the window, and the outputs read it until they
        // close.
        tempo::LinkSession link([synth = outputs->synth] { return app::outputLatencyOf(synth); },
                                [&report](std::size_t peers) {
                                    report("Ableton Link: " + std::to_string(peers)
                                           + (peers == 1 ? " peer" : " peers"));
                                });

        midi::MidiPort* const devices[] = {&outputs->port};
        {
            app::TForm1 form(state, devices);
            form.setVoiceSource(app::voicesOf(outputs->synth));
            if (auto* ports = outputs->systemPorts())
                form.setClock(&ports->clock(), &ports->clockInput());
            // Its notes play through the form's port; it goes first, ending them.
            const app::MidiInput input(state.midi, portName, report, outputs->systemPorts());
            QObject::connect(&input, &app::MidiInput::instrumentPicked, &form, &app::TForm1::selectInstrument);
            form.setSessionTime(&link);
            // Off unless the command line asks for it: the program never
            // joins a session by itself.
            const app::LinkSwitch linkSwitch(*form.PaintBox1, app::linkAsked(argc, argv), [&link, &report](bool on) {
                link.setEnabled(on);
                report(on ? "Ableton Link on" : "Ableton Link off");
            });
            app::closeOnTerminationSignals(form);
            form.show();
            app::Application::exec();
        }
        app::closeProgramOutputs(*outputs);
    });
}
