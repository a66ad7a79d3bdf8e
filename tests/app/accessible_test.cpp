// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/completingcombobox.h"
#include "app/controltable.h"
#include "app/radiogroup.h"
#include "app/runsaving.h"
#include "automaton/gridcells.h"
#include "automaton/gridview.h"
#include "automaton/rules.h"
#include "keyboard/picture.h"
#include "tests/support/formfixture.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <string>
#include <vector>

namespace {

using test::FormFixture;
using test::typeOver;

// Qt keeps one interface for each object and owns it, so callers neither delete the pointer nor
// need to keep it. Asking twice for the same object gives the same pointer, which is why the tests
// below compare interfaces by address.
QAccessibleInterface* accessible(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// Reads the interface without a null check, so it is for objects that have one. The first test
// proves that for the window's controls with an assertion before it reads them.
QString nameOf(QObject* object)
{
    return accessible(object)->text(QAccessible::Name);
}

// Every control by its name and role, as a screen reader finds it.
TEST(AccessibleWindow, EveryControlHasItsNameAndRole)
{
    FormFixture f;
    auto& form = *f.form;
    struct Named {
        QObject* control;
        QAccessible::Role role;
        QString name;
    };
    // The names are compared character for character, so the blanks round " Quiet " and after "
    // Key Strike  " count. "Volume" and "Sampling Interval" each stand twice, once for the label
    // and once for its slider, and the role tells the two apart.
    const Named controls[] = {
        {&form, QAccessible::Window, QStringLiteral(" Midi - Zandrel")},
        {form.ImageKeyboard, QAccessible::Grouping, QStringLiteral("Keyboard")},
        {form.PaintBox1, QAccessible::Table, QStringLiteral("Grid")},
        {form.Label1, QAccessible::StaticText, QStringLiteral("Volume")},
        {form.Label2, QAccessible::StaticText, QStringLiteral("Sampling Interval")},
        {form.RadioGroupKeyStrike, QAccessible::Grouping, QStringLiteral(" Key Strike  ")},
        {form.ComboBoxPatch, QAccessible::ComboBox, QStringLiteral("Instrument")},
        {form.ButtonQuiet, QAccessible::Button, QStringLiteral(" Quiet ")},
        {form.EditGeneration, QAccessible::EditableText, QStringLiteral("Generation")},
        {form.ComboBoxNeighbors, QAccessible::ComboBox, QStringLiteral("Rule")},
        {form.ButtonRun, QAccessible::Button, QStringLiteral("Run")},
        {form.RadioGroupKeySustain, QAccessible::Grouping, QStringLiteral(" Key Sustain ")},
        {form.TrackBarLoudness, QAccessible::Slider, QStringLiteral("Volume")},
        {form.TrackBarInterval, QAccessible::Slider, QStringLiteral("Sampling Interval")},
    };
    for (const auto& c : controls) {
        QAccessibleInterface* iface = accessible(c.control);
        // An assertion, not an expectation: the next lines read through the pointer, and a null
        // one has to end the test here, with the control's object name as the message.
        ASSERT_NE(iface, nullptr) << c.control->objectName().toStdString();
        EXPECT_EQ(iface->role(), c.role) << c.control->objectName().toStdString();
        EXPECT_EQ(iface->text(QAccessible::Name), c.name) << c.control->objectName().toStdString();
    }
    // The radio buttons keep their captions.
    QStringList radios;
    for (auto* group : {form.RadioGroupKeyStrike, form.RadioGroupKeySustain})
        for (auto* button : group->findChildren<QRadioButton*>())
            radios << nameOf(button);
    // One list over both groups, Key Strike first, so the check covers the captions, their order
    // and their number at once: a fifth button or a swapped pair fails it.
    EXPECT_EQ(radios, (QStringList{"Click", "Move", "Yes", "No"}));

    // The sliders are labelled by their labels, and say their value.
    for (auto [slider, label] : {std::pair{form.TrackBarLoudness, form.Label1}, {form.TrackBarInterval, form.Label2}}) {
        // Asks for the label relation alone. Each entry pairs an interface with its relation, so
        // first is the label that names the slider, and the size check before it keeps front() off
        // an empty list.
        const auto relations = accessible(slider)->relations(QAccessible::Label);
        ASSERT_EQ(relations.size(), 1);
        EXPECT_EQ(relations.front().first, accessible(label));
    }
    // The positions the window opens with, read before anything moves a slider. Later tests lean
    // on the 5: the cell cursor's test leaves the interval alone and expects names that follow
    // from it.
    EXPECT_EQ(accessible(form.TrackBarLoudness)->valueInterface()->currentValue().toInt(), 50);
    EXPECT_EQ(accessible(form.TrackBarInterval)->valueInterface()->currentValue().toInt(), 5);
}

// A list's name is what it is for; its value is its current text, whatever
// the user made of it.
TEST(AccessibleWindow, TheListsValuesAreTheirText)
{
    FormFixture f;
    auto& form = *f.form;
    QAccessibleInterface* patch = accessible(form.ComboBoxPatch);
    QAccessibleInterface* rule = accessible(form.ComboBoxNeighbors);
    EXPECT_EQ(patch->text(QAccessible::Value), QStringLiteral("Acoustic grand piano"));
    EXPECT_EQ(rule->text(QAccessible::Value), QStringLiteral("0 NEIGHBORS"));
    // Three typed characters are completed to a whole entry, and the value a screen reader gets
    // includes the completed part. The name stays "Rule" throughout, since only the value follows
    // the text.
    typeOver(form.ComboBoxNeighbors, "1 o");
    EXPECT_EQ(rule->text(QAccessible::Value), QStringLiteral("1 or 2 NEIGHBORS"));
    EXPECT_EQ(rule->text(QAccessible::Name), QStringLiteral("Rule"));
    // One Backspace takes away all that the completion added, not just the last letter: "1 or 2
    // NEIGHBORS" goes back to the typed "1 o". The value then is a text that no entry has.
    QTest::keyClick(form.ComboBoxNeighbors->lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(rule->text(QAccessible::Value), QStringLiteral("1 o"));

    // Its children: the dropped-down list, then the field, which has the
    // screen reader's focus.
    ASSERT_EQ(patch->childCount(), 2);
    // The order is part of the contract: child 0 is the list's view and child 1 the line edit. The
    // focus child, indexOfChild and the two null answers for 2 and -1 below are all stated against
    // it.
    EXPECT_EQ(patch->child(0)->object(), form.ComboBoxPatch->view());
    EXPECT_EQ(patch->child(1)->object(), form.ComboBoxPatch->lineEdit());
    EXPECT_EQ(patch->focusChild(), patch->child(1));
    EXPECT_EQ(patch->indexOfChild(patch->child(1)), 1);
    EXPECT_EQ(patch->child(2), nullptr);
    EXPECT_EQ(patch->child(-1), nullptr);
    EXPECT_TRUE(patch->state().expandable);
    EXPECT_FALSE(patch->state().expanded);

    // Its action drops the list down, and sends nothing.
    patch->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    // Lets Qt handle the events that opening the list has queued, so that the view's visibility
    // and the expanded state are read once the list is really up.
    QApplication::processEvents();
    EXPECT_TRUE(form.ComboBoxPatch->view()->isVisible());
    EXPECT_TRUE(patch->state().expanded);
    // The same action a second time closes the list again, so it works as a toggle and needs no
    // action of its own for closing.
    patch->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_FALSE(form.ComboBoxPatch->view()->isVisible());
    EXPECT_TRUE(f.messages().empty());
}

// The dropped-down lists are as wide as their longest entry: every entry's
// text fits its row.
TEST(AccessibleWindow, TheDroppedDownListsShowEveryEntryWhole)
{
    FormFixture f;
    auto& form = *f.form;
    for (auto* list : {form.ComboBoxPatch, form.ComboBoxNeighbors}) {
        // Opened first because the rows are laid out for the list as it is shown. The widths of
        // the view and its rows mean nothing for this test while the list is closed.
        list->showPopup();
        QApplication::processEvents();
        QAbstractItemView* view = list->view();
        ASSERT_TRUE(view->isVisible());
        EXPECT_EQ(QFontInfo(view->font()).family(), QFontInfo(list->font()).family());
        // Measured with the view's own font, which is the one the rows are painted in. The check
        // before it ties that font's family to the field's.
        const QFontMetrics metrics = view->fontMetrics();
        int widest = 0;
        for (int i = 0; i < list->count(); ++i) {
            const QString text = list->itemText(i);
            widest = std::max(widest, metrics.horizontalAdvance(text));
            const QRect row = view->visualRect(list->model()->index(i, 0));
            // A row holds its text with room on either side.
            EXPECT_GE(row.width(), metrics.horizontalAdvance(text) + 4) << text.toStdString();
        }
        // The same margin as for a single row, now for the visible area: if the longest entry is
        // 150 pixels wide, the viewport has to be at least 154, or the list would need scrolling
        // sideways.
        EXPECT_GE(view->viewport()->width(), widest + 4) << list->objectName().toStdString();
        list->hidePopup();
    }
}

// The window's font lets the rule names show whole where the field allows:
// its stand-in of the designed face is Tahoma (Debian's fonts-wine), which
// cuts off only the three longest names, and those show whole as the
// field's tooltip.
TEST(AccessibleWindow, RuleNamesClipAsLittleAsTheFieldAllowsAndShowWholeAsTooltips)
{
    FormFixture f;
    auto& form = *f.form;
    auto* list = form.ComboBoxNeighbors;
    // QFontInfo tells the font that is really in use, where the font itself would only tell the
    // one asked for. Which names are cut off depends on the letters' widths, so with another font
    // the list expected below would say nothing.
    if (QFontInfo(form.font()).family() != QStringLiteral("Tahoma"))
        GTEST_SKIP() << "the window font's stand-in, Tahoma (Debian's fonts-wine), is not installed";
    EXPECT_EQ(QFontInfo(form.font()).pixelSize(), 11);
    std::vector<std::string> clipped;
    for (int i = 0; i < automaton::RuleCount; ++i) {
        // setCurrentIndex does not emit activated, which Qt keeps for a choice the user makes, so
        // the test emits it by hand. The two calls after it then put the entry and its whole text
        // in the field.
        emit list->activated(i);
        list->setCurrentIndex(i);
        list->setEditText(list->itemText(i));
        // Asked anew for each rule, after the text has changed. The tooltip has to agree with it
        // both ways: the whole name when cut, and empty when not, so a tooltip left over from the
        // rule before fails.
        const bool cut = list->textClipped();
        if (cut)
            clipped.push_back(list->itemText(i).toStdString());
        EXPECT_EQ(list->toolTip(), cut ? list->itemText(i) : QString()) << i;
    }
    EXPECT_EQ(clipped, (std::vector<std::string>{"0, 1 or 2 NEIGHBORS", "0, 1 or 3 NEIGHBORS", "0, 2 or 3 NEIGHBORS"}));
    // The whole text is the tooltip whatever made it: a typed completion too.
    typeOver(list, "0, 2");
    // The typed "0, 2" is completed to one of the three clipped names, so the tooltip holds more
    // than was typed.
    EXPECT_EQ(list->toolTip(), QStringLiteral("0, 2 or 3 NEIGHBORS"));
    typeOver(list, "any");
    EXPECT_TRUE(list->toolTip().isEmpty());
    // Every control stays in its place and size.
    for (const auto& entry : app::ControlTable) {
        // The length is passed along with the data, so the lookup does not depend on a terminating
        // zero after the name.
        auto* control
            = form.findChild<QWidget*>(QString::fromUtf8(entry.name.data(), static_cast<qsizetype>(entry.name.size())));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->pos(), QPoint(entry.left, entry.top)) << entry.name;
        // Labels are checked for their place only; their size may differ from the table's. Every
        // other control has to match in both.
        if (!qobject_cast<QLabel*>(control)) {
            EXPECT_EQ(control->size(), QSize(entry.width, entry.height)) << entry.name;
        }
    }
}

// Tab goes round the controls in creation order, the grid between the
// keyboard picture and the Key Strike group; a click on the grid leaves the
// focus where it was.
TEST(AccessibleWindow, TabGoesRoundInCreationOrderThroughTheGrid)
{
    FormFixture f;
    auto& form = *f.form;
    form.activateWindow();
    // Focus moves only in an active window, so without this wait the focus widget could still be
    // null when the keys are sent.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ASSERT_EQ(QApplication::focusWidget(), form.ImageKeyboard);
    QTest::mouseClick(form.PaintBox1, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(QApplication::focusWidget(), form.ImageKeyboard);

    // Eleven stops, the last being the picture where the round began, which proves that the circle
    // closes. A radio group is a single stop, here at its first button, since Tab does not go from
    // button to button within a group.
    QWidget* const expected[] = {form.PaintBox1,        form.RadioGroupKeyStrike->findChildren<QRadioButton*>().at(0),
                                 form.ComboBoxPatch,    form.ButtonQuiet,
                                 form.EditGeneration,   form.ComboBoxNeighbors,
                                 form.ButtonRun,        form.RadioGroupKeySustain->findChildren<QRadioButton*>().at(0),
                                 form.TrackBarLoudness, form.TrackBarInterval,
                                 form.ImageKeyboard};
    for (QWidget* next : expected) {
        // The key goes to whatever has the focus now, not to the widget expected before. After a
        // wrong stop the loop goes on from there and reports each further difference with both
        // names.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next)
            << nameOf(next).toStdString() << " " << nameOf(QApplication::focusWidget()).toStdString();
    }
    EXPECT_TRUE(f.messages().empty()) << "going round sends nothing";
}

// What each square shows, read cell by cell from the table against the
// grid's own picture: a square's colour says what its cell is.
std::string shownBy(const QImage& image, int column, int generation)
{
    const auto square = automaton::squareOf(column, generation);
    // One pixel in from the square's top left corner, so that the colour read is the square's
    // filling.
    const QColor c = image.pixelColor(square.x1 + 1, square.y1 + 1);
    // Both dead colours give the same word: the sampling of a column is told only for a live cell.
    // The pairs hold references to the colours, so nothing is copied.
    const std::pair<const QColor&, const char*> names[] = {
        {automaton::LiveSampled, "live, sounding"},
        {automaton::LiveOther, "live"},
        {automaton::DeadSampled, "dead"},
        {automaton::DeadOther, "dead"},
    };
    for (const auto& [colour, name] : names)
        if (c == colour)
            return name;
    // No cell bears this text, so a pixel of any other colour fails the comparison and shows in
    // its message.
    return "no cell";
}

// Rows and columns count from 0 and generations from 1, so row 0 is "Generation 1" and row 39
// "Generation 40". The children are the same cells in one sequence, row by row: row 2, column 3 is
// child 2 * 47 + 3 = 97.
TEST(AccessibleGrid, ATableOfTheDrawnRowsReadCellByCell)
{
    FormFixture f;
    auto& form = *f.form;
    QAccessibleInterface* grid = accessible(form.PaintBox1);
    QAccessibleTableInterface* table = grid->tableInterface();
    ASSERT_NE(table, nullptr);
    // The interfaces are fetched once, before the run, and used all through the test: the table
    // follows the grid as rows are drawn, it is not a picture of one moment.
    EXPECT_EQ(table->rowCount(), 0) << "no row before the first run";
    EXPECT_EQ(table->columnCount(), 47);
    EXPECT_EQ(grid->childCount(), 0);
    EXPECT_EQ(table->cellAt(0, 0), nullptr);

    typeOver(form.ComboBoxNeighbors, "1 or 2");
    form.TrackBarInterval->setValue(2);
    QTest::mouseClick(form.ButtonRun, Qt::LeftButton);
    ASSERT_EQ(table->rowCount(), 40);
    EXPECT_EQ(grid->childCount(), 40 * 47);
    const QImage& image = form.PaintBox1->image();
    int live = 0;
    for (int row = 0; row < 40; ++row) {
        EXPECT_EQ(table->rowDescription(row), QStringLiteral("Generation %1").arg(row + 1));
        for (int column = 0; column < 47; ++column) {
            QAccessibleInterface* cell = table->cellAt(row, column);
            ASSERT_NE(cell, nullptr) << row << "," << column;
            EXPECT_EQ(cell->role(), QAccessible::Cell);
            const std::string name = cell->text(QAccessible::Name).toStdString();
            ASSERT_EQ(name, shownBy(image, column, row + 1)) << row << "," << column;
            // Adds one for "live" and for "live, sounding". The sum is checked after the loops
            // because a grid with nothing but dead cells would agree with its picture too and
            // prove little.
            live += name != "dead";
            QAccessibleTableCellInterface* place = cell->tableCellInterface();
            ASSERT_NE(place, nullptr);
            EXPECT_EQ(place->rowIndex(), row);
            EXPECT_EQ(place->columnIndex(), column);
            EXPECT_EQ(place->table(), grid);
            EXPECT_EQ(grid->child(row * 47 + column), cell);
            EXPECT_EQ(grid->indexOfChild(cell), row * 47 + column);
            const auto s = automaton::squareOf(column, row + 1);
            // A cell's rectangle is in screen coordinates, hence mapToGlobal. The centre taken
            // from it goes back into childAt, which expects screen coordinates as well, so the two
            // have to be each other's inverse.
            EXPECT_EQ(cell->rect(),
                      QRect(form.PaintBox1->mapToGlobal(QPoint(s.x1, s.y1)), QSize(s.x2 - s.x1, s.y2 - s.y1)));
            const QPoint inside = cell->rect().center();
            EXPECT_EQ(grid->childAt(inside.x(), inside.y()), cell);
            // Headers are checked along the first row and the first column only, which meets each
            // header once. A column's header is the number 35 + column, from 35 for column 0 to 81
            // for column 46.
            if (row == 0) {
                const auto headers = place->columnHeaderCells();
                ASSERT_EQ(headers.size(), 1);
                EXPECT_EQ(headers.front()->role(), QAccessible::ColumnHeader);
                EXPECT_EQ(headers.front()->text(QAccessible::Name), QString::number(35 + column));
            }
            if (column == 0) {
                const auto headers = place->rowHeaderCells();
                ASSERT_EQ(headers.size(), 1);
                EXPECT_EQ(headers.front()->text(QAccessible::Name), QStringLiteral("Generation %1").arg(row + 1));
            }
        }
    }
    EXPECT_GT(live, 0);
    for (int column = 0; column < 47; ++column)
        EXPECT_EQ(table->columnDescription(column), QString::number(35 + column));
    // A sounding cell reads so: the sampled columns at interval 2.
    for (int column = 0; column < 47; ++column) {
        // Only the odd columns are tested, for what they must not say. An even column is sampled,
        // but its cell may be dead, so no fixed name can be expected of it.
        const std::string name = table->cellAt(39, column)->text(QAccessible::Name).toStdString();
        if (column % 2 != 0) {
            EXPECT_NE(name, "live, sounding") << column;
        }
    }

    // Out of range: an empty answer.
    for (auto [row, column] : {std::pair{40, 0}, {0, 47}, {-1, 0}, {0, -1}, {40, 47}, {1000, 1000}})
        EXPECT_EQ(table->cellAt(row, column), nullptr) << row << "," << column;
    // The last valid index is 40 * 47 - 1 = 1879. The largest value tried, 1 << 30, is far past it
    // and still fits an int.
    for (const int index : {-1, 40 * 47, 1 << 30})
        EXPECT_EQ(grid->child(index), nullptr) << index;
    EXPECT_TRUE(table->rowDescription(40).isEmpty());
    EXPECT_TRUE(table->rowDescription(-1).isEmpty());
    EXPECT_TRUE(table->columnDescription(47).isEmpty());
    EXPECT_TRUE(table->columnDescription(-1).isEmpty());
    // The table offers no selection: asking for one is refused, and the count stays at zero.
    EXPECT_FALSE(table->selectRow(0));
    EXPECT_EQ(table->selectedCellCount(), 0);

    // A new run clears the rows; a cell kept from before is gone until its
    // row is drawn again.
    QAccessibleInterface* kept = table->cellAt(39, 46);
    // Looks at the table in the middle of the run, from within the click below. When the field
    // says 3, the third row is not yet whole, so the count is 2 and row 39 is not there.
    QObject::connect(form.EditGeneration, &QLineEdit::textChanged, [&](const QString& text) {
        if (text == QStringLiteral("3")) {
            EXPECT_EQ(table->rowCount(), 2);
            EXPECT_FALSE(kept->isValid());
            EXPECT_TRUE(kept->text(QAccessible::Name).isEmpty());
        }
    });
    QTest::mouseClick(form.ButtonRun, Qt::LeftButton);
    EXPECT_EQ(table->rowCount(), 40);
    // The pointer kept from the first run answers again once row 39 is drawn. An interface without
    // its row is only invalid, not deleted, so a screen reader may hold on to it across runs.
    EXPECT_TRUE(kept->isValid());
}

// The cell cursor: Tab brings the focus, the arrows move it over the drawn
// rows, and its frame is on the screen only, never in a saved picture.
TEST(AccessibleGrid, TheCellCursorIsDrawnOnTheScreenOnlyWhileTheKeyboardBroughtTheFocus)
{
    FormFixture f;
    auto& form = *f.form;
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    typeOver(form.ComboBoxNeighbors, "any");
    form.ImageKeyboard->setFocus();
    QTest::mouseClick(form.ButtonRun, Qt::LeftButton);
    // The click on Run may have moved the focus. From the picture, one Tab leads to the grid, as
    // the order of the controls has it.
    form.ImageKeyboard->setFocus();
    QAccessibleInterface* grid = accessible(form.PaintBox1);
    // A copy of the picture as the run left it. The checks up to the end of the test compare
    // against it, so it is taken before the cursor first shows.
    const QImage before = form.PaintBox1->image();
    const auto screen = [&] {
        // Grabbing paints the widget as it would appear on the screen, frame included, whereas
        // image() is only the picture beneath. One pixel format for both sides keeps the
        // comparison to the colours.
        return form.PaintBox1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    EXPECT_EQ(screen(), before.convertToFormat(QImage::Format_RGB32)) << "no cursor without the focus";
    EXPECT_EQ(grid->focusChild(), nullptr);

    QTest::keyClick(form.ImageKeyboard, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form.PaintBox1);
    EXPECT_TRUE(form.PaintBox1->cursor().shown);
    EXPECT_EQ(grid->focusChild(), grid->tableInterface()->cellAt(0, 0));
    // Two steps down end in row 2; three to the right and one back end in column 2.
    for (const auto k : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Left})
        QTest::keyClick(form.PaintBox1, k);
    EXPECT_EQ(form.PaintBox1->cursor().row, 2);
    EXPECT_EQ(form.PaintBox1->cursor().column, 2);
    QAccessibleInterface* cell = grid->tableInterface()->cellAt(2, 2);
    EXPECT_EQ(grid->focusChild(), cell);
    EXPECT_TRUE(cell->state().focused);
    // The interval is still 5, so columns 0, 5, 10 up to 45 are sampled. Columns 2 and 46 are not,
    // and read "live"; column 0 is, and reads "live, sounding".
    EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("live"));
    QTest::keyClick(form.PaintBox1, Qt::Key_End);
    EXPECT_EQ(form.PaintBox1->cursor().column, 46);
    EXPECT_EQ(grid->focusChild()->text(QAccessible::Name), QStringLiteral("live"));
    QTest::keyClick(form.PaintBox1, Qt::Key_Home);
    EXPECT_EQ(grid->focusChild()->text(QAccessible::Name), QStringLiteral("live, sounding")) << "column 0";
    // From row 2 the last row is 37 steps away, so the last 13 of the 50 keys find the cursor at
    // the edge and must leave it there.
    for (int i = 0; i < 50; ++i)
        QTest::keyClick(form.PaintBox1, Qt::Key_Down);
    EXPECT_EQ(form.PaintBox1->cursor().row, 39) << "the cursor stays on the drawn rows";

    const QImage shown = screen();
    const auto s = automaton::squareOf(0, 40);
    // A square's x2 and y2 lie just outside it, while a QRect made from two points includes both,
    // hence the subtraction of 1.
    const QRect square(QPoint(s.x1, s.y1), QPoint(s.x2 - 1, s.y2 - 1));
    int differ = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (shown.pixel(x, y) != before.pixel(x, y)) {
                // Each pixel that differs has to lie in the cursor's square and have the cursor's
                // colour, so a frame that spills over to a neighbour stops the test at that pixel.
                ++differ;
                ASSERT_TRUE(square.contains(x, y)) << x << "," << y;
                ASSERT_EQ(shown.pixelColor(x, y), automaton::CellCursorColour);
            }
    EXPECT_GT(differ, 0) << "the frame is drawn";
    EXPECT_EQ(form.PaintBox1->image(), before) << "the image, which a saved picture is made of, has no cursor";
    EXPECT_EQ(app::generationsPicture(form.PaintBox1->image()), app::generationsPicture(before));

    // Away by Tab: the frame goes with the focus.
    QTest::keyClick(form.PaintBox1, Qt::Key_Tab);
    EXPECT_FALSE(form.PaintBox1->cursor().shown);
    EXPECT_EQ(screen(), before.convertToFormat(QImage::Format_RGB32));
    // Ten sampled columns over 40 generations make 400, all from the run itself. A single message
    // from the keys above would break the equality.
    EXPECT_TRUE(f.messages().size() == std::size_t{40} * 10u) << "moving the cursor sends nothing";
}

// The grid's bookkeeping on its own: which cell a point is, and a row
// counts once it is drawn whole, in order.
TEST(GridCells, PointsFindTheirCells)
{
    for (int g = 1; g <= 40; ++g) {
        for (int j = 0; j < 47; ++j) {
            const auto s = automaton::squareOf(j, g);
            // Every pixel of every square is tried, with x2 and y2 left out, so neighbouring
            // squares have no pixel in dispute.
            for (int y = s.y1; y < s.y2; ++y)
                for (int x = s.x1; x < s.x2; ++x)
                    ASSERT_EQ(automaton::cellAtPoint(x, y), (automaton::CellPlace{j, g})) << x << "," << y;
        }
    }
    // Coordinates below and beyond the grid on either axis, and last a point with two ordinary
    // coordinates that still lies on no square.
    for (auto [x, y] : {std::pair{-1, 20}, {20, -1}, {460, 20}, {20, 401}, {20, 5}})
        EXPECT_EQ(automaton::cellAtPoint(x, y), std::nullopt) << x << "," << y;
}

TEST(GridCells, ARowCountsOnceDrawnWholeAndRowsPastTheGridNever)
{
    constexpr automaton::CellState liveSampled{true, true};
    constexpr automaton::CellState live{true, false};
    constexpr automaton::CellState dead{false, false};
    automaton::GridCells cells;
    // Stops one cell short of the 47 in a row: the row is then neither counted nor readable, not
    // even at the cells already drawn.
    for (int j = 0; j < 46; ++j)
        EXPECT_EQ(automaton::cellDrawn(cells, j, 1, live), std::nullopt);
    EXPECT_EQ(cells.rows, 0);
    EXPECT_EQ(automaton::cellAt(cells, 0, 0), std::nullopt);
    // The cell that completes the row returns that row's index, 0 for generation 1; the other
    // calls return nothing. So a caller learns of each new row exactly once.
    EXPECT_EQ(automaton::cellDrawn(cells, 46, 1, liveSampled), 0);
    EXPECT_EQ(cells.rows, 1);
    EXPECT_EQ(automaton::cellAt(cells, 0, 46), liveSampled);
    EXPECT_EQ(automaton::cellAt(cells, 0, 0), live);
    // Drawn again, it completes nothing new; a place of no cell changes
    // nothing.
    EXPECT_EQ(automaton::cellDrawn(cells, 3, 1, dead), std::nullopt);
    EXPECT_EQ(automaton::cellAt(cells, 0, 3), dead);
    for (auto [column, generation] : {std::pair{47, 1}, {-1, 1}, {4, 0}, {4, -1}})
        EXPECT_EQ(automaton::cellDrawn(cells, column, generation, dead), std::nullopt) << column << "," << generation;
    // Column 4 was used above with generations 0 and -1, and its cell in row 0 still holds what
    // was drawn first.
    EXPECT_EQ(automaton::cellAt(cells, 0, 4), live);
    // A whole row of cells for generation 41, one past the last, completes nothing and leaves the
    // count alone.
    for (int j = 0; j < 47; ++j)
        EXPECT_EQ(automaton::cellDrawn(cells, j, 41, live), std::nullopt);
    EXPECT_EQ(cells.rows, 1);
    automaton::clearCells(cells);
    EXPECT_EQ(cells.rows, 0);
    EXPECT_EQ(automaton::cellName(liveSampled), "live, sounding");
    EXPECT_EQ(automaton::cellName(live), "live");
    EXPECT_EQ(automaton::cellName(dead), "dead");
    EXPECT_EQ(automaton::cellName({false, true}), "dead") << "a dead sampled cell";
}

TEST(GridCells, TheCursorStaysOnTheDrawnRows)
{
    automaton::CellCursor cursor;
    // The result says whether the cursor moved, and the last argument is the number of drawn rows.
    // With 2 rows the first Down reaches row 1 and the second is refused.
    EXPECT_FALSE(automaton::moveCellCursor(cursor, automaton::CellMove::Down, 0)) << "no rows, no move";
    EXPECT_TRUE(automaton::moveCellCursor(cursor, automaton::CellMove::Down, 2));
    EXPECT_FALSE(automaton::moveCellCursor(cursor, automaton::CellMove::Down, 2));
    EXPECT_EQ(cursor.row, 1);
    EXPECT_TRUE(automaton::moveCellCursor(cursor, automaton::CellMove::RowEnd, 2));
    EXPECT_FALSE(automaton::moveCellCursor(cursor, automaton::CellMove::Right, 2));
    EXPECT_EQ(cursor.column, 46);
    EXPECT_TRUE(automaton::moveCellCursor(cursor, automaton::CellMove::RowStart, 2));
    EXPECT_FALSE(automaton::moveCellCursor(cursor, automaton::CellMove::Left, 2));
    EXPECT_TRUE(automaton::moveCellCursor(cursor, automaton::CellMove::Up, 2));
    EXPECT_FALSE(automaton::moveCellCursor(cursor, automaton::CellMove::Up, 2));
    // Row 39, column 20, shown: a cursor left over from a full grid. With no rows to stand on it
    // goes to row 0, not to -1, and keeps its column.
    cursor = {39, 20, true};
    automaton::clampCellCursor(cursor, 0);
    EXPECT_EQ(cursor.row, 0);
    EXPECT_EQ(cursor.column, 20);
}

} // namespace
