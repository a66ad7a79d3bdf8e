// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/completingcombobox.h"
#include "app/keylighting.h"
#include "app/outputs.h"
#include "keyboard/geometry.h"
#include "keyboard/picture.h"
#include "synth/fluidsynthoutput.h"
#include "tests/support/formfixture.h"
#include "tests/support/systemsoundfont.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWindow>

#include <vector>

namespace {

using test::noteOnNotes;
using Notes = std::vector<int>;

// Keeps the regions the picture is painted in.
class PaintSpy : public QObject {
public:
    explicit PaintSpy(QWidget* widget) { widget->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            if (const auto* paint = dynamic_cast<const QPaintEvent*>(event))
                painted += paint->region();
        return false;
    }
};

QRect partOf(int note)
{
    const auto r = keyboard::lightedPart(note);
    return {r.left, r.top, r.width, r.height};
}

// The keyboard picture of a fresh main window, lit by what the window sends.
class LitKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(window(), nullptr);
        QApplication::processEvents();
    }

    QWindow* window() const { return f.form->windowHandle(); }
    keyboard::KeyboardPicture* picture() const { return f.form->ImageKeyboard; }
    void clickKey(int note)
    {
        const auto r = keyboard::lightedPart(note);
        const QPoint at = picture()->mapTo(f.form.get(), QPoint(r.left + r.width / 2, r.top + r.height / 2));
        QTest::mouseClick(window(), Qt::LeftButton, {}, at);
    }
    static void click(QWidget* control) { QTest::mouseClick(control, Qt::LeftButton); }
    std::vector<int> lit() const
    {
        std::vector<int> notes;
        for (int n = 0; n < 128; ++n)
            if (picture()->litKeys().test(static_cast<std::size_t>(n)))
                notes.push_back(n);
        return notes;
    }
    // The picture as it is on screen, at the picture's own size.
    QImage drawn() const
    {
        QApplication::processEvents();
        return picture()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    test::FormFixture f;
};

// Lit, a key's lighted part is yellow where it was white or black, and every
// line and letter stays; nothing else of the picture changes. Quiet darkens
// every key at once, and the picture is the one at rest to the pixel.
TEST_F(LitKeys, AClickedKeyLightsAndQuietDarkensIt)
{
    const QImage atRest = keyboard::drawKeyboardPicture().convertToFormat(QImage::Format_RGB32);
    const QImage allLit
        = keyboard::drawKeyboardPicture(1.0, keyboard::KeyShade::Lit).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(drawn(), atRest);

    clickKey(60);
    clickKey(61);
    EXPECT_EQ(lit(), (std::vector<int>{60, 61}));
    const QImage image = drawn();
    QRegion litRegion = QRegion(partOf(60)) + partOf(61);
    int yellow = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb expected = litRegion.contains(QPoint(x, y)) ? allLit.pixel(x, y) : atRest.pixel(x, y);
            ASSERT_EQ(image.pixel(x, y), expected) << x << "," << y;
            yellow += image.pixelColor(x, y) == keyboard::LightColour;
        }
    }
    // The two parts are mostly yellow, around the letter C of key 60.
    EXPECT_GT(yellow, (partOf(60).width() * partOf(60).height() + partOf(61).width() * partOf(61).height()) * 3 / 4);
    EXPECT_EQ(atRest.pixelColor(partOf(61).center()), QColor(Qt::black));

    click(f.form->ButtonQuiet);
    EXPECT_TRUE(lit().empty());
    EXPECT_EQ(drawn(), atRest);
}

// A run's chord lights the keys of its notes, all of them at once, and the
// picture repaints only the keys whose light changed.
TEST_F(LitKeys, AChordLightsItsKeysAndRepaintsOnlyThem)
{
    emit f.form->ComboBoxNeighbors->activated(14); // any neighbors: every cell lives
    f.form->TrackBarInterval->setValue(1);
    drawn();
    PaintSpy spy(picture());
    click(f.form->ButtonRun);
    QApplication::processEvents();
    std::vector<int> all;
    QRegion parts;
    for (int n = 35; n <= 81; ++n) {
        all.push_back(n);
        parts += partOf(n);
    }
    EXPECT_EQ(lit(), all);
    EXPECT_FALSE(spy.painted.isEmpty());
    EXPECT_EQ(spy.painted - parts, QRegion()) << "painted beyond the keys that changed";

    // Struck again and again, lit keys draw nothing more; then Quiet repaints
    // them dark.
    spy.painted = QRegion();
    clickKey(60);
    QApplication::processEvents();
    EXPECT_TRUE(spy.painted.isEmpty());
    click(f.form->ButtonQuiet);
    QApplication::processEvents();
    EXPECT_EQ(spy.painted, parts);
}

// Where no synth tells of its voices, a lit key goes dark by itself a short
// while after its note-on, and nothing runs once every key is dark.
TEST_F(LitKeys, WithoutASynthAKeyGoesDarkByItself)
{
    const auto* lighting = f.form->findChild<app::KeyLighting*>();
    ASSERT_NE(lighting, nullptr);
    EXPECT_FALSE(lighting->looking());
    clickKey(45);
    EXPECT_EQ(lit(), std::vector<int>{45});
    EXPECT_TRUE(lighting->looking());
    EXPECT_TRUE(QTest::qWaitFor([&] { return lit().empty(); }, 5000));
    EXPECT_FALSE(lighting->looking());
}

// With the real synth behind the port, rendered here, a key stays lit while
// its note sounds, however long, and goes dark once its sound has died away.
TEST_F(LitKeys, AKeyGoesDarkWhenItsSoundHasDiedAway)
{
    constexpr int Rate = 48000;
    synth::FluidSynthOutput* synth = test::addOfflineSynth(f.recorder.port, Rate);
    if (!synth)
        GTEST_SKIP() << "no General MIDI soundfont installed";
    f.form->setVoiceSource(app::voicesOf(synth));
    std::vector<float> left(256), right(256);
    const auto render = [&](double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * Rate / 256); ++i)
            synth->render(left.data(), right.data(), 256);
    };

    emit f.form->ComboBoxPatch->activated(13); // Xylophone
    clickKey(72);
    render(0.1);
    // Longer than a key stays lit where nothing tells of the sound.
    QTest::qWait(450);
    EXPECT_EQ(lit(), std::vector<int>{72});
    render(6.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return lit().empty(); }, 5000));
}

// The computer keyboard plays while the picture has the focus, which it has
// from the start: by where a key lies, once per press.
class TypedKeys : public LitKeys {
protected:
    static void key(QEvent::Type type, int keycode, Qt::Key label = Qt::Key_unknown,
                    Qt::KeyboardModifiers modifiers = {}, bool repeat = false)
    {
        QKeyEvent event(type, label, modifiers, static_cast<quint32>(keycode), 0, 0, QString(), repeat);
        QApplication::sendEvent(QApplication::focusWidget(), &event);
    }
    static void type(int keycode, Qt::Key label = Qt::Key_unknown)
    {
        key(QEvent::KeyPress, keycode, label);
        key(QEvent::KeyRelease, keycode, label);
    }
    Notes played() const { return noteOnNotes(f.messages()); }
};

TEST_F(TypedKeys, KeysPlayByTheirPlaceOncePerPress)
{
    f.form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.form.get()));
    ASSERT_EQ(QApplication::focusWidget(), picture());

    type(38, Qt::Key_Q); // the key labelled Q on AZERTY, where A is on QWERTY
    type(25, Qt::Key_Z); // and W's place, labelled Z there: no octave change
    key(QEvent::KeyPress, 40);
    key(QEvent::KeyPress, 40, Qt::Key_unknown, {}, true);
    key(QEvent::KeyPress, 40, Qt::Key_unknown, {}, true);
    key(QEvent::KeyRelease, 40);
    type(53); // X: an octave up
    type(38);
    key(QEvent::KeyPress, 39, Qt::Key_S, Qt::ControlModifier); // a shortcut, no note
    EXPECT_EQ(played(), (Notes{60, 61, 64, 72}));
    // A note-on at the current loudness, as from a click.
    EXPECT_EQ(f.messages().back().data2(), f.form->TrackBarLoudness->value());
    EXPECT_EQ(f.state.keyboard.LastKeyNote, 72);
    EXPECT_EQ(lit(), (std::vector<int>{60, 61, 64, 72}));
}

TEST_F(TypedKeys, TypingIntoTheListsPlaysNothingAndTabMovesTheFocus)
{
    f.form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.form.get()));
    QTest::keyClick(f.form.get(), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), picture());

    QWidget* edit = f.form->ComboBoxPatch->lineEdit();
    QTest::mouseClick(edit, Qt::LeftButton);
    ASSERT_TRUE(f.form->ComboBoxPatch->hasFocus());
    type(38, Qt::Key_A);
    QTest::keyClicks(edit, "wasd");
    EXPECT_EQ(played(), Notes{});

    // A press on the picture takes the focus back, and the keys play again.
    clickKey(48);
    EXPECT_EQ(QApplication::focusWidget(), picture());
    type(38);
    EXPECT_EQ(played(), (Notes{48, 60}));
}

} // namespace
