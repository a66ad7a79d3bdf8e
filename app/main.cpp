#include "application.h"
#include "outputs.h"
#include "programstate.h"
#include "unit1.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv)
{
    // A MIDI port or an audio stream on JACK is welcome where a JACK server
    // runs, but the program never starts one of its own.
    setenv("JACK_NO_START_SERVER", "1", 0);

    app::Application application(argc, argv);
    app::ProgramState state;
    try {
        auto outputs = app::openProgramOutputs(QString::fromUtf8(app::WindowCaption).trimmed().toStdString());
        for (const auto& problem : outputs->problems)
            std::fprintf(stderr, "zandrel: %s\n", problem.c_str());

        midi::MidiPort* const devices[] = {&outputs->port};
        {
            app::TForm1 form(state, devices);
            form.show();
            application.exec();
        }
        app::closeProgramOutputs(*outputs);
    } catch (const std::exception& error) {
        app::showErrorBox(QString::fromUtf8(error.what()));
    } catch (...) {
        app::showErrorBox(QString());
    }
    return 0;
}
