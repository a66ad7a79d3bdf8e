// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/completingcombobox.h"
#include "app/controltable.h"
#include "app/radiogroup.h"
#include "automaton/gridview.h"
#include "keyboard/picture.h"
#include "tempo/sessiontime.h"
#include "tests/support/formfixture.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using test::FormFixture;
using test::hex;
using test::noteOnNotes;
using test::typeOver;

namespace {

// Reads the color of cell j, counted from 0, in a generation counted from 1, one pixel inside the
// square's upper left corner so that the square's edge is not what gets compared.
QColor pixelOf(const app::TForm1& form, int j, int generation)
{
    const auto square = automaton::squareOf(j, generation);
    return form.PaintBox1->image().pixelColor(square.x1 + 1, square.y1 + 1);
}

TEST(Window, ControlsStandWhereTheyAreDesignedInCreationOrder)
{
    FormFixture f;
    // Qt lists direct children in the order they were created, as long as none is raised or
    // lowered, so this list gives the creation order the test compares.
    const auto children = f.form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    std::vector<QWidget*> controls;
    for (auto* child : children)
        if (!child->objectName().isEmpty())
            controls.push_back(child);
    // Stops the test on a wrong count, because the loop below indexes 13 entries of all three
    // lists.
    ASSERT_EQ(controls.size(), 13u);
    const char* order[] = {"ImageKeyboard",
                           "PaintBox1",
                           "Label1",
                           "Label2",
                           "RadioGroupKeyStrike",
                           "ComboBoxPatch",
                           "ButtonQuiet",
                           "EditGeneration",
                           "ComboBoxNeighbors",
                           "ButtonRun",
                           "RadioGroupKeySustain",
                           "TrackBarLoudness",
                           "TrackBarInterval"};
    const QRect places[]
        = {{16, 16, 525, 140},  {48, 160, 513, 409}, {592, 416, 35, 13},  {584, 480, 81, 13},  {576, 104, 129, 49},
           {568, 16, 145, 21},  {576, 168, 129, 65}, {576, 248, 121, 21}, {576, 280, 121, 21}, {576, 312, 75, 25},
           {584, 360, 121, 33}, {560, 440, 150, 33}, {568, 504, 150, 33}};
    for (std::size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(controls[i]->objectName().toStdString(), order[i]);
        EXPECT_EQ(controls[i]->pos(), places[i].topLeft()) << order[i];
        // For the two labels only the position is compared; the sizes listed for them above are
        // not checked.
        if (!qobject_cast<QLabel*>(controls[i])) {
            EXPECT_EQ(controls[i]->size(), places[i].size()) << order[i];
        }
    }
    // Resizing lays nothing out anew.
    f.form->resize(1000, 800);
    EXPECT_EQ(f.form->ButtonRun->pos(), QPoint(576, 312));
    EXPECT_EQ(f.form->PaintBox1->size(), QSize(513, 409));
}

TEST(Window, StartValues)
{
    FormFixture f;
    auto& form = *f.form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral(" Midi - Zandrel"));
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(125, 129, 145));
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_EQ(form.ComboBoxPatch->currentText(), QStringLiteral("Acoustic grand piano"));
    // The field shows an instrument's name although no entry is selected, unlike the rule list
    // below, where entry 0 is selected from the start. Code that needs the instrument cannot rely
    // on the index here.
    EXPECT_EQ(form.ComboBoxPatch->itemIndex(), -1);
    EXPECT_EQ(form.ComboBoxPatch->count(), 104);
    EXPECT_EQ(form.ComboBoxPatch->maxVisibleItems(), 21);
    EXPECT_EQ(form.ComboBoxNeighbors->currentText(), QStringLiteral("0 NEIGHBORS"));
    EXPECT_EQ(form.ComboBoxNeighbors->itemIndex(), 0);
    EXPECT_EQ(form.ComboBoxNeighbors->count(), 15);
    EXPECT_EQ(form.TrackBarLoudness->value(), 50);
    EXPECT_EQ(form.TrackBarLoudness->minimum(), 0);
    EXPECT_EQ(form.TrackBarLoudness->maximum(), 100);
    EXPECT_EQ(form.TrackBarLoudness->tickInterval(), 10);
    EXPECT_EQ(form.TrackBarInterval->value(), 5);
    EXPECT_EQ(form.TrackBarInterval->minimum(), 1);
    EXPECT_EQ(form.TrackBarInterval->maximum(), 10);
    EXPECT_EQ(form.TrackBarInterval->tickPosition(), QSlider::TicksBelow);
    EXPECT_EQ(form.RadioGroupKeyStrike->itemIndex(), 0);
    // The blanks around these captions are part of the expected text, so trimming them would fail
    // the test.
    EXPECT_EQ(form.RadioGroupKeyStrike->title(), QStringLiteral(" Key Strike  "));
    EXPECT_EQ(form.RadioGroupKeySustain->itemIndex(), 1);
    EXPECT_EQ(form.RadioGroupKeySustain->title(), QStringLiteral(" Key Sustain "));
    EXPECT_EQ(form.RadioGroupKeySustain->palette().color(QPalette::Window), QColor(171, 173, 184));
    EXPECT_EQ(form.ButtonQuiet->text(), QStringLiteral(" Quiet "));
    EXPECT_EQ(form.ButtonRun->text(), QStringLiteral("Run"));
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Volume"));
    EXPECT_EQ(form.Label2->text(), QStringLiteral("Sampling Interval"));
    EXPECT_TRUE(form.EditGeneration->text().isEmpty());
    // Nothing was sent, and the register is ready: note-on status, velocity 50.
    EXPECT_TRUE(f.messages().empty());
    EXPECT_EQ(f.state.midi.MidiMessage.Status, 0x90);
    EXPECT_EQ(f.state.midi.MidiMessage.Velocity, 50);
    EXPECT_EQ(f.state.automaton.SamplingInterval, 5);
    EXPECT_EQ(f.state.automaton.RuleIndex, 0);
}

// Runs the rule under which every cell lives, so the notes and the colors of all 40 generations
// can be worked out without the automaton itself.
TEST(Window, ARunDrawsFortyRowsAndSoundsTheSampledColumns)
{
    FormFixture f;
    auto& form = *f.form;
    typeOver(form.ComboBoxNeighbors, "any");
    ASSERT_EQ(form.ComboBoxNeighbors->currentText(), QStringLiteral("any neighbors"));
    ASSERT_EQ(f.state.automaton.RuleIndex, 14);

    QTest::mouseClick(form.ButtonRun, Qt::LeftButton);

    EXPECT_EQ(form.EditGeneration->text(), QStringLiteral("40"));
    std::vector<int> expected;
    // At the starting interval of 5 the sampled cells are 0, 5 up to 45, which are the notes 35,
    // 40 up to 80: ten for each generation and 400 in all.
    for (int g = 1; g <= 40; ++g)
        for (int note = 35; note <= 81; note += 5)
            expected.push_back(note);
    EXPECT_EQ(noteOnNotes(f.messages()), expected);
    for (const auto& m : f.messages())
        EXPECT_EQ(m.data2(), 50) << hex(m);

    // Cell j sounds note 35 + j, so the 47 cells cover notes 35 to 81. ASSERT ends the test at the
    // first wrong cell of the 1880.
    for (int g = 1; g <= 40; ++g)
        for (int j = 0; j < 47; ++j)
            ASSERT_EQ(pixelOf(form, j, g), (j % 5 == 0 ? automaton::LiveSampled : automaton::LiveOther))
                << "cell " << j << " generation " << g;
    const QImage& image = form.PaintBox1->image();
    const QColor background(125, 129, 145);
    EXPECT_EQ(image.pixelColor(3, 8), background) << "the strip above generation 1 stays empty";
    EXPECT_EQ(image.pixelColor(460, 100), background) << "right of the last column";
    EXPECT_EQ(image.pixelColor(100, 401), background) << "below generation 40";
    EXPECT_EQ(image.pixelColor(459, 400), automaton::LiveOther) << "last pixel of cell 46, generation 40";
}

// Takes both ends of the slider: interval 1 samples all 47 columns, interval 10 samples cells 0,
// 10, 20, 30 and 40.
TEST(Window, IntervalSliderChoosesTheSampledColumns)
{
    for (const int interval : {1, 10}) {
        FormFixture f;
        auto& form = *f.form;
        typeOver(form.ComboBoxNeighbors, "any");
        form.TrackBarInterval->setValue(interval);
        QTest::mouseClick(form.ButtonRun, Qt::LeftButton);
        std::vector<int> oneGeneration;
        for (int j = 0; j < 47; j += interval)
            oneGeneration.push_back(j + 35);
        const auto notes = noteOnNotes(f.messages());
        // 1880 notes for interval 1 and 200 for interval 10. It is asserted because the next line
        // steps back from the end by one generation's notes.
        ASSERT_EQ(notes.size(), 40 * oneGeneration.size()) << "interval " << interval;
        // Compares the last generation only; the count above covers the others.
        EXPECT_TRUE(std::equal(oneGeneration.begin(), oneGeneration.end(), notes.end() - oneGeneration.size()));
        // Cell 10 is sampled at both intervals, cell 11 only at interval 1, so the pair shows that
        // the coloring follows the slider.
        EXPECT_EQ(pixelOf(form, 10, 40), automaton::LiveSampled);
        EXPECT_EQ(pixelOf(form, 11, 40), (interval == 1 ? automaton::LiveSampled : automaton::LiveOther));
    }
}

TEST(Window, RuleListCompletesAndDeletingLeavesNoRule)
{
    FormFixture f;
    auto& form = *f.form;
    auto* list = form.ComboBoxNeighbors;
    typeOver(list, "1 o");
    EXPECT_EQ(list->currentText(), QStringLiteral("1 or 2 NEIGHBORS"));
    EXPECT_EQ(list->lineEdit()->selectedText(), QStringLiteral("r 2 NEIGHBORS")) << "the completed part is selected";
    EXPECT_EQ(f.state.automaton.RuleIndex, 7);
    // The completed part is still selected, so the typed characters replace it: 1 o becomes 1 or
    // 3, which is completed anew to another rule.
    QTest::keyClicks(list->lineEdit(), "r 3");
    EXPECT_EQ(list->currentText(), QStringLiteral("1 or 3 NEIGHBORS"));
    EXPECT_EQ(f.state.automaton.RuleIndex, 8);

    // Backspace deletes just the selected completion. The text left over is not completed again,
    // so no entry is selected and the rule index becomes -1.
    QTest::keyClick(list->lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(list->itemIndex(), -1);
    EXPECT_EQ(f.state.automaton.RuleIndex, -1);

    // A run must also work with rule index -1: it draws its rows with dead cells, in the two
    // colors for sampled and other columns.
    QTest::mouseClick(form.ButtonRun, Qt::LeftButton);
    EXPECT_TRUE(noteOnNotes(f.messages()).empty()) << "no rule: every cell dead, nothing sounds";
    EXPECT_EQ(pixelOf(form, 0, 1), automaton::DeadSampled);
    EXPECT_EQ(pixelOf(form, 1, 1), automaton::DeadOther);
}

TEST(Window, InstrumentListPicksAndTypingSendProgramChanges)
{
    FormFixture f;
    auto& form = *f.form;
    auto* list = form.ComboBoxPatch;
    typeOver(list, "Chu");
    EXPECT_EQ(list->currentText(), QStringLiteral("Church organ"));
    // Every edit that selects an entry sends its program change.
    EXPECT_EQ(hex(f.messages()),
              (std::vector<std::string>{"C0 00", "C0 05", "90 00 00", "C0 00", "C0 05", "90 00 00", "C0 00", "C0 13",
                                        "90 00 00"}));
    // Empties the log so that the next check sees only what Backspace causes.
    f.recorder.log->clear();
    QTest::keyClick(list->lineEdit(), Qt::Key_Backspace);
    EXPECT_TRUE(f.messages().empty()) << "no entry selected sends nothing";

    list->setCurrentIndex(102);
    // The signal is emitted by hand because setCurrentIndex does not emit activated. Entry 102
    // sends program 7E, which is 126, so an entry's index is not always its program number.
    emit list->activated(102);
    EXPECT_EQ(hex(f.messages()), (std::vector<std::string>{"C0 00", "C0 7E", "90 00 00"}));
}

// Opening a list, or leaving its field, is neither a pick nor an edit: the
// instrument list sends nothing, whatever had the focus before.
TEST(Window, OpeningOrLeavingTheListsSendsNothing)
{
    FormFixture f;
    auto& form = *f.form;
    form.activateWindow();
    // Focus moves between widgets only in an active window; without it the clicks below would not
    // test leaving a field.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // Puts the window in use before the lists are touched; the note this click strikes is cleared
    // from the log on the next line.
    QTest::mouseClick(form.ImageKeyboard, Qt::LeftButton, {}, QPoint(40, 110));
    f.recorder.log->clear();
    for (auto* list : {form.ComboBoxPatch, form.ComboBoxNeighbors}) {
        QTest::mouseClick(list->lineEdit(), Qt::LeftButton);
        list->showPopup();
        // Lets the popup open and its pending events arrive before it is hidden again, or the
        // opening would hardly be tested.
        QApplication::processEvents();
        list->hidePopup();
        QTest::mouseClick(form.ImageKeyboard, Qt::LeftButton, {}, QPoint(40, 110));
    }
    // The two messages come from the clicks on the keyboard that end each pass: note 23 hex is 35
    // and velocity 32 hex is 50. Anything more would come from the lists.
    EXPECT_EQ(hex(f.messages()), (std::vector<std::string>{"90 23 32", "90 23 32"}));
    EXPECT_EQ(form.ComboBoxPatch->itemIndex(), -1);
    EXPECT_EQ(form.ComboBoxPatch->currentText(), QStringLiteral("Acoustic grand piano"));
    EXPECT_EQ(f.state.automaton.RuleIndex, 0);
}

TEST(Window, LoudnessQuietAndSustainDuringARun)
{
    FormFixture f;
    auto& form = *f.form;
    typeOver(form.ComboBoxNeighbors, "any");
    int generation = 0;
    std::size_t quietAt = 0;
    // Act from inside the run's pauses, as a user does between generations.
    QObject::connect(form.EditGeneration, &QLineEdit::textChanged, [&](const QString& text) {
        generation = text.toInt();
        if (generation == 3) {
            form.TrackBarLoudness->setValue(0);
            form.RadioGroupKeySustain->setItemIndex(0);
        }
        if (generation == 5) {
            QTest::mouseClick(form.ButtonQuiet, Qt::LeftButton);
            // Read directly after the click, so Quiet's own messages are the last ones before this
            // index and the next generation's begin at it.
            quietAt = f.messages().size();
        }
    });
    QTest::mouseClick(form.ButtonRun, Qt::LeftButton);
    // Shows that the handler reached generation 5; with quietAt still 0 the index arithmetic below
    // would wrap around.
    ASSERT_GT(quietAt, 0u);
    const auto& sent = f.messages();
    ASSERT_GE(sent.size(), quietAt);
    int offs = 0;
    // Quiet sends 94 note-offs, twice the 47 keys, so the 94 messages before quietAt must all have
    // status 80.
    for (std::size_t i = quietAt - 94; i < quietAt; ++i)
        offs += (sent[i].status() == 0x80);
    EXPECT_EQ(offs, 94);
    EXPECT_EQ(sent[quietAt].status(), 0x90) << "the next generation sounds again";
    EXPECT_EQ(sent.front().data2(), 50);
    EXPECT_EQ(sent.back().data2(), 0) << "loudness 0 from generation 3 on";
    EXPECT_EQ(form.EditGeneration->text(), QStringLiteral("40"));
}

TEST(Window, AKeyPlayedDuringARunSoundsWithinThePause)
{
    FormFixture f;
    auto& form = *f.form;
    typeOver(form.ComboBoxNeighbors, "any");
    // A pause far longer than the test: the key can only sound if the pause
    // itself serves the click; closing the window then ends the run.
    form.setRunPause(std::chrono::seconds(30));
    std::size_t beforeKey = 0;
    QObject::connect(form.EditGeneration, &QLineEdit::textChanged, [&](const QString& text) {
        if (text != QStringLiteral("1"))
            return;
        // Deferred to the event loop of the pause, after the first chord is out, which is why ten
        // messages are logged by then. The locals captured by reference outlive it, since the
        // click on Run does not return before the run ends.
        QTimer::singleShot(0, [&] {
            beforeKey = f.messages().size();
            QTest::mouseClick(form.ImageKeyboard, Qt::LeftButton, {}, QPoint(65, 80));
            // Closing ends the run during its first pause; without it the remaining generations
            // would each wait 30 seconds.
            form.close();
        });
    });
    QTest::mouseClick(form.ButtonRun, Qt::LeftButton);
    EXPECT_EQ(f.state.automaton.Generation, 1);
    ASSERT_EQ(beforeKey, 10u) << "the first chord, of ten notes";
    // The assertion before this makes begin() + 10 valid. The key sends note 25 hex, 37, at
    // velocity 32 hex, 50, and nothing follows it.
    EXPECT_EQ(hex(std::vector(f.messages().begin() + 10, f.messages().end())), std::vector<std::string>{"90 25 32"});
}

// A key and the run's chords go out through the same window, so this checks that a key leaves
// nothing behind that changes the next generation's notes or loudness.
TEST(Window, AKeyBetweenGenerationsLeavesTheNextChordAsItWas)
{
    FormFixture f;
    auto& form = *f.form;
    typeOver(form.ComboBoxNeighbors, "any");
    QObject::connect(form.EditGeneration, &QLineEdit::textChanged, [&](const QString& text) {
        if (text == QStringLiteral("3"))
            QTimer::singleShot(0, [&] { QTest::mouseClick(form.ImageKeyboard, Qt::LeftButton, {}, QPoint(65, 80)); });
    });
    QTest::mouseClick(form.ButtonRun, Qt::LeftButton);
    const auto& sent = f.messages();
    // 40 generations of ten notes and the one key.
    ASSERT_EQ(sent.size(), 401u);
    // Generations 1 to 3 fill places 0 to 29, so the key is at 30 and the fourth chord at 31 to
    // 40.
    EXPECT_EQ(hex(sent[30]), "90 25 32");
    std::vector<std::string> nextChord;
    for (int note = 35; note <= 81; note += 5)
        nextChord.push_back(hex(midi::makeMessage(0x90, static_cast<std::uint8_t>(note), 50)));
    EXPECT_EQ(hex(std::vector(sent.begin() + 31, sent.begin() + 41)), nextChord);
}

TEST(Window, ClosingDuringNestedRunsStopsThemAtTheirPause)
{
    FormFixture f;
    auto& form = *f.form;
    int runsStarted = 0;
    QObject::connect(form.EditGeneration, &QLineEdit::textChanged, [&](const QString& text) {
        // The outer run starts the second at its generation 2, and that one starts the third at
        // its own. The third finds the count at 2 and starts none, so the depth stops at 3.
        if (text == QStringLiteral("2") && runsStarted++ < 2)
            QTest::mouseClick(form.ButtonRun, Qt::LeftButton);
        // The text 4 is first reached by the innermost run, while both outer runs still wait
        // inside their generation 2.
        if (text == QStringLiteral("4") && form.runDepth() == 3)
            form.close();
    });
    QTest::mouseClick(form.ButtonRun, Qt::LeftButton);
    EXPECT_EQ(form.deepestRunDepth(), 3);
    // The click returns once all three runs have unwound, so the depth is back at 0 and the outer
    // runs must not have shown another generation on the way out.
    EXPECT_EQ(form.runDepth(), 0);
    EXPECT_TRUE(form.closing());
    EXPECT_EQ(form.EditGeneration->text(), QStringLiteral("4")) << "no generation after the close";
}

// A session of the test's own: a timeline at a tempo, joined or not.
class TestSession : public tempo::SessionTime {
public:
    bool joined() const override { return joined_; }
    tempo::TickGrid grid() const override { return grid_; }
    // The same grid for both, so the test sees no difference between the session's own time and
    // the time of its sound.
    tempo::TickGrid audioGrid() const override { return grid_; }
    bool joined_ = true;
    tempo::TickGrid grid_;
};

TEST(Window, InASessionGenerationsFallOnItsBeatAndSixteenths)
{
    // 150 BPM: a sixteenth is 100 ms, a beat 400 ms. The session's beat 0
    // fell 170 ms ago, so the run waits for the next beat.
    FormFixture f;
    auto& form = *f.form;
    TestSession session;
    // With beat 0 at 170 ms in the past, the next beat comes after 400 - 170 = 230 ms, less the
    // time spent before the press.
    session.grid_ = {tempo::Clock::now() - std::chrono::milliseconds(170), tempo::tickOf(150.0)};
    form.setSessionTime(&session);
    std::vector<tempo::Clock::time_point> shown;
    // The first entry is generation 0, so shown[g] is the time of generation g.
    QObject::connect(form.EditGeneration, &QLineEdit::textChanged, [&] { shown.push_back(tempo::Clock::now()); });
    const auto pressed = tempo::Clock::now();
    QTest::mouseClick(form.ButtonRun, Qt::LeftButton);

    ASSERT_EQ(shown.size(), 41U) << "generation 0 and forty more";
    const auto sixteenth = session.grid_.tick * tempo::ticksPerGeneration;
    // Each generation is shown after its sixteenth began and before the next:
    // the sixteenth it falls in is its own.
    const auto sixteenthOf = [&](tempo::Clock::time_point t) {
        // Dividing two durations gives a whole number rounded toward zero: 430 ms after the origin
        // lies in sixteenth 4, which runs from 400 to 500 ms.
        return (t - session.grid_.origin) / sixteenth;
    };
    const auto first = sixteenthOf(shown[1]);
    // A beat has four sixteenths, so a multiple of 4 is the start of a beat.
    EXPECT_EQ(first % 4, 0) << "the first generation on a beat";
    // Being on some beat is not enough: it must be the first one after the press, so waiting a
    // whole beat too long also fails.
    EXPECT_EQ(session.grid_.at(first * tempo::ticksPerGeneration), session.grid_.nextBeat(pressed));
    // Generation 1 is in sixteenth first and generation 40 in first + 39. Delays must not add up:
    // one generation shown 100 ms late lands in the wrong sixteenth.
    for (std::size_t g = 1; g < shown.size(); ++g)
        EXPECT_EQ(sixteenthOf(shown[g]), first + static_cast<std::int64_t>(g) - 1) << "generation " << g;
}

TEST(Window, OutOfTheSessionARunKeepsItsOwnPace)
{
    // The fixture's own pace is 1 ms; a session not joined leaves it so.
    FormFixture f;
    auto& form = *f.form;
    TestSession session;
    session.joined_ = false;
    // At 15 BPM a beat is 4 s and a sixteenth 1 s. A run that followed this grid would need about
    // 40 s, while at the fixture's pace the pauses add up to some 40 ms.
    session.grid_ = {tempo::Clock::now(), tempo::tickOf(15.0)};
    form.setSessionTime(&session);
    const auto pressed = tempo::Clock::now();
    QTest::mouseClick(form.ButtonRun, Qt::LeftButton);
    EXPECT_EQ(form.EditGeneration->text(), QStringLiteral("40"));
    // The limit is one sixteenth, 1 s, which leaves room for a slow machine and still tells the
    // two paces apart.
    EXPECT_LT(tempo::Clock::now() - pressed, session.grid_.tick * tempo::ticksPerGeneration)
        << "forty generations within one sixteenth of the session";
}

} // namespace
