// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "completingcombobox.h"
#include "controltable.h"
#include "driving.h"
#include "formfixture.h"
#include "inputparser.h"
#include "instruments.h"
#include "midiinput.h"
#include "picture.h"
#include "probes.h"
#include "radiogroup.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmapCache>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using test::FormFixture;

namespace {

// How long the session is: enough actions for tens of thousands of input
// events, few enough for well under a minute in the sanitizer build.
constexpr int SessionActions = 12000;
// A bound on the whole session; past it the window is closed and the test
// fails, rather than hanging.
constexpr int SessionLimitMs = 150000;

// The seed of the session's actions. The same seed gives the same actions in
// the same order; where each one lands in a run's pauses follows the clock.
std::uint64_t sessionSeed()
{
    if (const char* text = std::getenv("ZANDREL_SEED"); text && *text)
        return std::strtoull(text, nullptr, 0);
    std::random_device device;
    return (std::uint64_t{device()} << 32) | device();
}

// QTest warns about every mouse event outside the window it is sent to, and
// going outside is the point here; every other warning is kept and shown.
// Qt's message handler is a bare function, so what it reaches is global.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::map<std::string, int>* warningsSeen = nullptr;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
QtMessageHandler previousHandler = nullptr;

void noteWarning(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.contains(QStringLiteral("occurs outside target window")))
        return;
    if (warningsSeen && type != QtFatalMsg)
        ++(*warningsSeen)[text.toStdString()];
    else if (previousHandler)
        previousHandler(type, context, text);
}

// Answers every message box the moment it shows, as the program's error box
// would show for an exception that reached the event loop, and notes what it
// said. Its timer fires inside the box's own modal loop too.
//
// It also closes the context menu that a right click on a scroll bar (an
// open list's, say) opens. That menu runs its own event loop, called from inside
// the hand's action, and Qt does not fire a timer again while its handler is
// still running; so the hand could never act again, not even to end the
// session, until something else closed the menu.
class ModalWatch : public QObject {
public:
    ModalWatch()
    {
        connect(&timer_, &QTimer::timeout, this, &ModalWatch::look);
        timer_.start(5);
    }
    void look()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible()) {
                texts.push_back(box->text().toStdString());
                box->done(QMessageBox::Ok);
            }
            auto* menu = qobject_cast<QMenu*>(widget);
            if (menu && menu->isVisible()) {
                ++menusClosed;
                menu->close();
            }
        }
    }
    std::vector<std::string> texts;
    int menusClosed = 0;

private:
    QTimer timer_;
};

// Every message the program sends is checked as it comes, and the log is
// then emptied and let go of, so that it neither grows through the session
// nor counts in the heap.
class MessageCheck {
public:
    void take(FormFixture& f)
    {
        auto& messages = f.recorder.log->messages;
        for (const auto& message : messages) {
            ++checked;
            const std::string why = test::misfit(message);
            if (!why.empty() && misfits.size() < 20)
                misfits.push_back(why);
        }
        std::vector<midi::MidiBytes>().swap(messages);
    }
    long checked = 0;
    std::vector<std::string> misfits;
};

// A user who does anything at all, anywhere, in any order, from one seed.
class CarelessHand {
public:
    explicit CarelessHand(std::uint64_t seed)
        : random_(seed)
    {
    }

    void act(app::TForm1& form);
    long events() const { return events_; }
    int closes() const { return closes_; }
    int runPresses() const { return runPresses_; }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    template<typename T>
    const T& oneOf(const std::vector<T>& items)
    {
        return items[static_cast<std::size_t>(pick(0, static_cast<int>(items.size()) - 1))];
    }

    QWindow* window() const { return form_->windowHandle(); }
    QPoint windowPointOf(const QWidget* control, QPoint at) const { return control->mapTo(form_, at); }
    QPoint anywhereIn(const QWidget* control)
    {
        return windowPointOf(control, QPoint(pick(0, control->width() - 1), pick(0, control->height() - 1)));
    }
    Qt::MouseButton button()
    {
        static const std::vector<Qt::MouseButton> buttons
            = {Qt::LeftButton, Qt::LeftButton, Qt::RightButton, Qt::MiddleButton};
        return oneOf(buttons);
    }
    Qt::KeyboardModifiers modifiers()
    {
        static const std::vector<Qt::KeyboardModifiers> sets = {{},
                                                                {},
                                                                {},
                                                                Qt::ShiftModifier,
                                                                Qt::ControlModifier,
                                                                Qt::AltModifier,
                                                                Qt::ShiftModifier | Qt::ControlModifier};
        return oneOf(sets);
    }

    QPoint keyboardPoint();
    QString someText();

    void click(QPoint at, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers keys = {})
    {
        QTest::mouseClick(window(), b, keys, at);
        events_ += 2;
    }
    void key(QWidget* target, Qt::Key k, Qt::KeyboardModifiers keys = {})
    {
        QTest::keyClick(target, k, keys);
        events_ += 2;
    }
    void type(QWidget* target, const QString& text);
    void wheel(QWidget* target);

    void playKeyboard();
    void dragOnKeyboard();
    void editText(QLineEdit* edit, QComboBox* list);
    void pickFromPopup();
    void moveSlider(QSlider* slider);
    void pressRun();

    std::mt19937_64 random_;
    // Weights of the kinds of action, in the order of the cases of act().
    std::discrete_distribution<int> kinds_{140, 60, 30, 20, 200, 100, 30, 40, 40, 5, 2};
    app::TForm1* form_ = nullptr;
    long events_ = 0;
    int closes_ = 0;
    int runPresses_ = 0;
};

// Inside the keys, on the edges of keys, zones and picture, outside it on
// every side, and far off, negative coordinates included.
QPoint CarelessHand::keyboardPoint()
{
    static const std::vector<int> edgeX = {-1, 0, 31, 32, 33, 48, 49, 61, 62, 69, 70, 494, 495, 496, 497, 524, 525};
    static const std::vector<int> edgeY = {-1, 0, 58, 59, 60, 104, 105, 106, 125, 126, 127, 139, 140};
    QPoint at;
    switch (pick(0, 5)) {
    case 0:
    case 1:
        at = QPoint(pick(33, 495), pick(60, 125));
        break;
    case 2:
        at = QPoint(pick(0, 524), pick(0, 139));
        break;
    case 3:
        at = QPoint(oneOf(edgeX), oneOf(edgeY));
        break;
    case 4:
        at = QPoint(pick(-400, 1000), pick(-300, 700));
        break;
    default:
        at = QPoint(pick(-1000000, 1000000), pick(-1000000, 1000000));
        break;
    }
    return windowPointOf(form_->ImageKeyboard, at);
}

QString CarelessHand::someText()
{
    static const std::vector<QString> foreign = {
        QStringLiteral("é"),      QStringLiteral("ß"),      QStringLiteral("Ä"),       QStringLiteral("ø"),
        QStringLiteral("й"),      QStringLiteral("Ω"),      QStringLiteral("音楽"),    QStringLiteral("한"),
        QStringLiteral("ع"),      QStringLiteral("א"),      QStringLiteral("e\u0301"), QStringLiteral("\u200B"),
        QStringLiteral("\uFEFF"), QStringLiteral("\uFFFD"), QStringLiteral("🎹"),       QStringLiteral("🎵"),
        QStringLiteral("\t"),     QStringLiteral("\n"),     QStringLiteral("\x01"),    QString(QChar(0)),
    };
    QString text;
    switch (pick(0, 19)) {
    case 0:
    case 1:
        return {};
    case 2: // the beginning of an entry of either list, as a user would type it
    case 3:
    case 4:
    case 5:
    case 6:
    case 7: {
        const QComboBox* list = chance(50) ? static_cast<QComboBox*>(form_->ComboBoxPatch)
                                           : static_cast<QComboBox*>(form_->ComboBoxNeighbors);
        text = list->itemText(pick(0, list->count() - 1));
        text.truncate(pick(0, static_cast<int>(text.size())));
        return chance(20) ? text.toUpper() : text;
    }
    case 8:
    case 9:
    case 10:
    case 11:
        for (int n = pick(1, 12); n > 0; --n)
            text += QChar(pick(0x20, 0x7E));
        return text;
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
        for (int n = pick(1, 6); n > 0; --n)
            text += oneOf(foreign);
        return text;
    default: { // very long, and now and then past the edit field's limit of 32767 characters
        const QString piece = chance(50) ? oneOf(foreign) + QStringLiteral("any ") : QStringLiteral("0 NEIGHBORS ");
        const int length = chance(80) ? pick(1000, 5000) : pick(32000, 34000);
        while (text.size() < length)
            text += piece;
        return text;
    }
    }
}

// Typed one character at a time, as key presses that carry the character,
// whatever the keyboard layout that would give it.
void CarelessHand::type(QWidget* target, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype width = (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QString character = text.mid(i, width);
        i += width - 1;
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, character);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, character);
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
        events_ += 2;
    }
}

void CarelessHand::wheel(QWidget* target)
{
    const QPoint at(pick(0, target->width() - 1), pick(0, target->height() - 1));
    const QPoint delta(0, 120 * pick(-3, 3));
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), delta, Qt::NoButton, modifiers(), Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(target, &event);
    ++events_;
}

void CarelessHand::playKeyboard()
{
    switch (pick(0, 3)) {
    case 0:
    case 1:
        click(keyboardPoint(), button(), modifiers());
        break;
    case 2:
        QTest::mouseDClick(window(), button(), modifiers(), keyboardPoint());
        events_ += 4;
        break;
    default: // passing over the keys with no button held plays them in Move mode
        for (int n = pick(1, 12); n > 0; --n) {
            QTest::mouseMove(window(), keyboardPoint());
            ++events_;
        }
        break;
    }
}

// A press on the picture and a sweep that may leave it on any side, even far
// into negative coordinates, before the button comes up.
void CarelessHand::dragOnKeyboard()
{
    const Qt::MouseButton held = button();
    QPoint at = windowPointOf(form_->ImageKeyboard, QPoint(pick(0, 524), pick(0, 139)));
    QTest::mousePress(window(), held, {}, at);
    ++events_;
    for (int n = pick(1, 25); n > 0; --n) {
        at = chance(70) ? at + QPoint(pick(-40, 40), pick(-30, 30)) : keyboardPoint();
        QTest::mouseMove(window(), at);
        ++events_;
    }
    QTest::mouseRelease(window(), held, {}, at);
    ++events_;
}

void CarelessHand::editText(QLineEdit* edit, QComboBox* list)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    switch (pick(0, 13)) {
    case 0:
        click(anywhereIn(edit), button());
        break;
    case 1:
    case 2: // typed by hand, so never very long
        type(edit, someText().left(pick(1, 40)));
        break;
    case 3:
        for (int n = pick(1, 25); n > 0; --n)
            key(edit, chance(70) ? Qt::Key_Backspace : Qt::Key_Delete);
        break;
    case 4:
        key(edit, Qt::Key_A, Qt::ControlModifier);
        key(edit, oneOf(std::vector<Qt::Key>{Qt::Key_Delete, Qt::Key_Backspace, Qt::Key_X}),
            chance(30) ? Qt::ControlModifier : Qt::NoModifier);
        break;
    case 5:
        clipboard->setText(someText());
        if (chance(30))
            key(edit, Qt::Key_A, Qt::ControlModifier);
        key(edit, chance(80) ? Qt::Key_V : Qt::Key_Insert, chance(80) ? Qt::ControlModifier : Qt::ShiftModifier);
        break;
    case 6: { // an input method hands over a word or a phrase at once
        QInputMethodEvent event(QString(), {});
        event.setCommitString(someText().left(pick(1, 200)), pick(-3, 0), pick(0, 3));
        QApplication::sendEvent(edit, &event);
        ++events_;
        break;
    }
    case 7:
        for (int n = pick(1, 6); n > 0; --n)
            key(edit, oneOf(std::vector<Qt::Key>{Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End}),
                chance(40) ? Qt::ShiftModifier : Qt::NoModifier);
        break;
    case 8:
        key(edit, chance(70) ? Qt::Key_Z : Qt::Key_Y,
            chance(70) ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
        break;
    case 9:
        key(edit, chance(50) ? Qt::Key_Backspace : Qt::Key_Delete, Qt::ControlModifier);
        break;
    case 10: // keys that a drop-down list takes for itself, and Enter
        for (int n = pick(1, 4); n > 0; --n)
            key(edit,
                oneOf(std::vector<Qt::Key>{Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Return,
                                           Qt::Key_Enter, Qt::Key_Escape}));
        break;
    case 11:
        wheel(list ? static_cast<QWidget*>(list) : edit);
        break;
    case 12: // the arrow of the list opens its entries, F4 as well
        if (list) {
            if (chance(50))
                click(windowPointOf(list, QPoint(list->width() - 6, list->height() / 2)));
            else
                key(edit, Qt::Key_F4);
        }
        break;
    default:
        pickFromPopup();
        break;
    }
}

// An open list of entries: a click on any entry, or keys to move and take.
void CarelessHand::pickFromPopup()
{
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup)
        return;
    auto* view = popup->findChild<QAbstractItemView*>();
    if (!view || chance(20)) {
        key(popup, Qt::Key_Escape);
        return;
    }
    if (chance(50)) {
        const QModelIndex index = view->model()->index(pick(0, view->model()->rowCount() - 1), 0);
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        events_ += 2;
    } else {
        for (int n = pick(1, 5); n > 0; --n)
            key(view, chance(80) ? Qt::Key_Down : Qt::Key_Up);
        key(view, Qt::Key_Return);
    }
}

void CarelessHand::moveSlider(QSlider* slider)
{
    switch (pick(0, 3)) {
    case 0:
        for (int n = pick(1, 5); n > 0; --n)
            key(slider,
                oneOf(std::vector<Qt::Key>{Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp,
                                           Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End}));
        break;
    case 1:
        click(anywhereIn(slider), button());
        break;
    case 2: { // a drag that may run off either end of the groove
        QPoint at = anywhereIn(slider);
        QTest::mousePress(window(), Qt::LeftButton, {}, at);
        ++events_;
        for (int n = pick(1, 15); n > 0; --n) {
            at += QPoint(pick(-60, 60), pick(-10, 10));
            QTest::mouseMove(window(), at);
            ++events_;
        }
        QTest::mouseRelease(window(), Qt::LeftButton, {}, at);
        ++events_;
        break;
    }
    default:
        wheel(slider);
        break;
    }
}

void CarelessHand::pressRun()
{
    ++runPresses_;
    if (chance(70)) {
        click(windowPointOf(form_->ButtonRun, form_->ButtonRun->rect().center()));
    } else {
        form_->ButtonRun->setFocus();
        key(form_->ButtonRun, Qt::Key_Space);
    }
}

void CarelessHand::act(app::TForm1& form)
{
    form_ = &form;
    switch (kinds_(random_)) {
    case 0:
        playKeyboard();
        break;
    case 1:
        dragOnKeyboard();
        break;
    case 2: { // either strike mode, or either sustain choice, by a click on its button
        app::RadioGroup* group = chance(60) ? form.RadioGroupKeyStrike : form.RadioGroupKeySustain;
        const auto buttons = group->findChildren<QRadioButton*>();
        click(windowPointOf(buttons[pick(0, 1)], QPoint(6, 6)), button());
        break;
    }
    case 3:
        click(windowPointOf(form.ButtonQuiet, form.ButtonQuiet->rect().center()));
        break;
    case 4:
        switch (pick(0, 4)) {
        case 0:
        case 1:
            editText(form.ComboBoxPatch->lineEdit(), form.ComboBoxPatch);
            break;
        case 2:
        case 3:
            editText(form.ComboBoxNeighbors->lineEdit(), form.ComboBoxNeighbors);
            break;
        default:
            editText(form.EditGeneration, nullptr);
            break;
        }
        break;
    case 5:
        moveSlider(chance(50) ? form.TrackBarLoudness : form.TrackBarInterval);
        break;
    case 6:
        pressRun();
        break;
    case 7: // keys to whichever control has the focus, through the window
        for (int n = pick(1, 4); n > 0; --n) {
            QTest::keyClick(window(),
                            oneOf(std::vector<Qt::Key>{Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Space, Qt::Key_Return,
                                                       Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right,
                                                       Qt::Key_End, Qt::Key_PageUp, Qt::Key_Escape, Qt::Key_A}));
            events_ += 2;
        }
        break;
    case 8:
        click(QPoint(pick(-50, 800), pick(-50, 650)), button(), modifiers());
        break;
    case 9:
        form.resize(pick(50, 1400), pick(50, 1000));
        ++events_;
        break;
    default:
        ++closes_;
        form.close();
        ++events_;
        break;
    }
}

// A session of thousands of random actions on the real window, on windows
// made anew after each close, with the pause between generations shortened
// so that runs come and go, nested deep, all through it.
TEST(RandomInput, ACarelessHandBreaksNothing)
{
    const std::uint64_t seed = sessionSeed();
    std::printf("random input seed %llu (ZANDREL_SEED=%llu replays its actions)\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    SCOPED_TRACE("seed " + std::to_string(seed));

    std::map<std::string, int> warnings;
    warningsSeen = &warnings;
    previousHandler = qInstallMessageHandler(noteWarning);
    ModalWatch boxes;
    MessageCheck check;
    CarelessHand hand(seed);
    QElapsedTimer clock;
    clock.start();

    int actions = 0;
    int windows = 0;
    int deepest = 0;
    bool overtime = false;
    const std::uintptr_t testStack = test::stackHere();
    std::uintptr_t deepestStack = testStack;
    std::unique_ptr<FormFixture> f;

    while (actions < SessionActions && !overtime) {
        // A window closed at random is made anew, as the program is started
        // again; the rest of the session goes on in the new one.
        f = std::make_unique<FormFixture>();
        app::TForm1& form = *f->form;
        ++windows;
        QEventLoop loop;
        auto step = [&] {
            deepestStack = std::min(deepestStack, test::stackHere());
            deepest = std::max(deepest, form.runDepth());
            if (clock.elapsed() > SessionLimitMs && !overtime) {
                overtime = true;
                form.close();
            }
            if (actions < SessionActions && !form.closing()) {
                ++actions;
                hand.act(form);
            }
            check.take(*f);
        };
        // Between runs one timer acts; during a run another, in the run's
        // pauses, so that a Run pressed by the first keeps the hand busy.
        QTimer betweenRuns;
        QObject::connect(&betweenRuns, &QTimer::timeout, [&] {
            if (form.runDepth() > 0)
                return;
            if (form.closing() || actions >= SessionActions || overtime)
                loop.quit();
            else
                step();
        });
        betweenRuns.start(0);
        test::InPauses duringRuns(form, step);
        loop.exec();
        EXPECT_EQ(form.runDepth(), 0) << "runs left in progress";
        check.take(*f);
    }
    const long long elapsed = clock.elapsed();

    // After the session, in the window it ended in (or a new one if it ended
    // with a close), rounds of nested runs, with keys played in their pauses,
    // leave the heap where the first round left it.
    if (f->form->closing())
        f = std::make_unique<FormFixture>();
    app::TForm1& form = *f->form;
    form.resize(app::WindowClientWidth, app::WindowClientHeight);
    constexpr int RoundDepth = 12;
    int roundDeepest = 0;
    auto round = [&] {
        int pressed = 1;
        test::InPauses player(form, [&] {
            roundDeepest = std::max(roundDeepest, form.runDepth());
            if (pressed < RoundDepth && form.runDepth() == pressed) {
                ++pressed;
                test::pressRun(form);
            } else {
                QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(16 + 65, 16 + 80));
            }
        });
        test::pressRun(form);
        check.take(*f);
        // Qt's cache of drawn controls holds up to 10 MB whatever the program
        // does; it is emptied so that it does not blur the figures.
        QPixmapCache::clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return test::heapInUse();
    };
    const std::size_t level = round();
    const std::size_t second = round();
    const std::size_t third = round();
    qInstallMessageHandler(previousHandler);
    warningsSeen = nullptr;

    std::printf("%d actions, %ld input events on %d windows (%d closed at random) in %lld ms; %d Run presses, "
                "nesting %d deep at most, stack used %zu bytes below the test; %ld messages checked; "
                "%d context menus closed\n",
                actions, hand.events(), windows, hand.closes(), elapsed, hand.runPresses(), deepest,
                static_cast<std::size_t>(testStack - deepestStack), check.checked, boxes.menusClosed);
    std::printf("heap once nested runs had ended %zu bytes, after two more rounds %+lld and %+lld bytes\n", level,
                static_cast<long long>(second) - static_cast<long long>(level),
                static_cast<long long>(third) - static_cast<long long>(level));
    for (const auto& [text, count] : warnings)
        std::printf("Qt warned %d times: %s\n", count, text.c_str());

    EXPECT_FALSE(overtime) << "the session did not end within " << SessionLimitMs << " ms";
    EXPECT_GE(hand.events(), 20000);
    EXPECT_GT(deepest, 1) << "no run was started inside another";
    EXPECT_TRUE(boxes.texts.empty()) << "an error box showed: " << boxes.texts.front();
    EXPECT_TRUE(check.misfits.empty()) << "a message that must not leave the program: " << check.misfits.front();
    EXPECT_EQ(roundDeepest, RoundDepth);
    EXPECT_LE(second, level + 8192);
    EXPECT_LE(third, level + 8192);
}

// What the MIDI input may make the program send: channel-1 note-ons and
// note-offs of any note, the controllers the input plays, bends, channel
// pressure, and the instrument list's picks (its program change between
// program 0 and a lone note-on status). Checked as it comes, and followed, so
// that what sounds at the end is known.
class InputCheck {
public:
    void take(FormFixture& f)
    {
        auto& messages = f.recorder.log->messages;
        for (const auto& message : messages) {
            ++checked;
            const std::string why = misfit(message);
            if (!why.empty() && misfits.size() < 20)
                misfits.push_back(why + ": " + test::hex(message));
        }
        std::vector<midi::MidiBytes>().swap(messages);
    }

    std::string misfit(const midi::MidiBytes& message)
    {
        const int status = message.status();
        if (status < 0x80 || status >= 0xF0)
            return "not a channel message";
        if ((status & 0x0F) != 0)
            return "on another channel than 1";
        for (std::size_t i = 1; i < message.size; ++i)
            if (message.bytes[i] >= 0x80)
                return "a data byte of 0x80 or above";
        const int kind = status & 0xF0;
        if (message.size != (kind == 0xC0 || kind == 0xD0 ? 2 : 3))
            return "of the wrong length";
        switch (kind) {
        case 0x80:
            sounding[message.data1()] = false;
            return {};
        case 0x90:
            if (message.data2() == 0)
                return message.data1() == 0 ? std::string() : "a note-on at velocity 0 but the pick's";
            sounding[message.data1()] = true;
            return {};
        case 0xB0: {
            const auto& played = midi::PlayedControllers;
            if (std::none_of(played.begin(), played.end(),
                             [&](midi::Controller c) { return static_cast<std::uint8_t>(c) == message.data1(); }))
                return "a controller the input does not play";
            if (midi::isControl(message, midi::Controller::Sustain))
                sustain = midi::isDown(message.data2());
            if (midi::isControl(message, midi::Controller::Sostenuto))
                sostenuto = midi::isDown(message.data2());
            if (midi::isControl(message, midi::Controller::ResetAllControllers))
                sustain = sostenuto = false;
            // These end every note (a pedal may hold them on, until it rises).
            if (midi::isControl(message, midi::Controller::AllNotesOff)
                || midi::isControl(message, midi::Controller::AllSoundOff))
                sounding.fill(false);
            return {};
        }
        case 0xC0:
            // A pick: program 0, then the program, under running status.
            if (!pickBegun) {
                pickBegun = true;
                return message.data1() == 0 ? std::string() : "a program change that is no pick of the list";
            }
            pickBegun = false;
            for (int entry = 0; entry < midi::InstrumentCount; ++entry)
                if (midi::programForEntry(entry) == message.data1()) {
                    lastProgram = message.data1();
                    return {};
                }
            return "a program the list does not offer";
        case 0xD0:
        case 0xE0:
            return {};
        default:
            return "a kind the input does not play";
        }
    }

    long checked = 0;
    std::vector<std::string> misfits;
    std::array<bool, 128> sounding{};
    bool sustain = false;
    bool sostenuto = false;
    int lastProgram = -1;
    bool pickBegun = false;
};

// Random bytes on the MIDI input, in packets of any length, read on a thread
// of their own as the port's thread reads them while the window plays what
// the input hands over: the program sends nothing but channel-1 messages of
// the kinds the input plays, the list shows the instrument of its last
// program change, and once the input is closed no note sounds and no pedal
// is down.
TEST(RandomInput, RandomBytesOnTheMidiInputSendOnlyWhatTheInputPlays)
{
    const std::uint64_t seed = sessionSeed();
    std::printf("random MIDI input seed %llu (ZANDREL_SEED=%llu replays its bytes)\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    SCOPED_TRACE("seed " + std::to_string(seed));
    ModalWatch boxes;
    FormFixture f;
    auto input = std::make_unique<app::MidiInput>(f.state.midi);
    QObject::connect(input.get(), &app::MidiInput::instrumentPicked, f.form.get(), &app::TForm1::selectInstrument);
    InputCheck check;

    constexpr int Packets = 300000;
    std::atomic<bool> done{false};
    long bytes = 0;
    std::thread port([&] {
        std::mt19937_64 random(seed);
        midi::InputParser parser;
        std::vector<std::uint8_t> packet;
        for (int i = 0; i < Packets; ++i) {
            packet.resize(std::uniform_int_distribution<std::size_t>(0, 8)(random));
            for (auto& byte : packet)
                byte = static_cast<std::uint8_t>(random());
            bytes += static_cast<long>(packet.size());
            parser.readPacket(packet, [&](const midi::MidiBytes& message) { input->handOver().push(message); });
            // In the first half now and then a pause, as between the cycles
            // of a MIDI system, so that the window plays much of it; then a
            // flood that fills the ring.
            if (i < Packets / 2 && i % 300 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        done = true;
    });
    const auto waiting = [&] {
        pollfd descriptor{input->handOver().wakeDescriptor(), POLLIN, 0};
        return poll(&descriptor, 1, 0) == 1;
    };
    QTimer wake;
    wake.start(5);
    while (!done.load() || waiting()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        check.take(f);
    }
    port.join();
    const int entry = f.form->ComboBoxPatch->itemIndex();
    const int program = f.state.midi.ProgramNumber;
    const auto dropped = static_cast<unsigned long long>(input->handOver().dropped());
    const auto merged = static_cast<unsigned long long>(input->handOver().merged());
    input.reset();
    check.take(f);

    std::printf("%ld random bytes in %d packets: %ld messages sent, %llu dropped, %llu merged\n", bytes, Packets,
                check.checked, dropped, merged);
    EXPECT_TRUE(boxes.texts.empty()) << "an error box showed: " << boxes.texts.front();
    EXPECT_TRUE(check.misfits.empty()) << "a message that must not leave the program: " << check.misfits.front();
    EXPECT_GT(check.checked, 10000) << "the random bytes played too little to tell";
    ASSERT_GE(check.lastProgram, 0) << "no program change came through";
    EXPECT_EQ(program, check.lastProgram);
    EXPECT_EQ(midi::programForEntry(entry), check.lastProgram) << "the list shows another instrument";
    std::vector<int> sounding;
    for (int note = 0; note < 128; ++note)
        if (check.sounding[static_cast<std::size_t>(note)])
            sounding.push_back(note);
    EXPECT_EQ(sounding, std::vector<int>{}) << "notes are left sounding";
    EXPECT_FALSE(check.sustain) << "the sustain pedal is left down";
    EXPECT_FALSE(check.sostenuto) << "the sostenuto pedal is left down";
}

} // namespace
