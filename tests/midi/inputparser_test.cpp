// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "inputparser.h"
#include "recordingoutput.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using testing_support::hex;
using testing_support::RecordingPort;

namespace {

using Packet = std::vector<std::uint8_t>;

struct InputCase {
    const char* name;
    std::vector<Packet> packets;
    // What reaches the port: every note as the whole message it is sent as.
    std::vector<std::string> played;
};

void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << c.name;
}

class InputTable : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputTable, PlaysTheNotesOnChannelOneAndNothingElse)
{
    midi::InputParser parser;
    RecordingPort recorder;
    for (const auto& packet : GetParam().packets)
        parser.readPacket(packet, [&](midi::NoteEvent note) { recorder.port.shortMessage(note.packed()); });
    EXPECT_EQ(hex(recorder.messages()), GetParam().played);
}

// The ALSA sequencer hands over one complete message a packet; JACK the raw
// bytes of an event, which a sender may fill with anything.
INSTANTIATE_TEST_SUITE_P(
    Table, InputTable,
    ::testing::Values(
        InputCase{"NoteOnAndOff", {{0x90, 60, 100}, {0x80, 60, 30}}, {"90 3C 64", "80 3C 1E"}},
        InputCase{"EveryChannelPlaysOnChannelOne",
                  {{0x93, 40, 1}, {0x8F, 40, 2}, {0x9F, 41, 127}},
                  {"90 28 01", "80 28 02", "90 29 7F"}},
        InputCase{"NoteOnWithVelocityZeroIsANoteOff", {{0x95, 70, 90}, {0x95, 70, 0}}, {"90 46 5A", "80 46 40"}},
        InputCase{"NotesBeyondTheKeyboardArePlayed",
                  {{0x90, 0, 1}, {0x90, 127, 127}, {0x90, 34, 9}, {0x90, 82, 9}},
                  {"90 00 01", "90 7F 7F", "90 22 09", "90 52 09"}},
        InputCase{"RunningStatusInOnePacket", {{0x90, 60, 50, 64, 51, 60, 0}}, {"90 3C 32", "90 40 33", "80 3C 40"}},
        InputCase{"RunningStatusFromPacketToPacket",
                  {{0x91, 60, 50}, {62, 51}, {60, 0}},
                  {"90 3C 32", "90 3E 33", "80 3C 40"}},
        InputCase{"SeveralMessagesInOnePacket",
                  {{0x90, 60, 50, 0x80, 60, 0, 0xC0, 5, 0x90, 61, 52}},
                  {"90 3C 32", "80 3C 00", "90 3D 34"}},
        InputCase{"RealTimeInsideAMessage",
                  {{0x90, 0xF8, 60, 0xFE, 50, 0xFF}, {0xFA, 62, 0xFC, 51}},
                  {"90 3C 32", "90 3E 33"}},
        InputCase{"RealTimeAlone", {{0xF8}, {0xFA}, {0xFB}, {0xFC}, {0xFE}, {0xFF}, {0xF9}, {0xFD}}, {}},
        InputCase{"OtherChannelMessagesAreIgnored",
                  {{0xB0, 7, 100}, {0xC0, 5}, {0xE0, 0, 64}, {0xA0, 60, 30}, {0xD0, 40}, {0xB3, 123, 0}},
                  {}},
        InputCase{"RunningStatusOfAControllerPlaysNothing", {{0xB0, 7, 100, 60, 50}, {61, 52}}, {}},
        InputCase{"ProgramChangeRunningStatusPlaysNothing", {{0xC0, 60, 61, 62}}, {}},
        InputCase{"SystemExclusiveInOnePacket", {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0x90, 60, 50}}, {"90 3C 32"}},
        InputCase{"SystemExclusiveCancelsRunningStatus", {{0x90, 60, 50, 0xF0, 1, 2, 0xF7, 62, 51}}, {"90 3C 32"}},
        InputCase{"SystemExclusiveAcrossPackets", {{0xF0, 0x10, 60}, {1, 2, 60, 50}, {3, 0xF7}, {60, 50}}, {}},
        InputCase{"SystemExclusiveCutByAStatus", {{0xF0, 1, 2, 0x90, 60, 50}}, {"90 3C 32"}},
        InputCase{"RealTimeInsideSystemExclusive", {{0xF0, 1, 0xF8, 2, 0xF7, 0x90, 60, 50}}, {"90 3C 32"}},
        InputCase{"LoneEndOfExclusive", {{0xF7, 60, 50}, {0x90, 61, 50}}, {"90 3D 32"}},
        InputCase{"SystemCommonAndItsDataAreIgnored",
                  {{0xF1, 60}, {0xF2, 60, 50}, {0xF3, 60}, {0xF6}, {0xF4, 60, 50}, {0xF5, 60, 50}},
                  {}},
        InputCase{
            "SystemCommonCancelsRunningStatus", {{0x90, 60, 50}, {0xF6}, {61, 50}, {0xF2, 1, 2, 62, 50}}, {"90 3C 32"}},
        InputCase{"DataBytesWithoutStatus", {{60, 50}, {0x3C}, {0x00, 0x7F, 0x40}}, {}},
        InputCase{"StatusInterruptedByAnotherStatus", {{0x90, 60, 0x80, 61, 20}, {0x90, 0xB0, 7, 1}}, {"80 3D 14"}},
        InputCase{"MessageCutShortAtTheEndOfAPacket", {{0x90, 60}, {50}, {0x90}, {61, 50}}, {"90 3D 32"}},
        InputCase{"CutShortMessageLeavesRunningStatus", {{0x90, 60, 50, 61}, {62, 51}}, {"90 3C 32", "90 3E 33"}},
        InputCase{"EmptyPackets", {{}, {0x90, 60, 50}, {}}, {"90 3C 32"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
