// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "fluidsynthoutput.h"
#include "soundfont.h"

#include <filesystem>

namespace test {

// The General MIDI soundfont the program finds on this machine, as it finds
// it at start; empty where none is installed, and the test then skips.
inline std::filesystem::path soundFont()
{
    return synth::findSoundFont(synth::soundFontFolders(nullptr));
}

// The built-in synth's options for a test that renders it itself: the
// system soundfont (empty where there is none), no audio stream, that rate.
inline synth::FluidSynthOutput::Options offlineSynthOptions(double sampleRate)
{
    synth::FluidSynthOutput::Options options;
    options.soundFont = soundFont();
    options.startAudio = false;
    options.sampleRate = sampleRate;
    return options;
}

} // namespace test
