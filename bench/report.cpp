// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/report.h"

#include "app/outputs.h"
#include "app/programstate.h"
#include "app/unit1.h"
#include "keyboard/geometry.h"

#include <QTest>

#include <cstdio>

namespace bench {

std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

void row(const std::string& figure, const std::string& target, const std::string& median, const std::string& worst,
         const std::string& baseline, const std::string& ratio, const std::string& note)
{
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), target.c_str(), median.c_str(), worst.c_str(),
                baseline.c_str(), ratio.c_str(), note.c_str());
    std::fflush(stdout);
}

void detail(const std::string& text)
{
    std::printf("  %s\n", text.c_str());
    std::fflush(stdout);
}

std::string ratioText(double measured, double baseline)
{
    if (baseline <= 0)
        return "-";
    return format("%.2f", measured / baseline);
}

QPoint keyMiddle(int note)
{
    // The middle of a white key's lower part, below the black keys.
    for (std::size_t i = 0; i < keyboard::WhiteKeyNotes.size(); ++i)
        if (keyboard::WhiteKeyNotes[i] == note)
            return {(keyboard::WhiteKeySeparators[i] + keyboard::WhiteKeySeparators[i + 1]) / 2, 115};
    return {};
}

struct ShownProgram::State {
    app::ProgramState program;
    midi::MidiPort* devices[1] = {};
};

ShownProgram::ShownProgram()
    : state_(std::make_unique<State>())
    , outputs_(app::openProgramOutputs(PortName, reportProblem))
{
    outputs_->waitUntilOpen();
    state_->devices[0] = &outputs_->port;
    form_ = std::make_unique<app::TForm1>(state_->program, state_->devices);
    form_->show();
    if (!QTest::qWaitForWindowExposed(form_.get()))
        reportProblem("the window was not shown");
}

ShownProgram::~ShownProgram()
{
    form_.reset();
    app::closeProgramOutputs(*outputs_);
}

void reportProblem(const std::string& problem)
{
    std::fprintf(stderr, "zandrel_bench: %s\n", problem.c_str());
}

std::filesystem::path soundFont()
{
    return app::programSynthOptions().soundFont;
}

bool startFluidSynthProgram(Child& child, const ServerLog& log, const std::vector<std::string>& options)
{
    const auto mark = log.mark();
    std::vector<std::string> argv = {"fluidsynth", "-a", "pulseaudio", "-q"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(soundFont().string());
    if (!child.start(argv, true, true))
        return false;
    // Without the server's log (PipeWire's PulseAudio server keeps none)
    // the program is given the time it takes to load and open its stream.
    if (!log.available())
        sleepMilliseconds(2500);
    else if (!log.waitForStream(mark, 10000))
        return false;
    // The soundfont is loaded before the audio stream opens; a moment more
    // lets the stream settle before anything is measured.
    sleepMilliseconds(500);
    return true;
}

} // namespace bench
