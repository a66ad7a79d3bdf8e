// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "soundfont.h"

#include <filesystem>

namespace test {

// The General MIDI soundfont the program finds on this machine, as it finds
// it at start; empty where none is installed, and the test then skips.
inline std::filesystem::path soundFont()
{
    return synth::findSoundFont(synth::soundFontFolders(nullptr));
}

} // namespace test
