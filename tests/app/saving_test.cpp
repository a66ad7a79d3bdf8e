// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/completingcombobox.h"
#include "app/outputs.h"
#include "app/runsaving.h"
#include "automaton/gridview.h"
#include "keyboard/picture.h"
#include "synth/soundfont.h"
#include "tests/app/savingpaths.h"
#include "tests/support/formfixture.h"
#include "tests/support/refusedwrites.h"
#include "tests/support/savingwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

using test::filesIn;
using test::FileSizeLimit;
using test::ReadOnlyFolder;
using test::typeOver;
using test::visible;

namespace {

using namespace std::chrono_literals;
using Clock = recording::RunRecording::Clock;

// The saving window, with a clock the test sets.
struct SavingFixture : test::SavingWindow {
    // The recording's time stands still at this value until a test assigns a new one, so the times
    // in a saved file are exact and do not depend on how fast the test runs.
    Clock::time_point now = Clock::time_point{} + 1h;

    SavingFixture()
    {
        // The lambda reads the member through this on every call, so assigning now takes effect at
        // once; the fixture has to stay where it was built while the recording holds the clock.
        f.state.recording.setClock([this] { return now; });
    }
};

// Answers the first message box that shows inside a modal loop.
void answerNextBox(QMessageBox::StandardButton button, QString* text = nullptr)
{
    // It has to be called before the act that opens the box, because that act blocks in the box's
    // own event loop; the timer goes on firing inside that loop.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, button, text] {
        // While no modal widget is up, or the modal one is something other than a message box, the
        // cast gives null and the timer looks again 5 ms later.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (text)
                *text = box->text();
            // The timer is stopped before the click, which ends the modal loop, so it cannot fire
            // again and answer a later box. It is deleted later because this code runs in its own
            // signal.
            timer->stop();
            timer->deleteLater();
            box->button(button)->click();
        }
    });
    timer->start(5);
}

// The dialog's Save button, as a user presses it.
void accept(QFileDialog* dialog)
{
    // QFileDialog declares accept protected while QDialog has it public; the call is virtual, so
    // QFileDialog's own version still runs, with its check of the name and its overwrite question.
    static_cast<QDialog*>(dialog)->accept();
}

// Runs a program and returns what it printed, or fails the test.
std::optional<QStringList> runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A program that cannot be started also makes waitForFinished return false, so a missing tool,
    // a hang past two minutes, a crash and a nonzero exit code all end here.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        // ADD_FAILURE marks the test as failed but lets it go on, so callers must check the result
        // before they read it.
        return std::nullopt;
    }
    // Dropping empty parts removes the empty last entry after the final newline, so callers can
    // count lines and take them by index.
    return QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The reader's command line after the interpreter; -B: it leaves no compiled
// modules in the source tree.
QStringList savedRun(const QStringList& arguments)
{
    return QStringList{QStringLiteral("-B"), QString::fromUtf8(saving_paths::SavedRunScript)} + arguments;
}

// Follows the two menu actions from disabled to enabled, then checks the suggested folder, the
// suggested name and the question asked before a file is replaced.
TEST(Saving, TheMenuWaitsForTheFirstRunAndOffersAFileInTheMusicFolder)
{
    SavingFixture s;
    auto& form = s.form();
    QAction* saveRun = s.action("Save Run as MIDI File\u2026");
    QAction* saveGrid = s.action("Save Grid as Picture\u2026");
    ASSERT_TRUE(saveRun && saveGrid) << "the grid's menu offers both";
    EXPECT_EQ(form.PaintBox1->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_EQ(saveRun->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    EXPECT_FALSE(saveRun->isEnabled());
    EXPECT_FALSE(saveGrid->isEnabled());
    // The key goes to the text field and not to the grid that owns the menu, so this also covers
    // the shortcut reaching across the window; a disabled action must not react to it.
    QTest::keyClick(form.ComboBoxNeighbors->lineEdit(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(visible<QFileDialog>(), nullptr) << "nothing to save before the first run";

    // The click returns when the whole run is over, so the actions can be checked directly after
    // it.
    QTest::mouseClick(form.ButtonRun, Qt::LeftButton);
    EXPECT_TRUE(saveRun->isEnabled());
    EXPECT_TRUE(saveGrid->isEnabled());

    // Ctrl+S from wherever the focus is; with no Music folder, the home.
    QTest::keyClick(form.ComboBoxNeighbors->lineEdit(), Qt::Key_S, Qt::ControlModifier);
    auto* dialog = visible<QFileDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(s.home.path()).canonicalPath());
    // Asserted, not expected, because front() on an empty list below would be undefined.
    ASSERT_EQ(dialog->selectedFiles().size(), 1);
    const QString name = QFileInfo(dialog->selectedFiles().front()).fileName();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^zandrel-\\d{4}-\\d\\d-\\d\\d-\\d{6}\\.mid$")).match(name).hasMatch())
        << name.toStdString();
    dialog->reject();
    EXPECT_TRUE(filesIn(s.home.path()).isEmpty()) << "nothing is written unless a name is chosen";

    // Music is made while the window is already open, so the changed suggestion shows that the
    // folder is looked up for each dialog and not once at the start.
    ASSERT_TRUE(QDir(s.home.path()).mkdir(QStringLiteral("Music")));
    saveGrid->trigger();
    dialog = visible<QFileDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(s.path(QStringLiteral("Music"))).canonicalPath());
    EXPECT_TRUE(dialog->selectedFiles().front().endsWith(QStringLiteral(".png")));

    // A file that is there already is replaced only once the user says so.
    const QString existing = s.path(QStringLiteral("Music/kept.png"));
    {
        // The block closes the file at its end, which flushes the bytes to disk before the dialog
        // looks at it.
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier");
    }
    dialog->selectFile(existing);
    QString question;
    // Armed before accept, which does not return until the overwrite question has been answered.
    answerNextBox(QMessageBox::No, &question);
    accept(dialog);
    EXPECT_THAT(question.toStdString(), testing::HasSubstr("already exists"));
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("earlier"));
    }
    ASSERT_TRUE(dialog->isVisible()) << "the dialog asks again for a name";
    answerNextBox(QMessageBox::Yes);
    accept(dialog);
    // The seven bytes of text there before cannot be decoded as an image, so an image that loads
    // proves the file was replaced.
    EXPECT_FALSE(QImage(existing).isNull()) << "replaced by the picture";

    EXPECT_EQ(app::suggestedFileName(QDateTime(QDate(2026, 12, 20), QTime(15, 30, 12)), QStringLiteral("mid")),
              QStringLiteral("zandrel-2026-12-20-153012.mid"));
}

TEST(Saving, TheGridIsSavedAsThePictureItShows)
{
    SavingFixture s;
    auto& form = s.form();
    typeOver(form.ComboBoxNeighbors, QStringLiteral("1 or 2")); // rows that differ
    // With interval 2 sampled and other columns alternate, so a shift sideways by one column would
    // show up as differing pixels.
    form.TrackBarInterval->setValue(2);
    QTest::mouseClick(form.ButtonRun, Qt::LeftButton);

    s.action(app::SaveGridText)->trigger();
    auto* dialog = visible<QFileDialog>();
    ASSERT_TRUE(dialog);
    const QString path = s.path(QStringLiteral("grid.png"));
    dialog->selectFile(path);
    accept(dialog);

    const QImage saved(path, "PNG");
    ASSERT_FALSE(saved.isNull());
    // The grid's cells cover x 0 to 459 and y 9 to 400 of the view's image, which makes 460 by 392
    // pixels; the strip above and the margins are left out.
    ASSERT_EQ(saved.size(), QSize(460, 392));
    EXPECT_EQ(saved.devicePixelRatio(), 1.0);
    const QImage& grid = form.PaintBox1->image();
    // Mismatches are counted and reported once, because a check for each pixel could print 180320
    // failures.
    int differ = 0;
    for (int y = 0; y < 392; ++y)
        for (int x = 0; x < 460; ++x)
            differ += saved.pixel(x, y) != grid.pixel(x, y + 9);
    EXPECT_EQ(differ, 0) << "pixels unlike the grid's";
    // The picture holds the rows of all 40 generations and nothing else.
    EXPECT_EQ(saved.pixelColor(0, 0), grid.pixelColor(0, 9));
    // The opposite corner, 391 + 9 = 400, ties down the far edge of the cut.
    EXPECT_EQ(saved.pixelColor(459, 391), grid.pixelColor(459, 400));
    // The last pixel must belong to a cell and not to the window's background, or a cut that is
    // too large could still match the grid.
    EXPECT_NE(grid.pixelColor(459, 400), QColor(125, 129, 145));
}

// A user's run: under "any neighbors" every generation sounds the chord 35,
// 40, ..., 80. A key during the first generations, a run started inside it,
// Quiet, a key in the inner run, a change of instrument, and the last
// generations at loudness 0 with one loud key among them.
TEST(Saving, ARunWithARunInsideIsTheMidiFileItSentAsMidoReadsItAndFluidSynthPlaysIt)
{
    const QString python = QString::fromUtf8(saving_paths::Python);
    // CMake leaves a value ending in NOTFOUND for a program it did not find; without an
    // interpreter the test is skipped and does not fail.
    if (python.isEmpty() || python.endsWith(QStringLiteral("NOTFOUND")))
        GTEST_SKIP() << "no python3 to read the file with mido";
    SavingFixture s;
    auto& form = s.form();
    typeOver(form.ComboBoxNeighbors, QStringLiteral("any"));
    ASSERT_EQ(s.f.state.automaton.RuleIndex, 14);
    // All acts are timed from this moment. In the file a beat is 480 ticks and 800 ms, so a
    // millisecond is 0.6 ticks and a generation of 200 ms is 120 ticks.
    const Clock::time_point pressed = s.now;
    // Sets the time since the press and adds nothing up, so each act's tick can be worked out
    // alone: 250 ms gives 150, 1820 ms gives 1092. The clock stands still between acts, so the
    // chords' even ticks must come from counting generations.
    const auto at = [&](std::chrono::milliseconds since) {
        s.now = pressed + since;
    };
    // Knows three keys only: any note other than 37 and 42 clicks the point of 69, so a new note
    // needs a point of its own here.
    const auto clickKey = [&](int note) {
        const QPoint point = note == 37 ? QPoint(65, 80) : note == 42 ? QPoint(115, 80) : QPoint(371, 115);
        QTest::mouseClick(form.ImageKeyboard, Qt::LeftButton, {}, point);
    };
    // Keyed by the count of generations shown over both runs, not by the number in the field,
    // which starts again when the inner run does.
    const std::map<int, std::function<void()>> acts = {
        {2,
         [&] {
             at(250ms);
             clickKey(37);
         }},
        {5,
         [&] {
             // Step 5 is generation 5 of the outer run. The inner run's 40 generations become
             // steps 6 to 45, then the outer one resumes with its generation 6 as step 46.
             QTest::mouseClick(form.ButtonRun, Qt::LeftButton);
         }},
        {10,
         [&] {
             // Step 10 begins at 1800 ms, so Quiet falls 20 ms into it, at tick 1092, and ends the
             // chord and key 37 before step 11 strikes.
             at(1820ms);
             QTest::mouseClick(form.ButtonQuiet, Qt::LeftButton);
         }},
        {20,
         [&] {
             // Key 42 is not in the chord and is struck after Quiet, so nothing ends it before the
             // end of the file.
             at(3930ms);
             clickKey(42);
         }},
        {60,
         [&] {
             at(11900ms);
             // Setting the index from code does not emit activated, which Qt keeps for a user's
             // choice, so the signal is sent by hand to act as a pick from the list.
             form.ComboBoxPatch->setCurrentIndex(11);
             emit form.ComboBoxPatch->activated(11);
         }},
        {70,
         [&] {
             // Set after step 70 has sounded, so step 71 is the first chord with velocity 0. A
             // note-on with velocity 0 ends the note, at tick 120 * 70 = 8400.
             form.TrackBarLoudness->setValue(0);
         }},
        {76,
         [&] {
             // Loudness is raised just for this key and lowered again before the next chord, which
             // must stay silent. 15040 ms is tick 9024.
             at(15040ms);
             form.TrackBarLoudness->setValue(100);
             clickKey(69);
             form.TrackBarLoudness->setValue(0);
         }},
    };
    int step = 0;
    QObject::connect(form.EditGeneration, &QLineEdit::textChanged, [&](const QString& text) {
        // Each run first shows generation 0, which sounds nothing and must not count as a step.
        if (text == QStringLiteral("0"))
            return;
        ++step;
        // The act waits for the event loop of the run's pause, by which time the generation's
        // chord has been sent; done directly here it would run in the middle of the generation.
        if (const auto act = acts.find(step); act != acts.end())
            QTimer::singleShot(0, act->second); // in the pause, as a user acts
    });
    QTest::mouseClick(form.ButtonRun, Qt::LeftButton);
    // 5 outer generations, 40 inner ones and the remaining 35 outer ones.
    ASSERT_EQ(step, 80) << "a run inside a run lasts 80 generations";
    ASSERT_EQ(form.deepestRunDepth(), 2);

    QTest::keyClick(form.ButtonRun, Qt::Key_S, Qt::ControlModifier);
    auto* dialog = visible<QFileDialog>();
    ASSERT_TRUE(dialog);
    const QString path = s.path(QStringLiteral("run.mid"));
    dialog->selectFile(path);
    accept(dialog);
    ASSERT_TRUE(QFile::exists(path));
    // The whole folder is compared, so a temporary file left beside the saved one would fail the
    // test.
    EXPECT_EQ(filesIn(s.home.path()), QStringList{QStringLiteral("run.mid")});

    const auto lines = runTool(python, savedRun({QStringLiteral("events"), path}));
    ASSERT_TRUE(lines);
    ASSERT_GE(lines->size(), 6);
    // The end is 80 generations * 120 ticks = 9600. The tempo is in microseconds per beat, four
    // generations of 200 ms.
    EXPECT_EQ(
        lines->mid(0, 6),
        (QStringList{"type 0", "ticks_per_beat 480", "tracks 1", "name Midi - Zandrel", "end 9600", "tempo 0 800000"}));

    // Each note's life in the file: when it is struck (with its velocity)
    // and when it ends.
    using Life = std::vector<std::string>;
    std::map<int, Life> heard, expected;
    std::vector<std::string> programs;
    for (const QString& line : lines->mid(6)) {
        const QStringList p = line.split(' ');
        // The fields are tick, kind, channel, then note or program, then velocity; the count is
        // asserted because the lines below index up to p[4].
        ASSERT_EQ(p.size(), 5) << line.toStdString();
        EXPECT_EQ(p[2], QStringLiteral("0")) << "channel 1: " << line.toStdString();
        if (p[1] == QStringLiteral("program_change"))
            programs.push_back((p[0] + ' ' + p[3]).toStdString());
        else if (p[1] == QStringLiteral("note_on"))
            heard[p[3].toInt()].push_back((p[0] + " on " + p[4]).toStdString());
        else if (p[1] == QStringLiteral("note_off"))
            heard[p[3].toInt()].push_back((p[0] + " off " + p[4]).toStdString());
        else
            ADD_FAILURE() << "unexpected " << line.toStdString();
    }
    // Picking an instrument sends program 0 and then the chosen one, which is why tick 7140 has
    // two entries.
    EXPECT_EQ(programs, (std::vector<std::string>{"0 0", "7140 0", "7140 11"}))
        << "the instrument at the press, then each change at its time";
    for (int note = 35; note <= 80; note += 5) {
        Life& life = expected[note];
        for (int g = 1; g <= 70; ++g) {
            const std::string tick = std::to_string(120 * (g - 1));
            // The first strike has nothing to end, and at step 11 Quiet has already ended the note
            // at tick 1092; every other strike first ends the one before it.
            if (g != 1 && g != 11)
                life.push_back(tick + " off 0"); // struck again
            life.push_back(tick + " on 50");
            if (g == 10)
                life.push_back("1092 off 0"); // Quiet
        }
        life.push_back("8400 off 0"); // the chord at loudness 0
    }
    expected[37] = {"150 on 50", "1092 off 0"};
    expected[42] = {"2358 on 50", "9600 off 0"};
    expected[69] = {"9024 on 100", "9600 off 0"};
    // The sizes are compared before the loop, because heard[note] adds an empty entry for a
    // missing note. An unexpected note, such as the note 0 sent along with an instrument pick,
    // would make heard larger.
    EXPECT_EQ(heard.size(), expected.size());
    for (const auto& [note, life] : expected)
        EXPECT_EQ(heard[note], life) << "note " << note;

    // The file as FluidSynth plays it: the piano chord struck every 200 ms
    // from the start until the instrument changes, and the last key alone at
    // its own pitch.
    const auto soundFont = synth::findSoundFont(synth::soundFontFolders(std::getenv("XDG_DATA_DIRS")));
    ASSERT_FALSE(soundFont.empty()) << "no General MIDI soundfont";
    const QString wav = s.path(QStringLiteral("run.wav"));
    // With -F FluidSynth renders into the named file instead of playing, so no sound device is
    // needed.
    ASSERT_TRUE(runTool(QStringLiteral("fluidsynth"),
                        {QStringLiteral("-ni"), QStringLiteral("-F"), wav, QStringLiteral("-r"),
                         QStringLiteral("48000"), QString::fromStdString(soundFont.string()), path}));
    // The chord has been silent since tick 8400, which is 14.0 s, and key 69 is struck at tick
    // 9024, which is 15.04 s, so the stretch from 15.1 to 15.6 s lies just after that strike.
    const auto measured
        = runTool(python, savedRun({QStringLiteral("heard"), wav, QStringLiteral("15.1"), QStringLiteral("15.6")}));
    ASSERT_TRUE(measured);
    std::vector<int> strikeSteps;
    std::optional<double> pitch;
    for (const QString& line : *measured) {
        const QStringList p = line.split(' ');
        if (p[0] == QStringLiteral("strike")) {
            const double seconds = p[1].toDouble();
            // Rounds to the nearest generation and then checks the distance: 2.403 s is step 12
            // and passes, 2.41 s is also step 12 but is 10 ms off and fails.
            const int steps = static_cast<int>(std::lround(seconds / 0.2));
            EXPECT_NEAR(seconds, steps * 0.2, 0.005) << "a strike off the generations' grid";
            strikeSteps.push_back(steps);
        } else if (p[0] == QStringLiteral("pitch") && p[1] != QStringLiteral("none")) {
            pitch = p[1].toDouble();
        }
    }
    std::vector<int> pianoSteps;
    pianoSteps.reserve(60);
    for (int g = 0; g < 60; ++g)
        pianoSteps.push_back(g);
    // Only the first 60 strikes are compared, steps 0 to 59, before the instrument changes. The
    // min keeps the end iterator inside the vector when fewer were heard, and the comparison then
    // fails in the normal way.
    EXPECT_EQ(std::vector(strikeSteps.begin(), strikeSteps.begin() + std::min<std::size_t>(60, strikeSteps.size())),
              pianoSteps);
    ASSERT_TRUE(pitch) << "the last key is not heard";
    // The pitch is on the scale of MIDI note numbers, so half a unit is half a semitone and a
    // neighboring key would fail.
    EXPECT_NEAR(*pitch, 69, 0.5);
}

// A save that cannot be written: one message box says what failed and
// where, nothing is left behind, a file that was there stays as it was, and
// the window goes on.
TEST(Saving, AFailedSaveSaysWhatFailedAndWhereAndLeavesNothingBehind)
{
    struct Case {
        const char* what;
        const char* action;
        // Runs after the name is chosen and before the dialog is accepted; an empty function means
        // the folder is left alone.
        std::function<void(const QString& folder)> before;
        bool existing = false;
        bool limitFileSize = false;
        bool readOnly = false;
    };
    const std::vector<Case> cases = {
        {"a folder that vanished while the dialog was open", app::SaveRunText,
         [](const QString& folder) {
             QDir(folder).removeRecursively();
         }},
        {"a folder that vanished, for the picture", app::SaveGridText,
         [](const QString& folder) {
             QDir(folder).removeRecursively();
         }},
        // Past the size limit every write fails with EFBIG, as on a full
        // disk, also for root.
        {"a disk full after a few bytes, over a file that was there", app::SaveGridText, nullptr, true, true},
        {"a disk full before the MIDI file is made", app::SaveRunText, nullptr, true, true},
        {"a read-only folder", app::SaveRunText, nullptr, true, false, true},
    };
    // One window serves all cases, so a failed save that left it in a bad state would show in the
    // next case.
    SavingFixture s;
    QTest::mouseClick(s.form().ButtonRun, Qt::LeftButton);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = s.path(QStringLiteral("folder"));
        ASSERT_TRUE(QDir(s.home.path()).mkpath(QStringLiteral("folder")));
        const QString path = folder + QStringLiteral("/saved.file");
        if (c.existing) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("earlier");
        }
        s.action(c.action)->trigger();
        auto* dialog = visible<QFileDialog>();
        ASSERT_TRUE(dialog);
        // Without this option accept would open the overwrite question for the cases with a file
        // and block, since nothing here answers it.
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        dialog->selectFile(path);
        if (c.before)
            c.before(folder);
        {
            // Root's writes too: by the folder's mode, with this thread (which
            // saves) unable to override it, or past a file size limit.
            std::optional<ReadOnlyFolder> readOnly;
            std::optional<FileSizeLimit> limit;
            if (c.readOnly) {
                readOnly.emplace(folder);
                // The guard is tried out first: if the folder still took writes, the save would
                // succeed and the case would prove nothing about failure.
                ASSERT_TRUE(readOnly->refuses()) << "the folder takes writes";
            }
            if (c.limitFileSize) {
                limit.emplace(64);
                ASSERT_TRUE(limit->refusesIn(folder)) << "a file grows past the limit";
            }
            accept(dialog);
        }

        // All visible boxes are gathered, not just the first, so that a second message for the
        // same failure is noticed.
        std::vector<QMessageBox*> boxes;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                boxes.push_back(box);
        ASSERT_EQ(boxes.size(), 1u) << "one message box";
        const std::string text = boxes[0]->text().toStdString();
        std::printf("%s:\n%s\n", c.what, text.c_str());
        EXPECT_THAT(text, testing::HasSubstr(path.toStdString()));
        // A string_view compares the characters; two plain char pointers would be compared by
        // address.
        EXPECT_THAT(text, testing::HasSubstr(std::string_view(c.action) == app::SaveRunText ? "MIDI file" : "grid"));
        // Closes the box so that the next case counts its own box alone.
        boxes[0]->done(QMessageBox::Ok);

        if (c.existing) {
            EXPECT_EQ(filesIn(folder), QStringList{QStringLiteral("saved.file")}) << "nothing left beside it";
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QByteArray("earlier")) << "the file that was there is intact";
        } else {
            // The save must report the missing folder and not create it again.
            EXPECT_FALSE(QFileInfo::exists(folder)) << "nothing made where the folder was";
        }
        // Cases with a file leave the folder behind, and the next case must start from an empty
        // one.
        QDir(folder).removeRecursively();
    }

    // The window goes on: the next save is written.
    s.action(app::SaveRunText)->trigger();
    auto* dialog = visible<QFileDialog>();
    ASSERT_TRUE(dialog);
    dialog->selectFile(s.path(QStringLiteral("after.mid")));
    accept(dialog);
    // The size of a file that does not exist is 0, so this check covers existence as well.
    EXPECT_TRUE(QFileInfo(s.path(QStringLiteral("after.mid"))).size() > 0);
}

} // namespace
