// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/soundfont.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace synth {

namespace {

// In order of preference. The alternative first, which the system's
// administrator may point at the GM font of their choice.
constexpr std::array<std::string_view, 7> PreferredFonts = {
    "default-GM.sf2",     "default-GM.sf3",        "FluidR3_GM.sf2",        "TimGM6mb.sf2",
    "FluidR3Mono_GM.sf3", "MuseScore_General.sf3", "MuseScore_General.sf2",
};

bool isRegularFile(const std::filesystem::path& path)
{
    // The error_code overload answers false for a missing or unreachable path instead of throwing.
    // Links are followed, so an alternative such as default-GM.sf2 counts when its target is a
    // file.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

std::vector<std::filesystem::path> soundFontFolders(const char* xdgDataDirs)
{
    // A variable that is set but empty falls back to the defaults, just as a null one does.
    std::string dirs = (xdgDataDirs && *xdgDataDirs) ? xdgDataDirs : "/usr/local/share:/usr/share";
    std::vector<std::filesystem::path> folders;
    std::size_t start = 0;
    // For "/a:/b" (size 5) the entries end at 2 and 5, and start then becomes 6, which ends the
    // loop. An empty entry is not absolute, so it adds nothing.
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::filesystem::path base = dirs.substr(start, end - start);
        // Only absolute entries count, as the XDG rules ask.
        if (base.is_absolute()) {
            // The folders keep the order of the entries and may not exist; findSoundFont searches
            // them in this order.
            folders.push_back(base / "sounds" / "sf2");
            folders.push_back(base / "sounds" / "sf3");
            folders.push_back(base / "soundfonts");
        }
        start = end + 1;
    }
    return folders;
}

bool isGeneralMidiSoundFont(const std::filesystem::path& font)
{
    const std::string name = font.filename().string();
    // Only the exact file name is compared, case included; the folder and the contents play no
    // part.
    return std::find(PreferredFonts.begin(), PreferredFonts.end(), name) != PreferredFonts.end();
}

std::filesystem::path findSoundFont(const std::vector<std::filesystem::path>& folders)
{
    // Names are the outer loop, so preference outranks folder order: FluidR3_GM.sf2 in the last
    // folder beats TimGM6mb.sf2 in the first.
    for (const auto name : PreferredFonts) {
        for (const auto& folder : folders) {
            auto candidate = folder / name;
            if (isRegularFile(candidate))
                return candidate;
        }
    }
    for (const auto& folder : folders) {
        std::error_code error;
        std::vector<std::filesystem::path> found;
        // A folder that cannot be opened gives an empty iteration through error, and the search
        // goes on with the next one.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const auto extension = entry.path().extension();
            if ((extension == ".sf2" || extension == ".sf3") && isRegularFile(entry.path()))
                found.push_back(entry.path());
        }
        // Directory order is unspecified, so the smallest path is taken to make the choice
        // repeatable. The first folder with a match wins, whatever later ones hold.
        if (!found.empty())
            return *std::min_element(found.begin(), found.end());
    }
    return {};
}

std::string otherSoundFontNotice(const std::filesystem::path& font)
{
    return "the soundfont " + font.string()
        + " is not a General MIDI one (Debian's fluid-soundfont-gm is); an instrument of the list that it lacks plays"
          " another, or nothing";
}

} // namespace synth
