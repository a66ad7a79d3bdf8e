// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/instruments.h"
#include "midi/register.h"
#include "tests/support/recordingoutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using test::hex;
using test::RecordingPort;

namespace {

// Every test starts from a state that FormCreate has just set up with a single device, the
// recorder's port, so whatever the control functions send can be read back from the recorder. The
// recorder is declared before devices because the initializer of devices takes the address of its
// port.
class ControlsTest : public ::testing::Test {
protected:
    // Several tests compare the whole log without clearing it first, so FormCreate must record no
    // message or volume of its own.
    void SetUp() override { midi::FormCreate(state, devices); }
    RecordingPort recorder;
    midi::MidiPort* devices[1] = {&recorder.port};
    midi::MidiState state;
};

struct PatchCase {
    std::string name;
    int program;
};

void PrintTo(const PatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class PatchChoiceTest : public ControlsTest, public ::testing::WithParamInterface<PatchCase> {};

TEST_P(PatchChoiceTest, SendsProgramZeroThenTheProgramThenASilentNoteOn)
{
    const auto& entries = midi::InstrumentNames;
    // The entry is looked up by name, which ties the displayed text to the program: "Guitar fret
    // noise" has to lead to 120 although its position in the list is lower.
    const auto* const found = std::find(entries.begin(), entries.end(), GetParam().name);
    ASSERT_NE(found, entries.end());
    midi::ComboBoxPatchChange(state, static_cast<int>(found - entries.begin()));

    char program[8];
    std::snprintf(program, sizeof program, "C0 %02X", GetParam().program);
    // For "Church organ", program 19, the log must read C0 00, C0 13, 90 00 00.
    EXPECT_EQ(hex(recorder.messages()), (std::vector<std::string>{"C0 00", program, "90 00 00"}));
    EXPECT_EQ(recorder.log->volumes, std::vector<std::uint32_t>{0xFFFF});
    EXPECT_EQ(state.ProgramNumber, GetParam().program);
}

// GoogleTest allows no spaces or parentheses in test names, so the suffix is built from the
// program number, which must stay unique among the cases. Programs 95 and 120 lie on either side
// of the gap in the list.
INSTANTIATE_TEST_SUITE_P(Table, PatchChoiceTest,
                         ::testing::Values(PatchCase{"Acoustic grand piano", 0}, PatchCase{"Church organ", 19},
                                           PatchCase{"Pad 8 (sweep)", 95}, PatchCase{"Guitar fret noise", 120},
                                           PatchCase{"Gunshot", 127}),
                         [](const auto& info) { return "Program" + std::to_string(info.param.program); });

TEST_F(ControlsTest, NoEntrySelectedSendsNothingAndKeepsTheProgram)
{
    midi::ComboBoxPatchChange(state, 19);
    // Clearing drops what choosing entry 19 recorded, so the checks below see only the call with
    // -1.
    recorder.log->clear();
    midi::ComboBoxPatchChange(state, -1);
    EXPECT_TRUE(recorder.messages().empty());
    EXPECT_TRUE(recorder.log->volumes.empty());
    EXPECT_EQ(state.ProgramNumber, 19);
}

TEST_F(ControlsTest, LoudnessSetsTheVelocityOfLaterNoteOnsAndSendsNothing)
{
    midi::TrackBarLoudnessChange(state, 0);
    EXPECT_TRUE(recorder.messages().empty());
    // Only the key is set here; the velocity comes from the track bar, so 0 gives 90 3C 00 and 100
    // gives 90 3D 64.
    state.MidiMessage.Data1 = 60;
    midi::SendShortMessage(state, state.MidiMessage.packed());
    midi::TrackBarLoudnessChange(state, 100);
    state.MidiMessage.Data1 = 61;
    midi::SendShortMessage(state, state.MidiMessage.packed());
    EXPECT_EQ(hex(recorder.messages()), (std::vector<std::string>{"90 3C 00", "90 3D 64"}));
}

TEST_F(ControlsTest, QuietSendsNoteOffsForTheRangeAndNothingElse)
{
    midi::ButtonQuietClick(state);
    const auto& sent = recorder.messages();
    ASSERT_EQ(sent.size(), 94u);
    // The 94 messages are 47 pairs, a note-off for key 0 and then one for key 35 + i, which covers
    // keys 35 to 81.
    for (std::size_t i = 0; i < 47; ++i) {
        EXPECT_EQ(hex(sent[2 * i]), "80 00 00");
        EXPECT_EQ(sent[2 * i + 1], midi::makeMessage(0x80, static_cast<std::uint8_t>(35 + i), 0));
    }
    EXPECT_EQ(state.MidiMessage.Status, 0x80);
}

TEST(InstrumentList, EntriesMapToProgramsSkipping96To119)
{
    std::vector<int> programs;
    programs.reserve(static_cast<std::size_t>(midi::InstrumentCount));
    for (int i = 0; i < midi::InstrumentCount; ++i)
        programs.push_back(midi::programForEntry(i));
    EXPECT_TRUE(std::is_sorted(programs.begin(), programs.end()));
    EXPECT_EQ(std::count_if(programs.begin(), programs.end(), [](int p) { return p >= 96 && p < 120; }), 0);
    // Entry 95 is the last whose number equals its program; from entry 96 on the program is 24
    // higher, so entry 103 gives 127 and 104 is out of range.
    EXPECT_EQ(programs[95], 95);
    EXPECT_EQ(programs[96], 120);
    EXPECT_EQ(midi::programForEntry(-1), -1);
    EXPECT_EQ(midi::programForEntry(104), -1);
}

} // namespace
