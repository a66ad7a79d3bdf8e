// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/robustness/driving.h"

#include "app/completingcombobox.h"
#include "app/radiogroup.h"
#include "keyboard/picture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

namespace test {

// Turns random draws into input events for the program's window. act() notes the form, draws a
// kind of action by weight and passes it to a helper, which draws the details and delivers the
// events, either through the window at a mapped point or straight to a widget. The draws share one
// generator, so adding, dropping or reordering a draw changes what a seed does from there on. The
// helpers reach the window through the form that act() noted, so they work only beneath it, and
// they add what they send to a shared count. The free function that presses Run neither draws nor
// counts.
void pressRun(app::TForm1& form)
{
    const QPoint centre = form.ButtonRun->mapTo(&form, form.ButtonRun->rect().center());
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, centre);
}

// The bounds of pick() are inclusive, hence the - 1. The control must be at least one pixel wide
// and high, or the lower bound would exceed the upper one.
QPoint CarelessHand::anywhereIn(const QWidget* control)
{
    return windowPointOf(control, QPoint(pick(0, control->width() - 1), pick(0, control->height() - 1)));
}

Qt::MouseButton CarelessHand::button()
{
    // Left stands twice among four entries, so it comes up half the time, the other two a quarter
    // each.
    static const std::vector<Qt::MouseButton> buttons
        = {Qt::LeftButton, Qt::LeftButton, Qt::RightButton, Qt::MiddleButton};
    return oneOf(buttons);
}

Qt::KeyboardModifiers CarelessHand::modifiers()
{
    // Three of the seven sets are empty, so three actions in seven hold no modifier.
    static const std::vector<Qt::KeyboardModifiers> sets = {
        {}, {}, {}, Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::ShiftModifier | Qt::ControlModifier};
    return oneOf(sets);
}

void CarelessHand::click(QPoint at, Qt::MouseButton b, Qt::KeyboardModifiers keys)
{
    QTest::mouseClick(window(), b, keys, at);
    // A click counts as two events, the press and the release, and is added once both have been
    // handled.
    events_ += 2;
}

// The key goes straight to the target, whether or not it has the focus.
void CarelessHand::key(QWidget* target, Qt::Key k, Qt::KeyboardModifiers keys)
{
    QTest::keyClick(target, k, keys);
    events_ += 2;
}

// Inside the keys, on the edges of keys, zones and picture, outside it on
// every side, and far off, negative coordinates included.
QPoint CarelessHand::keyboardPoint()
{
    // Values just before, on and just after a boundary stand side by side. In a picture of 525 by
    // 140 pixels, 524 is the last column and 525 the first one outside.
    static const std::vector<int> edgeX = {-1, 0, 31, 32, 33, 48, 49, 61, 62, 69, 70, 494, 495, 496, 497, 524, 525};
    static const std::vector<int> edgeY = {-1, 0, 58, 59, 60, 104, 105, 106, 125, 126, 127, 139, 140};
    QPoint at;
    // Of six equal draws, two land among the keys, and one each anywhere in the picture, on an
    // edge, around the picture and far away.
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
    // The points above count from the picture's own corner, while mouse events go to the window,
    // so callers must not map the result again.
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
    // Twenty equal draws: 10% give no text, 30% the beginning of an entry, 20% printable ASCII,
    // 25% foreign characters and 15% a very long text.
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
        // Both lists must have entries by now, since an empty one would make the upper bound -1.
        text = list->itemText(pick(0, list->count() - 1));
        // The cut may leave nothing, or the whole entry.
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
        // Whole pieces are added, so the text may end a little past the length: for 1000, the
        // 12-character piece is added 84 times and gives 1008. No piece is empty, so the loop
        // ends.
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
        // A character beyond U+FFFF takes two UTF-16 units, which must travel in one key press.
        // For a lone emoji the width is 2, i moves from 0 to 1 below, and the loop's own step
        // takes it to 2. A high surrogate at the very end, as left() may leave it, goes out alone.
        const qsizetype width = (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QString character = text.mid(i, width);
        i += width - 1;
        // Key code 0 names no key, so the widget has only the text to go by.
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
    // One notch of a usual wheel is 120 in Qt's units, so a draw of -2 gives -240. A draw of 0
    // sends a wheel event that turns nothing.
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
        // A double click is two presses and two releases.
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
    // Drawn once and kept, because the release must name the button that was pressed.
    const Qt::MouseButton held = button();
    QPoint at = windowPointOf(form_->ImageKeyboard, QPoint(pick(0, 524), pick(0, 139)));
    QTest::mousePress(window(), held, {}, at);
    ++events_;
    for (int n = pick(1, 25); n > 0; --n) {
        // Both branches give window coordinates: a short step from the last point, or a leap to
        // wherever keyboardPoint() chooses.
        at = chance(70) ? at + QPoint(pick(-40, 40), pick(-30, 30)) : keyboardPoint();
        QTest::mouseMove(window(), at);
        ++events_;
    }
    QTest::mouseRelease(window(), held, {}, at);
    ++events_;
}

// The list is the combo box around the edit field, or null for a field that stands alone. The
// wheel then goes to the field itself, and the case that opens the list does nothing.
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
        // All the text is selected by now, so these keys act on the whole of it. X cuts it with
        // Control held and is a plain letter without.
        key(edit, oneOf(std::vector<Qt::Key>{Qt::Key_Delete, Qt::Key_Backspace, Qt::Key_X}),
            chance(30) ? Qt::ControlModifier : Qt::NoModifier);
        break;
    case 5:
        clipboard->setText(someText());
        if (chance(30))
            key(edit, Qt::Key_A, Qt::ControlModifier);
        // Key and modifier are drawn apart, so the usual pairs, Ctrl+V and Shift+Insert, come in
        // 64% and 4% of cases, and the mixed pairs in the rest.
        key(edit, chance(80) ? Qt::Key_V : Qt::Key_Insert, chance(80) ? Qt::ControlModifier : Qt::ShiftModifier);
        break;
    case 6: { // an input method hands over a word or a phrase at once
        QInputMethodEvent event(QString(), {});
        // The last two numbers are the start of the replaced stretch, counted from the cursor, and
        // its length: -2 and 2 replace the two characters before the cursor. The start may lie
        // before the text when the cursor is near its beginning.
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
    // A popup without an item view, such as a context menu that a right click opened, is closed
    // with Escape, or it would stay in the way of later actions.
    if (!view || chance(20)) {
        key(popup, Qt::Key_Escape);
        return;
    }
    if (chance(50)) {
        const QModelIndex index = view->model()->index(pick(0, view->model()->rowCount() - 1), 0);
        // The entry must be scrolled into view first, since visualRect() gives its place in the
        // viewport as it is scrolled now.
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
            // The steps add up without a limit, so fifteen of them can carry the pointer as far as
            // 900 pixels sideways.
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
    // Counted before the press goes out: a press that starts the first run comes back only when
    // the runs are over, and act() may be called again in their pauses.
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
    // Must come first, since window() and windowPointOf() go through this pointer, which is null
    // until the first action.
    form_ = &form;
    // The weights add up to 667, so text editing, at 200, is about 30% of the actions and closing,
    // at 2, about one in 333. A new kind needs its weight and its case at the same position.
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
        // Each group must hold at least two radio buttons, and only the first two found are
        // clicked.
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
        // The range reaches past the window's edges, so some clicks fall outside it.
        click(QPoint(pick(-50, 800), pick(-50, 650)), button(), modifiers());
        break;
    case 9:
        form.resize(pick(50, 1400), pick(50, 1000));
        ++events_;
        break;
    default:
        // Counts the request to close, whatever the window makes of it.
        ++closes_;
        form.close();
        ++events_;
        break;
    }
}

} // namespace test
