// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/register.h"
#include "tests/support/recordingoutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using test::hex;
using test::RecordingPort;

namespace {

// Checks how packed 32-bit values turn into MIDI messages, using a port that records instead of
// playing. A table of value sequences runs through one parameterised test, where each row's values
// go to the same port in order because running status carries over between them. Plain tests then
// cover the message register after FormCreate, sends with no port, and the note-off sweep.
struct PackingCase {
    const char* name;
    std::vector<std::uint32_t> sent;
    std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const PackingCase& c, std::ostream* os)
{
    *os << c.name;
}

class PackingTest : public ::testing::TestWithParam<PackingCase> {};

TEST_P(PackingTest, EachPackedValueBecomesCompleteMessages)
{
    // A new port for each row, so no running status leaks in from another row.
    RecordingPort recorder;
    for (const auto value : GetParam().sent)
        recorder.port.shortMessage(value);
    EXPECT_EQ(hex(recorder.messages()), GetParam().expected);
}

// A low byte with its top bit set is the status: 0x00323C90 gives 90, 3C, 32. A low byte under
// 0x80 reuses the last channel status and the data bytes move down one place, so 0x00403C after
// 0x90 gives 90 3C 40.
INSTANTIATE_TEST_SUITE_P(
    Table, PackingTest,
    ::testing::Values(PackingCase{"WholeRegisterNoteOn", {0x00323C90}, {"90 3C 32"}},
                      PackingCase{"ProgramChangeAsTwoSingleBytes", {0xC0, 40}, {"C0 00", "C0 28"}},
                      PackingCase{"LoneNoteOnStatusIsSilentNoteZero", {0x90}, {"90 00 00"}},
                      PackingCase{"NoteOffThenRunningStatusNote", {0x80, 60}, {"80 00 00", "80 3C 00"}},
                      PackingCase{
                          "RunningStatusTakesSecondDataByteFromBits8To15", {0x90, 0x00403C}, {"90 00 00", "90 3C 40"}},
                      PackingCase{"DataByteWithoutRunningStatusIsDropped", {60, 0x3C}, {}},
                      PackingCase{"OneDataByteStatusIgnoresUpperBytes", {0x00FF05C0}, {"C0 05"}},
                      PackingCase{"ChannelPressureContinues", {0xD0, 0x22}, {"D0 00", "D0 22"}},
                      PackingCase{"RealTimeKeepsRunningStatus", {0x80, 0xF8, 61}, {"80 00 00", "F8", "80 3D 00"}},
                      PackingCase{"SystemCommonCancelsRunningStatus", {0x90, 0xF6, 61}, {"90 00 00", "F6"}},
                      PackingCase{"SystemExclusiveIsNoShortMessage", {0xF0, 61}, {}},
                      PackingCase{"SpareByteIsNotSent", {0x7F323C90}, {"90 3C 32"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageRegister, NoteOn60AfterFormCreateIs903C32)
{
    RecordingPort recorder;
    midi::MidiPort* devices[] = {&recorder.port};
    midi::MidiState state;
    midi::FormCreate(state, devices);
    EXPECT_TRUE(recorder.messages().empty()) << "FormCreate sends nothing";

    // Only the note is set here, so the 90 and the 32 (velocity 50) must come from FormCreate.
    state.MidiMessage.Data1 = 60;
    midi::SendShortMessage(state, state.MidiMessage.packed());
    EXPECT_EQ(hex(recorder.messages()), std::vector<std::string>{"90 3C 32"});
}

TEST(MessageRegister, SendsWithoutAPortAreIgnored)
{
    midi::MidiState state;
    // Set before FormCreate, which picks the port by this index from a list of one.
    state.MidiDevice = 3; // no such device
    RecordingPort recorder;
    midi::MidiPort* devices[] = {&recorder.port};
    midi::FormCreate(state, devices);
    EXPECT_EQ(state.MidiOut, nullptr);
    midi::SendShortMessage(state, 0x00323C90);
    midi::SetPortVolume(state, 0xFFFF);
    EXPECT_TRUE(recorder.messages().empty());
    EXPECT_TRUE(recorder.log->volumes.empty());
}

TEST(MidiPort, NotesOffSweepsTheRange)
{
    RecordingPort recorder;
    recorder.port.notesOff(35, 81);
    // 35 to 81 with both ends is 47 notes, 0x23 to 0x51. The size is asserted first because
    // front() and back() need a non-empty list.
    ASSERT_EQ(recorder.messages().size(), 47u);
    EXPECT_EQ(hex(recorder.messages().front()), "80 23 00");
    EXPECT_EQ(hex(recorder.messages().back()), "80 51 00");
}

} // namespace
