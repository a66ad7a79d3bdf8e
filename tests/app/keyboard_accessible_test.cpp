// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/completingcombobox.h"
#include "app/radiogroup.h"
#include "keyboard/geometry.h"
#include "keyboard/keycursor.h"
#include "keyboard/picture.h"
#include "tests/support/formfixture.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <string>
#include <vector>

namespace {

using test::hex;
using test::noteOnNotes;
using Notes = std::vector<int>;

// The keyboard picture of a fresh main window, as a screen reader finds it
// through Qt's accessibility, and as the computer keyboard plays it.
class AccessibleKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        f.form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.form.get()));
        ASSERT_EQ(QApplication::focusWidget(), picture());
        keys = QAccessible::queryAccessibleInterface(picture());
        ASSERT_NE(keys, nullptr);
    }

    keyboard::KeyboardPicture* picture() const { return f.form->ImageKeyboard; }
    QAccessibleInterface* key(int note) const { return keys->child(note - 35); }
    void press(Qt::Key k) { QTest::keyClick(picture(), k); }
    void clickKey(int note)
    {
        const auto r = keyboard::lightedPart(note);
        QTest::mouseClick(picture(), Qt::LeftButton, {}, QPoint(r.left + r.width / 2, r.top + r.height / 2));
    }
    QImage drawn() const
    {
        QApplication::processEvents();
        return picture()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    Notes played() const { return noteOnNotes(f.messages()); }

    test::FormFixture f;
    QAccessibleInterface* keys = nullptr;
};

TEST_F(AccessibleKeys, AGroupNamedKeyboardOf47KeysNamedByTheirNotes)
{
    EXPECT_EQ(keys->role(), QAccessible::Grouping);
    EXPECT_EQ(keys->text(QAccessible::Name), QStringLiteral("Keyboard"));
    ASSERT_EQ(keys->childCount(), 47);
    for (int note = 35; note <= 81; ++note) {
        QAccessibleInterface* k = key(note);
        ASSERT_NE(k, nullptr) << note;
        EXPECT_TRUE(k->isValid());
        EXPECT_EQ(k->role(), QAccessible::Button);
        EXPECT_EQ(k->text(QAccessible::Name).toStdString(), keyboard::keyName(note));
        EXPECT_EQ(k->parent(), keys);
        EXPECT_EQ(keys->indexOfChild(k), note - 35);
        EXPECT_EQ(key(note), k) << "a key keeps its interface";
        // Its own rectangle, on the screen.
        const auto r = keyboard::keyRect(note);
        EXPECT_EQ(k->rect(), QRect(picture()->mapToGlobal(QPoint(r.left, r.top)), QSize(r.width, r.height)));
        // And a point of it finds it again, the black keys over the white.
        const auto lit = keyboard::lightedPart(note);
        const QPoint inside = picture()->mapToGlobal(QPoint(lit.left + lit.width / 2, lit.top + lit.height / 2));
        EXPECT_EQ(keys->childAt(inside.x(), inside.y()), k) << note;
        EXPECT_EQ(k->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    }
    EXPECT_EQ(key(60)->text(QAccessible::Name), QStringLiteral("C4, 60"));
    EXPECT_EQ(key(61)->text(QAccessible::Name), QStringLiteral("C sharp 4, 61"));
}

TEST_F(AccessibleKeys, OutOfRangeAsksGetNothing)
{
    for (const int index : {47, 48, -1, -100, 1 << 20})
        EXPECT_EQ(keys->child(index), nullptr) << index;
    const QPoint outside = picture()->mapToGlobal(QPoint(5, 5));
    EXPECT_EQ(keys->childAt(outside.x(), outside.y()), nullptr);
    EXPECT_EQ(keys->indexOfChild(nullptr), -1);
    EXPECT_EQ(keys->indexOfChild(QAccessible::queryAccessibleInterface(f.form->ButtonRun)), -1);
    QAccessibleInterface* k = key(60);
    EXPECT_EQ(k->childCount(), 0);
    EXPECT_EQ(k->child(0), nullptr);
    k->actionInterface()->doAction(QStringLiteral("No such action"));
    EXPECT_TRUE(f.messages().empty());
}

// A key is pressed while it is lit; the press of its action plays it as a
// click does, with the same bytes at the current loudness.
TEST_F(AccessibleKeys, AKeyIsPressedWhileLitAndItsPressIsAClick)
{
    EXPECT_FALSE(key(61)->state().pressed);
    clickKey(61);
    EXPECT_TRUE(key(61)->state().pressed);
    EXPECT_FALSE(key(60)->state().pressed);
    const auto clicked = hex(f.messages());
    f.recorder.log->clear();

    key(61)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(hex(f.messages()), clicked);
    f.form->TrackBarLoudness->setValue(90);
    f.recorder.log->clear();
    key(81)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(hex(f.messages()), std::vector<std::string>{"90 51 5A"});
    EXPECT_TRUE(key(81)->state().pressed);
    QTest::mouseClick(f.form->ButtonQuiet, Qt::LeftButton);
    EXPECT_FALSE(key(81)->state().pressed);
    EXPECT_FALSE(key(61)->state().pressed);
}

// Pressed by a screen reader during a run, a key sounds at once, in the
// run's pause, as a click there does.
TEST_F(AccessibleKeys, AKeysPressDuringARunIsAClickDuringARun)
{
    test::typeOver(f.form->ComboBoxNeighbors, "any");
    // A pause far longer than the test: the key can only sound if the pause
    // itself serves the press; closing the window then ends the run.
    f.form->setRunPause(std::chrono::seconds(30));
    std::size_t beforeKey = 0;
    QObject::connect(f.form->EditGeneration, &QLineEdit::textChanged, [&](const QString& text) {
        if (text != QStringLiteral("1"))
            return;
        QTimer::singleShot(0, [&] {
            beforeKey = f.messages().size();
            key(37)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            f.form->close();
        });
    });
    QTest::mouseClick(f.form->ButtonRun, Qt::LeftButton);
    EXPECT_EQ(f.state.automaton.Generation, 1);
    ASSERT_EQ(beforeKey, 10u) << "the first chord, of ten notes";
    EXPECT_EQ(hex(std::vector(f.messages().begin() + 10, f.messages().end())), std::vector<std::string>{"90 25 32"});
}

// Without a mouse: Left and Right move the cursor a key, Home and End to the
// ends, Space and Return strike the key under it, from 60 on; the key under
// it is the accessible focus. Musical typing plays on beside it.
TEST_F(AccessibleKeys, TheCursorMovesAndStrikesWhileTypingPlaysOn)
{
    EXPECT_EQ(picture()->cursor().note, 60);
    EXPECT_EQ(keys->focusChild(), key(60));
    press(Qt::Key_Space);
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    EXPECT_EQ(keys->focusChild(), key(61));
    EXPECT_TRUE(key(61)->state().focused);
    EXPECT_FALSE(key(60)->state().focused);
    press(Qt::Key_Left);
    press(Qt::Key_Left);
    press(Qt::Key_Enter);
    press(Qt::Key_Home);
    press(Qt::Key_Left); // stays on the lowest key
    press(Qt::Key_Space);
    press(Qt::Key_End);
    press(Qt::Key_Right);
    press(Qt::Key_Space);
    // A held Space sounds once, like a held playing key.
    QTest::keyPress(picture(), Qt::Key_Space);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(picture(), &repeat);
    QTest::keyRelease(picture(), Qt::Key_Space);
    EXPECT_EQ(played(), (Notes{60, 61, 59, 35, 81, 81}));
    EXPECT_EQ(keys->focusChild(), key(81));
    // Every stroke is a note-on at the current loudness, as from a click.
    for (const auto& m : f.messages())
        EXPECT_EQ(m.data2(), 50);

    // Musical typing keeps all its keys: A is still C4.
    f.recorder.log->clear();
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
    QApplication::sendEvent(picture(), &a);
    EXPECT_EQ(played(), Notes{60});
    EXPECT_EQ(picture()->cursor().note, 81);
}

// In Move mode too a stroke plays: it is a click where the pointer has no
// part.
TEST_F(AccessibleKeys, SpaceStrikesInMoveModeToo)
{
    f.form->RadioGroupKeyStrike->setItemIndex(1);
    press(Qt::Key_Space);
    press(Qt::Key_Space);
    EXPECT_EQ(played(), (Notes{60, 60}));
}

// The cursor's frame is drawn once the focus came by the keyboard (Tab, or
// an arrow); at start and after a click the picture is as it always was.
TEST_F(AccessibleKeys, TheCursorIsDrawnOnlyOnceTheKeyboardMovedTheFocus)
{
    const QImage atRest = keyboard::drawKeyboardPicture().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(drawn(), atRest) << "at start";
    EXPECT_FALSE(picture()->cursor().shown);

    press(Qt::Key_Right);
    const QImage framed = drawn();
    const auto part = keyboard::lightedPart(61);
    const QRect frame(part.left, part.top, part.width, part.height);
    const QRect inner = frame.adjusted(keyboard::CursorFrameWidth, keyboard::CursorFrameWidth,
                                       -keyboard::CursorFrameWidth, -keyboard::CursorFrameWidth);
    for (int y = 0; y < framed.height(); ++y) {
        for (int x = 0; x < framed.width(); ++x) {
            const QPoint p(x, y);
            if (frame.contains(p) && !inner.contains(p))
                ASSERT_EQ(framed.pixelColor(p), keyboard::CursorColour) << x << "," << y;
            else
                ASSERT_EQ(framed.pixel(p), atRest.pixel(p)) << x << "," << y;
        }
    }

    clickKey(40);
    const QImage clicked = drawn();
    EXPECT_FALSE(picture()->cursor().shown);
    for (int y = 0; y < clicked.height(); ++y)
        for (int x = 0; x < clicked.width(); ++x)
            ASSERT_NE(clicked.pixelColor(x, y), keyboard::CursorColour) << "after a click, at " << x << "," << y;
    QTest::mouseClick(f.form->ButtonQuiet, Qt::LeftButton);
    picture()->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(drawn(), atRest) << "after a click, once the key is dark again";

    // Away by Tab and back by Backtab: the frame comes with the focus.
    QTest::keyClick(f.form.get(), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), picture());
    EXPECT_FALSE(picture()->cursor().shown);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), picture());
    EXPECT_TRUE(picture()->cursor().shown);
}

} // namespace
