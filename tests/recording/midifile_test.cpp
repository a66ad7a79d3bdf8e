// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "filecases.h"
#include "filepaths.h"
#include "midifile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/wait.h>

using file_cases::FileCase;
using recording::Take;

namespace {

std::vector<std::uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where two files first differ, for a failure that says where to look.
std::string firstDifference(const std::vector<std::uint8_t>& made, const std::vector<std::uint8_t>& expected)
{
    std::size_t at = 0;
    while (at < made.size() && at < expected.size() && made[at] == expected[at])
        ++at;
    if (at == made.size() && at == expected.size())
        return "the same";
    const auto byte = [](const std::vector<std::uint8_t>& bytes, std::size_t i) {
        return i < bytes.size() ? std::to_string(bytes[i]) : std::string("the end");
    };
    return "byte " + std::to_string(at) + " is " + byte(made, at) + " where it was " + byte(expected, at) + " (sizes "
        + std::to_string(made.size()) + " and " + std::to_string(expected.size()) + ")";
}

TEST(MidiFile, EveryTakeGivesTheBytesLibsmfWroteForIt)
{
    for (const FileCase& c : file_cases::fileCases()) {
        const auto expected = readFile(std::filesystem::path(file_paths::Files) / c.file);
        ASSERT_FALSE(expected.empty()) << c.file << " is missing";
        std::string problem;
        const auto made = recording::midiFileBytes(c.take, problem);
        ASSERT_TRUE(made) << c.what << ": " << problem;
        EXPECT_EQ(firstDifference(*made, expected), "the same") << c.what << " (" << c.file << ")";
    }
}

// The lines savedrun.py prints for a file that holds the take's events.
std::vector<std::string> expectedLines(const Take& take)
{
    const auto events = recording::fileEvents(take);
    const std::int64_t end = std::max(take.endTick, events.empty() ? 0 : events.back().tick);
    std::vector<std::string> lines
        = {"type 0",        "ticks_per_beat 480", "tracks 1", "name Midi - Zandrel", "end " + std::to_string(end),
           "tempo 0 800000"};
    for (const auto& [tick, message] : events) {
        const int kind = message.status() & 0xF0;
        const std::string at = std::to_string(tick) + " ";
        switch (kind) {
        case 0x80:
        case 0x90:
            lines.push_back(at + (kind == 0x80 ? "note_off 0 " : "note_on 0 ") + std::to_string(message.data1()) + " "
                            + std::to_string(message.data2()));
            break;
        case 0xC0:
            lines.push_back(at + "program_change 0 " + std::to_string(message.data1()) + " 0");
            break;
        default: {
            const char* names[] = {"polytouch", "control_change", "", "aftertouch", "pitchwheel"};
            lines.push_back(at + names[(kind - 0xA0) >> 4] + " 0 -1 -1");
        }
        }
    }
    return lines;
}

// What the reader printed for a file, or nothing with a failure.
std::optional<std::vector<std::string>> readWithMido(const std::filesystem::path& file)
{
    const std::string command = std::string("'") + file_paths::Python + "' '" + file_paths::SavedRunScript
        + "' events '" + file.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot start " << command;
        return std::nullopt;
    }
    std::string out;
    char piece[4096];
    while (const std::size_t got = std::fread(piece, 1, sizeof piece, pipe))
        out.append(piece, got);
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << command << " failed:\n" << out;
        return std::nullopt;
    }
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < out.size();) {
        const std::size_t end = out.find('\n', start);
        lines.push_back(out.substr(start, end - start));
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

TEST(MidiFile, MidoReadsEveryMessageAtItsTick)
{
    const std::string python = file_paths::Python;
    if (python.empty() || python.ends_with("NOTFOUND"))
        GTEST_SKIP() << "no python3 to read the files with mido";
    std::string folderName = (std::filesystem::temp_directory_path() / "zandrel-midifile-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(folderName.data())) << folderName;
    const std::filesystem::path folder = folderName;
    for (const FileCase& c : file_cases::fileCases()) {
        std::string problem;
        const auto made = recording::midiFileBytes(c.take, problem);
        ASSERT_TRUE(made) << c.what << ": " << problem;
        const auto path = folder / c.file;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(made->data()), static_cast<std::streamsize>(made->size()));
        const auto lines = readWithMido(path);
        ASSERT_TRUE(lines) << c.what;
        EXPECT_EQ(*lines, expectedLines(c.take)) << c.what << " (" << c.file << ")";
    }
    std::filesystem::remove_all(folder);
}

} // namespace
