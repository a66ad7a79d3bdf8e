// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/inputparser.h"
#include "tests/support/recordingoutput.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using test::hex;
using test::RecordingPort;

namespace {

using Packet = std::vector<std::uint8_t>;

// One row of the table: the packets go in one after the other, and the messages in played must
// come out in that order. Packets mostly write data bytes in decimal while played is hexadecimal
// text, so {0x93, 40, 1} is expected as "90 28 01": channel 4 becomes channel 1 and key 40 reads
// 28.
struct InputCase {
    // Also becomes the suffix of the test's name, so it may hold only letters and digits and must
    // differ from row to row.
    const char* name;
    // Each inner list is one call of readPacket, so where a message is split matters: the same
    // bytes in one packet or in two can give different results.
    std::vector<Packet> packets;
    // What reaches the port: each message kept, whole, on channel 1.
    std::vector<std::string> played;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in a
// failure instead of the raw bytes of the struct.
void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << c.name;
}

class InputTable : public ::testing::TestWithParam<InputCase> {};

// A note-on with velocity 0 comes out as a note-off with velocity 64 (80 46 40 for key 70),
// whereas a real note-off keeps the velocity it was sent with, even 0. Real-time bytes from 0xF8
// up may stand between the bytes of a message without disturbing it, while system exclusive and
// system common bytes end running status.
TEST_P(InputTable, PlaysWhatItKeepsOnChannelOneAndNothingElse)
{
    // One parser serves all packets of a row, since running status and an open system exclusive
    // carry over from packet to packet. A new one for each packet would lose the status that {62,
    // 51} relies on after {0x91, 60, 50}.
    midi::InputParser parser;
    RecordingPort recorder;
    // An incomplete message is dropped at the end of its packet, but its status stays in force.
    // With {0x90, 60}, {50}, {0x90}, {61, 50}, the lone 50 is not the missing velocity: it starts
    // another message, which is cut short too, and only 90 3D 32 is played.
    for (const auto& packet : GetParam().packets)
        parser.readPacket(packet,
                          [&](const midi::MidiBytes& message) { recorder.port.shortMessage(message.packed()); });
    // The whole list is compared, so an extra, missing or reordered message fails the row, and an
    // empty played demands that nothing gets through.
    EXPECT_EQ(hex(recorder.messages()), GetParam().played);
}

// The ALSA sequencer hands over one complete message a packet; JACK the raw
// bytes of an event, which a sender may fill with anything.
INSTANTIATE_TEST_SUITE_P(
    Table, InputTable,
    ::testing::Values(
        InputCase{"NoteOnAndOff", {{0x90, 60, 100}, {0x80, 60, 30}}, {"90 3C 64", "80 3C 1E"}},
        InputCase{"EveryChannelPlaysOnChannelOne",
                  {{0x93, 40, 1}, {0x8F, 40, 2}, {0x9F, 41, 127}, {0xB5, 64, 127}, {0xEA, 0, 80}, {0xDC, 9}},
                  {"90 28 01", "80 28 02", "90 29 7F", "B0 40 7F", "E0 00 50", "D0 09"}},
        InputCase{"NoteOnWithVelocityZeroIsANoteOff", {{0x95, 70, 90}, {0x95, 70, 0}}, {"90 46 5A", "80 46 40"}},
        InputCase{"NotesBeyondTheKeyboardArePlayed",
                  {{0x90, 0, 1}, {0x90, 127, 127}, {0x90, 34, 9}, {0x90, 82, 9}},
                  {"90 00 01", "90 7F 7F", "90 22 09", "90 52 09"}},
        InputCase{"ThePedals",
                  {{0xB0, 64, 127}, {0xB1, 64, 0}, {0xB2, 66, 100}, {0xB3, 66, 10}, {0xB4, 67, 64}, {0xB5, 67, 63}},
                  {"B0 40 7F", "B0 40 00", "B0 42 64", "B0 42 0A", "B0 43 40", "B0 43 3F"}},
        InputCase{"TheWheelsAndLevels",
                  {{0xB0, 1, 90}, {0xB6, 7, 100}, {0xB7, 10, 0}, {0xBF, 11, 127}},
                  {"B0 01 5A", "B0 07 64", "B0 0A 00", "B0 0B 7F"}},
        // Registered parameter 0 (the bend range) set to 12 semitones.
        InputCase{"TheBendRangeByRegisteredParameter",
                  {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 12}, {0xB0, 38, 0}},
                  {"B0 65 00", "B0 64 00", "B0 06 0C", "B0 26 00"}},
        InputCase{"TheChannelModeMessagesThatEndNotesOrReset",
                  {{0xB0, 120, 0}, {0xB9, 121, 0}, {0xB0, 123, 0}},
                  {"B0 78 00", "B0 79 00", "B0 7B 00"}},
        InputCase{"OtherControllersAreDropped",
                  {{0xB0, 0, 1},
                   {0xB0, 32, 1},
                   {0xB0, 2, 90},
                   {0xB0, 65, 127},
                   {0xB0, 68, 127},
                   {0xB0, 91, 100},
                   {0xB0, 93, 100},
                   {0xB0, 98, 0},
                   {0xB0, 99, 0},
                   {0xB0, 122, 0},
                   {0xB0, 124, 0},
                   {0xB0, 125, 0},
                   {0xB0, 126, 1},
                   {0xB0, 127, 0}},
                  {}},
        InputCase{"PitchBend", {{0xE0, 0, 64}, {0xE3, 127, 127}, {0xE0, 0, 0}}, {"E0 00 40", "E0 7F 7F", "E0 00 00"}},
        InputCase{"ChannelPressure", {{0xD0, 0}, {0xD7, 127}}, {"D0 00", "D0 7F"}},
        InputCase{"KeyPressureIsDropped", {{0xA0, 60, 30}, {0xA5, 61, 127}}, {}},
        InputCase{"ProgramsTheListShows", {{0xC0, 0}, {0xC4, 19}, {0xC0, 103}}, {"C0 00", "C0 13", "C0 67"}},
        InputCase{"ProgramsBeyondTheListAreDropped", {{0xC0, 104}, {0xC2, 120}, {0xC0, 127}}, {}},
        InputCase{"RunningStatusInOnePacket", {{0x90, 60, 50, 64, 51, 60, 0}}, {"90 3C 32", "90 40 33", "80 3C 40"}},
        InputCase{"RunningStatusFromPacketToPacket",
                  {{0x91, 60, 50}, {62, 51}, {60, 0}},
                  {"90 3C 32", "90 3E 33", "80 3C 40"}},
        // A wheel sends its values in running status; unknown controllers
        // in between are dropped without ending it.
        InputCase{"RunningStatusOfAController",
                  {{0xB0, 1, 10, 1, 20, 60, 50}, {1, 30}},
                  {"B0 01 0A", "B0 01 14", "B0 01 1E"}},
        InputCase{"RunningStatusOfABend", {{0xE2, 0, 64, 0, 65}, {0, 66}}, {"E0 00 40", "E0 00 41", "E0 00 42"}},
        InputCase{"RunningStatusOfAProgramChange", {{0xC0, 60, 110, 62}}, {"C0 3C", "C0 3E"}},
        InputCase{"SeveralMessagesInOnePacket",
                  {{0x90, 60, 50, 0xB0, 64, 127, 0x80, 60, 0, 0xC0, 5, 0xE0, 0, 70, 0x90, 61, 52}},
                  {"90 3C 32", "B0 40 7F", "80 3C 00", "C0 05", "E0 00 46", "90 3D 34"}},
        InputCase{"RealTimeInsideAMessage",
                  {{0x90, 0xF8, 60, 0xFE, 50, 0xFF}, {0xFA, 62, 0xFC, 51}, {0xB0, 0xF8, 64, 0xFE, 127}},
                  {"90 3C 32", "90 3E 33", "B0 40 7F"}},
        InputCase{"RealTimeAlone", {{0xF8}, {0xFA}, {0xFB}, {0xFC}, {0xFE}, {0xFF}, {0xF9}, {0xFD}}, {}},
        InputCase{"SystemExclusiveInOnePacket", {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0x90, 60, 50}}, {"90 3C 32"}},
        InputCase{"SystemExclusiveCancelsRunningStatus", {{0x90, 60, 50, 0xF0, 1, 2, 0xF7, 62, 51}}, {"90 3C 32"}},
        InputCase{
            "SystemExclusiveAcrossPackets", {{0xF0, 0x10, 60}, {1, 2, 60, 50}, {3, 0xF7}, {60, 50}, {64, 127}}, {}},
        InputCase{"SystemExclusiveCutByAStatus", {{0xF0, 1, 2, 0x90, 60, 50}}, {"90 3C 32"}},
        InputCase{"RealTimeInsideSystemExclusive", {{0xF0, 1, 0xF8, 2, 0xF7, 0x90, 60, 50}}, {"90 3C 32"}},
        InputCase{"LoneEndOfExclusive", {{0xF7, 60, 50}, {0x90, 61, 50}}, {"90 3D 32"}},
        InputCase{"SystemCommonAndItsDataAreIgnored",
                  {{0xF1, 60}, {0xF2, 60, 50}, {0xF3, 60}, {0xF6}, {0xF4, 60, 50}, {0xF5, 60, 50}},
                  {}},
        InputCase{"SystemCommonCancelsRunningStatus",
                  {{0x90, 60, 50}, {0xF6}, {61, 50}, {0xF2, 1, 2, 62, 50}, {0xB0, 1, 5}, {0xF1, 3}, {1, 6}},
                  {"90 3C 32", "B0 01 05"}},
        InputCase{"DataBytesWithoutStatus", {{60, 50}, {0x3C}, {0x00, 0x7F, 0x40}, {64, 127}}, {}},
        InputCase{"StatusInterruptedByAnotherStatus",
                  {{0x90, 60, 0x80, 61, 20}, {0x90, 0xB0, 7, 1}},
                  {"80 3D 14", "B0 07 01"}},
        InputCase{"MessageCutShortAtTheEndOfAPacket", {{0x90, 60}, {50}, {0x90}, {61, 50}}, {"90 3D 32"}},
        // A pedal's value left out: neither the next packet's byte nor a new
        // status completes it.
        InputCase{"ControllerWithAMissingDataByte",
                  {{0xB0, 64}, {127}, {0xB0, 64, 0x90, 60, 50}, {0xB0, 64, 127}},
                  {"90 3C 32", "B0 40 7F"}},
        InputCase{"BendWithAMissingDataByte", {{0xE0, 0}, {64}, {0xE0, 0, 64}}, {"E0 00 40"}},
        InputCase{"CutShortMessageLeavesRunningStatus", {{0x90, 60, 50, 61}, {62, 51}}, {"90 3C 32", "90 3E 33"}},
        InputCase{"EmptyPackets", {{}, {0x90, 60, 50}, {}}, {"90 3C 32"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every controller the input plays is in the table above; no other is kept.
TEST(InputParser, KeepsExactlyThePlayedControllers)
{
    std::vector<int> kept;
    // Controller numbers are data bytes and end at 127; from 128 on the byte would be read as a
    // status.
    for (int controller = 0; controller < 128; ++controller) {
        // A new parser for each controller keeps running status from one packet from affecting the
        // next.
        midi::InputParser parser;
        // The packet arrives on channel 8 and is expected back with status 0xB0, so the channel
        // change is checked for each kept controller. The value 0 must pass unchanged, unlike the
        // velocity 0 of a note-on.
        const Packet packet = {0xB7, static_cast<std::uint8_t>(controller), 0};
        // The lambda refers to the loop's controller, so it counts on being called before
        // readPacket returns.
        parser.readPacket(packet, [&](const midi::MidiBytes& message) {
            EXPECT_EQ(message, midi::makeMessage(0xB0, static_cast<std::uint8_t>(controller), 0));
            // Adding an entry per call, not per controller, makes a message delivered twice show
            // up as a duplicate in kept.
            kept.push_back(controller);
        });
    }
    // The loop runs upwards, so kept is in ascending order and must match exactly. A controller
    // that the parser newly lets through has to be added here in its place, and to the table too;
    // 122 and 124 to 127 stay out although their neighbours 121 and 123 are kept.
    EXPECT_EQ(kept, (std::vector<int>{1, 6, 7, 10, 11, 38, 64, 66, 67, 100, 101, 120, 121, 123}));
}

} // namespace
