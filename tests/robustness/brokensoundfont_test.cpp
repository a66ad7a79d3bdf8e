// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/fluidsynthoutput.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::filesystem::path GmSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// What the process writes on standard error while it lives.
class StandardErrorCapture {
public:
    StandardErrorCapture()
        : saved_(dup(STDERR_FILENO))
        , file_(std::tmpfile())
    {
        std::fflush(stderr);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StandardErrorCapture()
    {
        restore();
        std::fclose(file_);
    }
    // Standard error is put back and the file closed once, by the capture
    // that took them.
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
    std::string text()
    {
        restore();
        std::string captured;
        std::rewind(file_);
        for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_))
            captured += static_cast<char>(c);
        return captured;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

// A file where the soundfont should be that is none: the synth says it
// cannot be read and plays nothing, and no library behind it writes a word
// on standard error, where the program's own line about it goes.
TEST(BrokenSoundFont, LoadsQuietlyAndSaysItCannotBeRead)
{
    if (!std::filesystem::exists(GmSoundFont))
        GTEST_SKIP() << "no " << GmSoundFont << " to cut short (Debian package fluid-soundfont-gm)";
    // A real soundfont cut off after its first megabyte: the header is right,
    // the samples stop short and the presets are missing.
    std::string firstMegabyte(1 << 20, '\0');
    std::ifstream(GmSoundFont, std::ios::binary)
        .read(firstMegabyte.data(), static_cast<std::streamsize>(firstMegabyte.size()));
    struct Case {
        const char* kind;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"cut short", firstMegabyte},
        {"no soundfont at all", std::string(4096, 'x')},
    };
    const auto folder = std::filesystem::temp_directory_path() / ("zandrel-soundfont-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    for (const auto& c : cases) {
        const auto path = folder / "default-GM.sf2";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        synth::FluidSynthOutput::Options options;
        options.soundFont = path;
        options.startAudio = false;
        StandardErrorCapture capture;
        auto synth = synth::FluidSynthOutput::create(options);
        synth->waitUntilReady();
        const std::string written = capture.text();
        EXPECT_EQ(written, "") << c.kind;
        EXPECT_FALSE(synth->hasSoundFont()) << c.kind;
        EXPECT_NE(synth->problem().find("cannot be read"), std::string::npos) << c.kind << ": " << synth->problem();
    }
    std::filesystem::remove_all(folder);
}

} // namespace
