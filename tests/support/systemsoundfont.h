// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "midi/port.h"
#include "synth/fluidsynthoutput.h"
#include "synth/soundfont.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace test {

// The General MIDI soundfont the program finds on this machine, as it finds
// it at start; empty where none is installed, and the test then skips.
inline std::filesystem::path soundFont()
{
    return synth::findSoundFont(synth::soundFontFolders(nullptr));
}

// A table of cases that each skip where no soundfont is installed.
template<typename Case>
class WithSoundFont : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (soundFont().empty())
            GTEST_SKIP() << "no General MIDI soundfont installed";
    }
};

// The built-in synth's options for a test that renders it itself: the
// system soundfont (empty where there is none), no audio stream, that rate.
// It is the renderer a save uses (recording/runaudio.h), here on one thread
// as the live synth renders.
inline synth::FluidSynthOutput::Options offlineSynthOptions(double sampleRate)
{
    synth::FluidSynthOutput::Options options;
    options.soundFont = soundFont();
    options.startAudio = false;
    options.sampleRate = sampleRate;
    return options;
}

// That synth, put behind port, the port's last output; null, and nothing
// put there, where no soundfont is installed.
inline synth::FluidSynthOutput* addOfflineSynth(midi::MidiPort& port, double sampleRate)
{
    const auto options = offlineSynthOptions(sampleRate);
    if (options.soundFont.empty())
        return nullptr;
    auto output = synth::FluidSynthOutput::create(options);
    synth::FluidSynthOutput* synth = output.get();
    port.addOutput(std::move(output));
    return synth;
}

} // namespace test
