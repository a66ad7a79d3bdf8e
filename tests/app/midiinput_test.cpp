// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/completingcombobox.h"
#include "keyboard/picture.h"
#include "midi/instruments.h"
#include "tests/app/inputfixture.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

namespace {

using test::FormFixture;
using test::hex;
using test::InputFixture;
using test::Packet;
using Texts = std::vector<std::string>;

// The bytes Quiet has always sent: a note-off for every key, each as a lone
// status and a note under running status.
Texts oldQuiet()
{
    test::RecordingPort recorder;
    midi::MidiState state;
    midi::MidiPort* devices[] = {&recorder.port};
    // This drives the MIDI layer directly, with no window and no pedal ever pressed, so what is
    // recorded is the note-offs alone.
    midi::FormCreate(state, devices);
    midi::ButtonQuietClick(state);
    return hex(recorder.messages());
}

// What a pick shows and sends.
struct Picked {
    Texts sent;
    std::vector<std::uint32_t> volumes;
    QString shown;
    int entry;
    int program;
    // Compares every member, so one EXPECT_EQ covers the bytes sent, the volumes, the text shown
    // and both numbers.
    bool operator==(const Picked&) const = default;
};

// GoogleTest finds this by its name and argument type, and prints a failed comparison readably
// through it.
void PrintTo(const Picked& p, std::ostream* os)
{
    *os << '"' << p.shown.toStdString() << "\" entry " << p.entry << " program " << p.program << " sent";
    for (const auto& text : p.sent)
        *os << ' ' << text;
}

Picked pickedOn(FormFixture& f)
{
    return {hex(f.messages()), f.recorder.log->volumes, f.form->ComboBoxPatch->currentText(),
            f.form->ComboBoxPatch->itemIndex(), f.state.midi.ProgramNumber};
}

class ProgramButtons : public ::testing::TestWithParam<int> {};

TEST_P(ProgramButtons, PickTheirEntryAsAPickFromTheListDoes)
{
    const int entry = GetParam();
    InputFixture in;
    // The channel varies with the entry, so a pick must not depend on it: entry 19 goes out as C3
    // 13, entry 40 as C8 28, and entry 96 as C0 60.
    in.send({{static_cast<std::uint8_t>(0xC0 | (entry % 16)), static_cast<std::uint8_t>(entry)}});

    FormFixture byHand;
    byHand.form->ComboBoxPatch->setCurrentIndex(entry);
    // Setting the index from code does not emit activated, which Qt keeps for a user's choice, so
    // the test emits it to finish the pick.
    emit byHand.form->ComboBoxPatch->activated(entry);

    EXPECT_EQ(pickedOn(in.f), pickedOn(byHand));
    const auto name = midi::InstrumentNames[static_cast<std::size_t>(entry)];
    EXPECT_EQ(in.f.form->ComboBoxPatch->currentText(),
              QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    EXPECT_EQ(in.f.state.midi.ProgramNumber, midi::programForEntry(entry));
}

INSTANTIATE_TEST_SUITE_P(Entries, ProgramButtons, ::testing::Values(0, 19, 40, 95, 96, 103));

TEST(MidiInput, ProgramsTheListCannotShowChangeNothing)
{
    InputFixture in;
    // 104 is the first program past 103, the highest entry picked above, and 127 is the highest a
    // data byte can hold.
    in.send({{0xC0, 104}, {0xC5, 120}, {0xC0, 127}});
    // The streamed part runs on failure alone, when there is a first message to show; on success
    // front() is never called on the empty list.
    EXPECT_TRUE(in.messages().empty()) << hex(in.messages()).front();
    EXPECT_EQ(in.f.form->ComboBoxPatch->currentText(), QStringLiteral("Acoustic grand piano"));
    EXPECT_EQ(in.f.form->ComboBoxPatch->itemIndex(), -1);
}

TEST(MidiInput, ControllersBendsAndPressureGoOutOnChannelOne)
{
    InputFixture in;
    in.send(
        {{0xB3, 64, 127}, {0xE5, 0, 80}, {0xD2, 48}, {0xB0, 7, 90}, {0xB0, 91, 90}, {0xA0, 60, 1}, {0xB9, 1, 4, 1, 5}});
    // Seven packets give five messages. Channels 4, 6, 3 and 10 all become channel 1, while
    // controller 91 and the key pressure A0 are dropped. The last packet carries two values of
    // controller 1 under running status, 4 and then 5, and just the later one goes out.
    EXPECT_EQ(hex(in.messages()), (Texts{"B0 40 7F", "E0 00 50", "D0 30", "B0 07 5A", "B0 01 05"}));
    EXPECT_TRUE(in.f.state.midi.SustainDown);
    EXPECT_FALSE(in.f.state.midi.SostenutoDown);
}

// Quiet with a pedal down on channel 1 raises it first, then sends what it
// always has; with none down, exactly what it always has.
struct QuietCase {
    // Becomes the end of the test's name, so it must be unique and hold letters, digits or
    // underscores.
    std::string name;
    std::vector<Packet> before;
    Texts first;
};

void PrintTo(const QuietCase& c, std::ostream* os)
{
    *os << c.name;
}

class QuietWithPedals : public ::testing::TestWithParam<QuietCase> {};

TEST_P(QuietWithPedals, RaisesThePedalsDownThenEndsTheKeys)
{
    InputFixture in;
    in.send(GetParam().before);
    // Drops what the setup sent but leaves the pedal state, which is what Quiet acts on.
    in.f.recorder.log->clear();
    in.f.form->ButtonQuiet->click();
    Texts expected = GetParam().first;
    for (const auto& text : oldQuiet())
        expected.push_back(text);
    EXPECT_EQ(hex(in.messages()), expected);

    // The pedals are up now: Quiet again sends the old bytes alone.
    in.f.recorder.log->clear();
    in.f.form->ButtonQuiet->click();
    EXPECT_EQ(hex(in.messages()), oldQuiet());
}

// A pedal counts as down from 64 up: 64 gets raised, 63 is already up. One pressed on channel 3 or
// 5 is raised on channel 1, where it was sent. BothDown presses sostenuto first, yet sustain is
// raised first, so the order is fixed and not that of pressing. Controller 121 clears both pedals,
// leaving Quiet nothing to raise.
INSTANTIATE_TEST_SUITE_P(
    Table, QuietWithPedals,
    ::testing::Values(QuietCase{"NoPedalEver", {}, {}}, QuietCase{"NotesOnly", {{0x90, 60, 100}, {0x80, 60, 0}}, {}},
                      QuietCase{"SustainDown", {{0xB0, 64, 127}}, {"B0 40 00"}},
                      QuietCase{"SustainHalfDown", {{0xB4, 64, 64}}, {"B0 40 00"}},
                      QuietCase{"SustainReleased", {{0xB0, 64, 127}, {0xB0, 64, 63}}, {}},
                      QuietCase{"SostenutoDown", {{0xB0, 66, 100}}, {"B0 42 00"}},
                      QuietCase{"BothDown", {{0xB0, 66, 100}, {0xB2, 64, 127}}, {"B0 40 00", "B0 42 00"}},
                      QuietCase{"SoftPedalOnly", {{0xB0, 67, 127}}, {}},
                      QuietCase{"ResetByTheController", {{0xB0, 64, 127}, {0xB0, 66, 127}, {0xB0, 121, 0}}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(MidiInput, ClosingRaisesThePedalsAndEndsTheNotesItLeftSounding)
{
    InputFixture in;
    in.send({{0x90, 60, 100}, {0x90, 90, 80}, {0xB0, 64, 127}, {0xB0, 66, 127}, {0x80, 60, 0}});
    in.f.recorder.log->clear();
    // Destroys the input while the window and its recorder live on, so the closing messages can
    // still be read.
    in.input.reset();
    // Note 60 ended at its note-off, held by the pedal only: raising the
    // pedal ends it. Note 90 never had its note-off.
    EXPECT_EQ(hex(in.messages()), (Texts{"B0 40 00", "B0 42 00", "80 5A 40"}));
}

TEST(MidiInput, ClosingWithNoPedalDownEndsTheNotesAlone)
{
    InputFixture in;
    in.send({{0x90, 61, 100}, {0xB0, 64, 127}, {0xB0, 64, 0}});
    in.f.recorder.log->clear();
    in.input.reset();
    // The pedal went down and came up again, so no pedal message is due; 3D is note 61, whose
    // note-off never came.
    EXPECT_EQ(hex(in.messages()), (Texts{"80 3D 40"}));
}

} // namespace
