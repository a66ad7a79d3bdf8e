// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What every group of figures shares: the rows and details it prints for
// bench/run.sh, the soundfont, the fluidsynth program as a baseline, and an
// output that notes when each message reaches the end of the port.

#include "bench/measure.h"

#include "midi/output.h"

#include <QPoint>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace app {
struct ProgramOutputs;
class TForm1;
} // namespace app

namespace bench {

inline constexpr const char* PortName = "Midi - Zandrel bench";
inline constexpr int CaptureRate = 48000;

std::string format(const char* pattern, double value);
// One row of the table:
//   ROW <tab> figure <tab> target <tab> median <tab> worst <tab> baseline <tab> ratio <tab> note
void row(const std::string& figure, const std::string& target, const std::string& median, const std::string& worst,
         const std::string& baseline, const std::string& ratio, const std::string& note);
// A line of detail below the rows.
void detail(const std::string& text);
std::string ratioText(double measured, double baseline);
void reportProblem(const std::string& problem);
std::filesystem::path soundFont();
// Where a white key is clicked on the keyboard picture, in its coordinates.
QPoint keyMiddle(int note);

// The fluidsynth command-line program with its own defaults on the same
// server and soundfont, taking commands on its standard input.
bool startFluidSynthProgram(Child& child, const ServerLog& log, const std::vector<std::string>& options = {});

// The program as a player has it: its outputs open and ready, its window
// shown. Leaving it closes the window, then the outputs, as the program does.
class ShownProgram {
public:
    ShownProgram();
    ~ShownProgram();
    ShownProgram(const ShownProgram&) = delete;
    ShownProgram& operator=(const ShownProgram&) = delete;
    app::TForm1& form() { return *form_; }
    app::ProgramOutputs& outputs() { return *outputs_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    std::unique_ptr<app::ProgramOutputs> outputs_;
    std::unique_ptr<app::TForm1> form_;
};

// Notes the time at which each message reaches it, at the end of the port.
class TimingOutput : public midi::MidiOutput {
public:
    struct Arrival {
        Clock::time_point at;
        midi::MidiBytes message;
    };
    explicit TimingOutput(std::vector<Arrival>& arrivals)
        : arrivals_(arrivals)
    {
    }
    void send(const midi::MidiBytes& message) override { arrivals_.push_back({Clock::now(), message}); }
    void setVolume(std::uint32_t) override {}

private:
    std::vector<Arrival>& arrivals_;
};

} // namespace bench
