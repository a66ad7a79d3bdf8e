// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "recording/midifile.h"
#include "tests/recording/filecases.h"
#include "tests/recording/filepaths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>

using file_cases::FileCase;
using recording::Take;

namespace {

// Checks the MIDI file writer from three sides: its bytes against stored files, its events as mido
// reads them back, and its refusal of takes that no file can hold. The first two walk the same
// table of takes; the byte comparison reports the first difference, while the mido test writes
// each file to a temporary folder, runs a script on it and compares the printed lines with lines
// built from the take. Smaller tests pin the header and the variable-length delta times.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, which the caller has to check for.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where two files first differ, for a failure that says where to look.
std::string firstDifference(const std::vector<std::uint8_t>& made, const std::vector<std::uint8_t>& expected)
{
    std::size_t at = 0;
    // Stops at the first mismatch or at the end of the shorter file, so a file that is a prefix of
    // the other still counts as different. For {1, 2} against {1, 2, 3} the result is "byte 2 is
    // the end where it was 3 (sizes 2 and 3)".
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
        // Asserted, not expected, because the optional is dereferenced next.
        ASSERT_TRUE(made) << c.what << ": " << problem;
        EXPECT_EQ(firstDifference(*made, expected), "the same") << c.what << " (" << c.file << ")";
    }
}

// The lines savedrun.py prints for a file that holds the take's events.
std::vector<std::string> expectedLines(const Take& take)
{
    // The events come from the writer's own list, not from take.sent, so this comparison covers
    // how events are encoded and not how they are derived from the take.
    const auto events = recording::fileEvents(take);
    // The track cannot end before its last event, so a later event wins over endTick. A take with
    // no events ends at endTick.
    const std::int64_t end = std::max(take.endTick, events.empty() ? 0 : events.back().tick);
    std::vector<std::string> lines
        = {"type 0",        "ticks_per_beat 480", "tracks 1", "name Midi - Zandrel", "end " + std::to_string(end),
           "tempo 0 800000"};
    for (const auto& [tick, message] : events) {
        // Drops the channel nibble. The lines below all say channel 0, so the takes must stay on
        // that channel.
        const int kind = message.status() & 0xF0;
        const std::string at = std::to_string(tick) + " ";
        switch (kind) {
        case 0x80:
        // A note-on with velocity 0 stays "note_on" here, although MIDI treats it as a note-off.
        case 0x90:
            lines.push_back(at + (kind == 0x80 ? "note_off 0 " : "note_on 0 ") + std::to_string(message.data1()) + " "
                            + std::to_string(message.data2()));
            break;
        case 0xC0:
            lines.push_back(at + "program_change 0 " + std::to_string(message.data1()) + " 0");
            break;
        default: {
            // Indexed by the high nibble counted from A: 0xA0 gives 0, 0xB0 gives 1, 0xD0 gives 3
            // and 0xE0 gives 4. The empty name holds the place of 0xC0, which has its own case
            // above. Any other kind makes at() throw.
            constexpr std::array<const char*, 5> names
                = {"polytouch", "control_change", "", "aftertouch", "pitchwheel"};
            // The two -1 stand in whatever data the message carries, so these kinds are compared
            // by tick and type here; their data bytes are covered by the byte comparison.
            lines.push_back(at + names.at((kind - 0xA0) >> 4) + " 0 -1 -1");
        }
        }
    }
    return lines;
}

// What the reader printed for a file, or nothing with a failure.
std::optional<std::vector<std::string>> readWithMido(const std::filesystem::path& file)
{
    // -B: the reader leaves no compiled modules in the source tree.
    const std::string command = std::string("'") + file_paths::Python + "' -B '" + file_paths::SavedRunScript
        + "' events '" + file.string() + "' 2>&1";
    // Standard error is merged into the pipe, so the failure text below also shows what the reader
    // complained about.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot start " << command;
        return std::nullopt;
    }
    std::string out;
    std::array<char, 4096> piece{};
    // Reads until the pipe is at its end before closing it, so the reader is not cut off while it
    // still has output to write.
    while (const std::size_t got = std::fread(piece.data(), 1, piece.size(), pipe))
        out.append(piece.data(), got);
    const int status = pclose(pipe);
    // The exit code means something only after a normal exit, so WIFEXITED is tested first; a
    // reader killed by a signal fails too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << command << " failed:\n" << out;
        return std::nullopt;
    }
    std::vector<std::string> lines;
    // A newline at the very end adds no empty line: "a\n" gives just "a", since start is then 2,
    // the size. A last line without a newline is kept, because substr clips the huge count that
    // npos leads to.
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
    // Without an interpreter the test is skipped, not failed.
    if (python.empty() || python.ends_with("NOTFOUND"))
        GTEST_SKIP() << "no python3 to read the files with mido";
    std::string folderName = (std::filesystem::temp_directory_path() / "zandrel-midifile-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so the path is taken from folderName only
    // after this call.
    ASSERT_TRUE(mkdtemp(folderName.data())) << folderName;
    const std::filesystem::path folder = folderName;
    for (const FileCase& c : file_cases::fileCases()) {
        std::string problem;
        const auto made = recording::midiFileBytes(c.take, problem);
        ASSERT_TRUE(made) << c.what << ": " << problem;
        const auto path = folder / c.file;
        // Streams write chars: the same octets.
        const auto* bytes
            = reinterpret_cast<const char*>(made->data()); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the reader opens it.
        std::ofstream(path, std::ios::binary).write(bytes, static_cast<std::streamsize>(made->size()));
        const auto lines = readWithMido(path);
        // The reason for the failure is already recorded by readWithMido; this stops the test
        // before an empty optional is dereferenced.
        ASSERT_TRUE(lines) << c.what;
        EXPECT_EQ(*lines, expectedLines(c.take)) << c.what << " (" << c.file << ")";
    }
    std::filesystem::remove_all(folder);
}

TEST(MidiFile, AFileOfFormatZeroAt480Ticks)
{
    Take take;
    take.sent = {{0, file_cases::message(0xC0, 0)}, {0, file_cases::message(0x90, 60, 50)}};
    take.generationSteps = 1;
    take.endTick = 120;
    std::string problem;
    const auto bytes = recording::midiFileBytes(take, problem);
    ASSERT_TRUE(bytes) << problem;
    // The tag MThd, a length of 6, then three big-endian 16-bit numbers: format 0, one track, and
    // 0x01E0, which is 480 ticks to the beat.
    const std::vector<std::uint8_t> header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0};
    // std::equal reads as many bytes from the file as the header has, so the file must be at least
    // that long.
    ASSERT_GE(bytes->size(), header.size());
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes->begin())) << "format 0, one track, 480 ticks";
}

TEST(MidiFile, DeltaTimesTakeOneToFourBytesAndNothingPastThem)
{
    struct Case {
        std::int64_t value;
        std::vector<std::uint8_t> bytes; // empty: refused
    };
    // Each byte carries seven bits, highest first, with the top bit set on all but the last: 128
    // is 1 * 128 + 0, so 81 00. The values sit on both sides of every change of length, and the
    // last rows are just past the limit, negative, or at the ends of the 64-bit range.
    const std::vector<Case> cases = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x81, 0x80, 0x00}},
        {2097151, {0xFF, 0xFF, 0x7F}},
        {2097152, {0x81, 0x80, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0x10000000, {}},
        {std::numeric_limits<std::int64_t>::max(), {}},
        {-1, {}},
        {std::numeric_limits<std::int64_t>::min(), {}},
    };
    // Four bytes of seven bits make 28 bits, hence this limit.
    EXPECT_EQ(recording::MaxVariableLength, 0x0FFFFFFF);
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes = {0x42}; // what came before stays
        const bool taken = recording::appendVariableLength(bytes, c.value);
        EXPECT_EQ(taken, !c.bytes.empty()) << c.value;
        std::vector<std::uint8_t> expected = {0x42};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        // For a refused value only the 0x42 is expected, so a refusal must not leave part of a
        // number behind.
        EXPECT_EQ(bytes, expected) << c.value;
    }
}

// A take that no file can hold gives no bytes and a line that says why.
TEST(MidiFile, ATakeNoFileCanHoldIsAClearProblem)
{
    midi::MidiBytes shortControl = file_cases::message(0xB0, 7, 100);
    // All three bytes are still stored; the size alone makes the message short, and the problem
    // text must print two bytes, B0 07.
    shortControl.size = 2;
    midi::MidiBytes clock;
    clock.bytes = {0xF8, 0, 0};
    clock.size = 1;
    struct Case {
        const char* what;
        std::vector<recording::TimedMessage> sent;
        std::int64_t end;
        const char* problem;
    };
    // The limit applies to the gap between neighbours, not to the tick itself: 5 + 0x7FFFFFFF less
    // 5 is the 2147483647 in the second text. The end counts as one more gap after the last event,
    // as the third row shows with an event at 0 and the end at 0x10000000.
    const std::vector<Case> cases = {
        {"an event a delta too far from the start",
         {{0x10000000, file_cases::message(0x90, 60, 50)}},
         0x10000000,
         "the run is too long for a MIDI file: 268435456 ticks lie between two of its events, and a file holds at "
         "most 268435455"},
        {"an event a delta too far from the one before",
         {{5, file_cases::message(0xC0, 1)}, {5 + 0x7FFFFFFFLL, file_cases::message(0xC0, 2)}},
         0,
         "the run is too long for a MIDI file: 2147483647 ticks lie between"},
        {"an end a delta too far from the last event",
         {{0, file_cases::message(0xC0, 1)}},
         0x10000000,
         "the run is too long for a MIDI file: 268435456 ticks"},
        {"an event before the start", {{-1, file_cases::message(0xC0, 1)}}, 0, "an event of the run lies at tick -1"},
        {"a data byte of eight bits",
         {{0, file_cases::message(0xB0, 7, 0x80)}},
         10,
         "not a MIDI channel message: B0 07 80"},
        {"a note past the last", {{0, file_cases::message(0x90, 200, 50)}}, 10, "not a MIDI channel message: 90 C8 32"},
        {"a message short of a data byte", {{0, shortControl}}, 10, "not a MIDI channel message: B0 07"},
        {"a system message", {{0, clock}}, 10, "not a MIDI channel message: F8"},
    };
    for (const auto& c : cases) {
        Take take;
        take.sent = c.sent;
        take.endTick = c.end;
        std::string problem;
        const auto bytes = recording::midiFileBytes(take, problem);
        // Expected, not asserted, so the remaining rows still run after a failure.
        EXPECT_FALSE(bytes) << c.what;
        // Some rows give only the start of the text, so it is matched as a part of the problem.
        EXPECT_THAT(problem, testing::HasSubstr(c.problem)) << c.what;
    }
}

} // namespace
