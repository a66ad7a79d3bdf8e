// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/radiogroup.h"
#include "keyboard/geometry.h"
#include "keyboard/picture.h"
#include "tests/support/formfixture.h"
#include "tests/support/recordingoutput.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QWindow>

#include <string>
#include <vector>

namespace {

using test::noteOnNotes;
using Notes = std::vector<int>;

// Drives the picture of a fresh main window as a user would: every event
// enters at the window, as from the desktop, and Qt hands it to the picture.
class KeyStrike : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(window(), nullptr); }

    QWindow* window() const { return fixture.form->windowHandle(); }
    QPoint at(int x, int y) const { return fixture.form->ImageKeyboard->mapTo(fixture.form.get(), QPoint(x, y)); }

    void click(int x, int y, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers keys = {})
    {
        QTest::mouseClick(window(), button, keys, at(x, y));
    }
    void move(int x, int y) { QTest::mouseMove(window(), at(x, y)); }
    void press(int x, int y) { QTest::mousePress(window(), Qt::LeftButton, {}, at(x, y)); }
    void release(int x, int y) { QTest::mouseRelease(window(), Qt::LeftButton, {}, at(x, y)); }
    // NOLINTNEXTLINE(readability-make-member-function-const): it changes the fixture's window
    void chooseMove() { fixture.form->RadioGroupKeyStrike->setItemIndex(1); }

    Notes played() const { return noteOnNotes(fixture.messages()); }
    void forget() { fixture.recorder.log->clear(); }

    test::FormFixture fixture;
};

// Every button strikes, with or without modifier keys, as often as it is
// pressed, on the same key as on any other.
TEST_F(KeyStrike, ClickTwiceOnOneKeySoundsTwiceWithAnyButton)
{
    struct Press {
        Qt::MouseButton button = Qt::NoButton;
        Qt::KeyboardModifiers keys;
    };
    const Press presses[] = {
        {Qt::LeftButton, {}},
        {Qt::RightButton, {}},
        {Qt::MiddleButton, {}},
        {Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier},
    };
    for (const auto& p : presses) {
        forget();
        click(40, 110, p.button, p.keys);
        click(40, 110, p.button, p.keys);
        EXPECT_EQ(played(), (Notes{35, 35})) << "button " << p.button;
    }
}

TEST_F(KeyStrike, DoubleClickSoundsForBothPresses)
{
    QTest::mouseDClick(window(), Qt::LeftButton, {}, at(65, 80));
    EXPECT_EQ(played(), (Notes{37, 37}));
}

// Fractional positions, as a scaled screen delivers them, lie in the pixel
// they fall in: a position is never rounded into the next pixel.
TEST_F(KeyStrike, FractionalPositionLiesInThePixelBelowIt)
{
    struct Case {
        QPointF position;
        Notes notes;
    };
    const Case cases[] = {
        {{61.6, 80.0}, {36}}, // x 61, left of the zone of 37
        {{65.0, 104.6}, {37}}, // y 104, the zone's last row
        {{48.9, 110.0}, {35}}, // x 48, not yet 36
        {{32.6, 110.0}, {}}, // x 32, the left separator
        {{495.6, 110.0}, {81}}, // x 495, not yet the right separator
    };
    keyboard::KeyboardPicture* picture = fixture.form->ImageKeyboard;
    for (const auto& c : cases) {
        forget();
        QMouseEvent event(QEvent::MouseButtonPress, c.position, picture->mapToGlobal(c.position), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(picture, &event);
        EXPECT_EQ(played(), c.notes) << "at " << c.position.x() << ", " << c.position.y();
    }
}

TEST_F(KeyStrike, MoveWithinOneKeySoundsOnce)
{
    chooseMove();
    for (int x = 71; x <= 78; ++x)
        move(x, 90 + x % 3 * 10);
    EXPECT_EQ(played(), (Notes{38}));
}

// Passing over the keys with no button held plays each key once, black and
// white alike, in order.
TEST_F(KeyStrike, SweepAcrossTheKeysPlaysEachOnce)
{
    chooseMove();
    for (int x = 0; x < keyboard::PictureWidth; ++x)
        move(x, 80);
    Notes chromatic;
    for (int note = 35; note <= 81; ++note)
        chromatic.push_back(note);
    EXPECT_EQ(played(), chromatic);
}

TEST_F(KeyStrike, ClickedKeyIsSilentInMoveModeUntilAnotherIsStruck)
{
    click(65, 80);
    chooseMove();
    move(67, 90); // the key just clicked
    move(66, 70);
    move(65, 110); // the white key below it
    move(67, 90); // and back
    EXPECT_EQ(played(), (Notes{37, 36, 37}));
}

TEST_F(KeyStrike, SlidingOffTheKeysAndBackIsSilent)
{
    chooseMove();
    move(40, 80);
    move(40, keyboard::KeysTop); // the frame line above
    move(40, 20); // the numbers
    move(41, 100); // back onto the key
    move(40, keyboard::KeysBottom); // the frame line below
    move(26, 110); // the partial key left of the first
    move(42, 115);
    EXPECT_EQ(played(), (Notes{35}));
}

// With a button held, moves go on arriving after the pointer has left the
// picture, with coordinates outside it; there is no key there.
TEST_F(KeyStrike, MovesOutsideThePictureSoundNothing)
{
    chooseMove();
    QSignalSpy moves(fixture.form->ImageKeyboard, &keyboard::KeyboardPicture::mouseMove);
    move(40, 110);
    press(40, 110);
    const QPoint outside[] = {{-65, -80}, {-70, 110}, {-1, 80}, {100, -1}, {600, 110}};
    for (const QPoint& p : outside)
        move(p.x(), p.y());
    release(600, 110);

    EXPECT_EQ(played(), (Notes{35}));
    ASSERT_FALSE(moves.isEmpty());
    EXPECT_EQ(moves.last(), (QList<QVariant>{600, 110}));
    EXPECT_TRUE(std::any_of(moves.begin(), moves.end(), [](const QList<QVariant>& m) {
        return m == QList<QVariant>{-65, -80};
    }));
}

// Each key sends one complete note-on on channel 1 with the loudness set at
// the time: 90 nn vv.
TEST_F(KeyStrike, EveryKeySendsNoteOnWithTheCurrentVelocity)
{
    struct Key {
        int note;
        int x;
        int y;
    };
    std::vector<Key> keys;
    for (std::size_t i = 0; i < keyboard::WhiteKeyNotes.size(); ++i)
        keys.push_back({keyboard::WhiteKeyNotes[i],
                        (keyboard::WhiteKeySeparators[i] + keyboard::WhiteKeySeparators[i + 1]) / 2, 110});
    for (const auto& zone : keyboard::BlackKeyZones)
        keys.push_back({zone.note, (zone.left + zone.right) / 2, 80});

    std::vector<std::string> expected;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const int velocity = static_cast<int>(3 + 2 * i);
        fixture.form->TrackBarLoudness->setValue(velocity);
        forget();
        click(keys[i].x, keys[i].y);
        EXPECT_EQ(test::hex(fixture.messages()),
                  std::vector<std::string>{test::hex(midi::makeMessage(0x90, static_cast<std::uint8_t>(keys[i].note),
                                                                       static_cast<std::uint8_t>(velocity)))})
            << "note " << keys[i].note;
    }
}

} // namespace
