// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/audiosaving.h"
#include "app/outputs.h"
#include "app/runsaving.h"
#include "automaton/gridview.h"
#include "recording/runaudio.h"
#include "tests/support/formfixture.h"
#include "tests/support/refusedwrites.h"
#include "tests/support/savingwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>

using test::filesIn;
using test::FileSizeLimit;
using test::ReadOnlyFolder;
using test::visible;

namespace {

// Saves the sound of a recorded run to audio files and checks the files, the dialogs and the
// messages that result. One group of tests works through the main window: it clicks Run, triggers
// the menu entry, answers the file dialog and waits for finished(), then reads the file back with
// libsndfile or looks at the message box. The cancelling tests drive app::AudioSaving directly
// with a take built by hand, long enough for the progress dialog to appear. A run has to be
// recorded before the window's entry can be used, and each of these tests skips itself without a
// soundfont.
constexpr int SaveTimeoutMs = 60000;

// The saving window, with its entry that saves a run as sound.
struct AudioFixture : test::SavingWindow {
    QList<QAction*> actions() const { return form().PaintBox1->actions(); }
    QAction* saveAudio() const { return action(app::SaveAudioText); }
    app::AudioSaving* saving() const { return form().findChild<app::AudioSaving*>(); }

    // Chooses path in the dialog of the audio entry and waits for the save
    // to end; whether it was written.
    std::optional<bool> save(const QString& path) const
    {
        // trigger() has to return with the dialog still open, because the next line looks for it
        // among the visible windows.
        saveAudio()->trigger();
        auto* dialog = visible<QFileDialog>();
        if (!dialog) {
            ADD_FAILURE() << "no file dialog";
            return std::nullopt;
        }
        // Saving over an existing name would otherwise open a question inside accept(), and
        // nothing here would answer it.
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        dialog->selectFile(path);
        // wait() below counts only signals that arrive while it runs, so the save has to end
        // through the event loop and not inside accept().
        QSignalSpy ended(saving(), &app::AudioSaving::finished);
        // QFileDialog::accept() is protected while QDialog's is public. The call is virtual, so
        // the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
        if (!ended.wait(SaveTimeoutMs)) {
            ADD_FAILURE() << "the save did not end";
            return std::nullopt;
        }
        return ended.front().front().toBool();
    }

    // The text of the one message box showing, which is then closed.
    static std::optional<std::string> takeMessage()
    {
        std::vector<QMessageBox*> boxes;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                boxes.push_back(box);
        // None is as much a failure as two, and in either case no box is closed.
        if (boxes.size() != 1) {
            ADD_FAILURE() << boxes.size() << " message boxes, expected one";
            return std::nullopt;
        }
        // Copied before done(), after which a box that deletes itself on closing may no longer be
        // read.
        std::string text = boxes[0]->text().toStdString();
        boxes[0]->done(QMessageBox::Ok);
        return text;
    }
};

struct SoundFile {
    // Zeroed because sf_open() expects the format field to be 0 when it opens a file for reading,
    // except for raw files.
    SF_INFO info{};
    // Interleaved, so it holds frames times channels values.
    std::vector<float> samples;
};

// Reads the whole file as floats. A file that cannot be opened fails the test and gives an empty
// optional, so callers check that before they use it.
std::optional<SoundFile> readSoundFile(const QString& path)
{
    SoundFile out;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &out.info);
    if (!file) {
        // With no handle from the failed open, the null argument asks for the library's last
        // error.
        ADD_FAILURE() << "libsndfile cannot read " << path.toStdString() << ": " << sf_strerror(nullptr);
        return std::nullopt;
    }
    out.samples.resize(static_cast<std::size_t>(out.info.frames * out.info.channels));
    // The count is in frames, not in single values. libsndfile scales 16-bit samples to the range
    // of -1 to 1, so they compare directly with the rendered floats.
    EXPECT_EQ(sf_readf_float(file, out.samples.data(), out.info.frames), out.info.frames);
    EXPECT_EQ(sf_close(file), 0);
    return out;
}

// Mean power in dB of the values from index from up to, but not including, to; a steady 0.1 gives
// 0.01, or -20 dB. The indexes count interleaved values, not frames, and to must be greater than
// from. The lower bound of 1e-30 turns pure silence into -300 dB instead of minus infinity.
double levelDb(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return 10 * std::log10(std::max(sum / static_cast<double>(to - from), 1e-30));
}

// Asks the same options the program renders with, so a test is skipped exactly when those name no
// soundfont.
bool haveSoundFont()
{
    return !app::programSynthOptions().soundFont.empty();
}

// One save: the name typed into the dialog, the name expected on disk, and how close the sound
// must come. The two names differ where the program has to add the extension.
struct Saved {
    const char* chosen;
    const char* written;
    int format;
    // How far a sample may lie from the render's, and a generation's level
    // (in dB): 16 bits, or Vorbis.
    double sampleTolerance;
    double levelTolerance;
};

TEST(AudioSaving, TheGridsThirdEntrySavesTheRunAsSoundInTheFormatOfItsName)
{
    if (!haveSoundFont())
        GTEST_SKIP() << "no General MIDI soundfont installed";
    AudioFixture s;
    auto& form = s.form();
    // The two entries there keep their places; the new one comes after them.
    const QList<QAction*> actions = s.actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QString::fromUtf8(app::SaveRunText));
    EXPECT_EQ(actions[1]->text(), QString::fromUtf8(app::SaveGridText));
    EXPECT_EQ(actions[2]->text(), QString::fromUtf8("Save Run as Audio File\u2026"));
    EXPECT_FALSE(actions[2]->isEnabled()) << "nothing to save before the first run";

    QTest::mouseClick(form.ButtonRun, Qt::LeftButton);
    ASSERT_TRUE(actions[2]->isEnabled());
    EXPECT_EQ(actions[2]->isEnabled(), actions[0]->isEnabled());
    ASSERT_TRUE(QDir(s.home.path()).mkdir(QStringLiteral("Music")));

    // The dialog of the other saves, with the formats' filters.
    actions[2]->trigger();
    auto* dialog = visible<QFileDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save Run as Audio File"));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->nameFilters(),
              (QStringList{QStringLiteral("FLAC files (*.flac)"), QStringLiteral("WAV files (*.wav)"),
                           QStringLiteral("Ogg Vorbis files (*.ogg *.oga)")}));
    EXPECT_EQ(dialog->selectedNameFilter(), QStringLiteral("FLAC files (*.flac)"));
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(s.path(QStringLiteral("Music"))).canonicalPath());
    ASSERT_EQ(dialog->selectedFiles().size(), 1);
    const QString name = QFileInfo(dialog->selectedFiles().front()).fileName();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^zandrel-\\d{4}-\\d\\d-\\d\\d-\\d{6}\\.flac$")).match(name).hasMatch())
        << name.toStdString();
    dialog->reject();
    EXPECT_TRUE(filesIn(s.path(QStringLiteral("Music"))).isEmpty()) << "nothing is written unless a name is chosen";

    ASSERT_TRUE(s.f.state.recording.lastRun());
    std::string problem;
    const auto expected
        = recording::renderWholeTake(*s.f.state.recording.lastRun(), app::programSynthOptions(), problem);
    ASSERT_TRUE(expected) << problem;
    EXPECT_EQ(expected->takeFrames, 40 * 9600) << "40 generations of 200 ms";
    const std::vector<Saved> saves = {
        {"run.flac", "run.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.0 / 32768, 0.01},
        {"run.wav", "run.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0 / 32768, 0.01},
        {"run.ogg", "run.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.2, 0.3},
        {"no extension", "no extension.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.0 / 32768, 0.01},
    };
    QStringList written;
    for (const Saved& save : saves) {
        SCOPED_TRACE(save.chosen);
        const auto saved = s.save(s.path(QStringLiteral("Music/") + QString::fromUtf8(save.chosen)));
        ASSERT_TRUE(saved);
        EXPECT_TRUE(*saved);
        written << QString::fromUtf8(save.written);
        written.sort();
        EXPECT_EQ(filesIn(s.path(QStringLiteral("Music"))), written) << "nothing left beside it";
        const auto file = readSoundFile(s.path(QStringLiteral("Music/") + QString::fromUtf8(save.written)));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->info.format, save.format);
        EXPECT_EQ(file->info.samplerate, 48000);
        EXPECT_EQ(file->info.channels, 2);
        ASSERT_EQ(file->info.frames, expected->frames()) << "the run and its tail";
        double largest = 0;
        for (std::size_t i = 0; i < file->samples.size(); ++i)
            largest = std::max(largest, static_cast<double>(std::abs(file->samples[i] - expected->samples[i])));
        EXPECT_LE(largest, save.sampleTolerance);
        // Generation by generation as loud as the render, where it sounds
        // above the 16 bits' own noise.
        int sounding = 0;
        for (std::size_t g = 0; g < 40; ++g) {
            const std::size_t from = g * 9600 * 2, to = (g + 1) * 9600 * 2;
            const double level = levelDb(expected->samples, from, to);
            if (level < -80)
                continue;
            ++sounding;
            EXPECT_NEAR(levelDb(file->samples, from, to), level, save.levelTolerance) << "generation " << g + 1;
        }
        EXPECT_GT(sounding, 0);
    }
    EXPECT_EQ(visible<QMessageBox>(), nullptr) << "no message after a save that worked";
}

// The file that is there before a save that fails, and stays as it was.
bool writeKept(const QString& folder)
{
    QFile kept(folder + QStringLiteral("/kept.flac"));
    return kept.open(QIODevice::WriteOnly) && kept.write("earlier") == 7 && kept.flush();
}

// A folder of its own in a mount namespace of this test's own: a tmpfs,
// read-only or nearly full, which refuses writes also to root, as a user's
// read-only or full disk does. It needs CAP_SYS_ADMIN, which a chroot or a
// container may not give.
class PrivateFolder {
public:
    PrivateFolder(const QString& path, const char* options, bool readOnly)
        : path_(QFile::encodeName(path).toStdString())
    {
        // The namespace is this thread's (and the threads it starts) from
        // here on, and none of its mounts reach the machine's.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
            return;
        }
        if (mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) {
            why_ = std::string("no tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        if (!writeKept(path)) {
            why_ = "the file that was there could not be made";
            return;
        }
        if (readOnly
            && mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
            why_ = std::string("no read-only remount: ") + std::strerror(errno);
    }
    ~PrivateFolder()
    {
        // The namespace ends with the test's process; a mount that will not
        // go now goes then.
        if (mounted_) [[maybe_unused]]
            const int unmounted = umount2(path_.c_str(), MNT_DETACH);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    // Why it could not be had, or empty.
    const std::string& why() const { return why_; }

private:
    std::string path_;
    std::string why_;
    bool mounted_ = false;
};

struct RefusingFolder {
    const char* what;
    bool readOnly; // else full
    const char* name; // saved in the folder, beside kept.flac or in its place
    // As the message says why: where the folder's mode or a file size limit
    // refuses, and on the tmpfs.
    const char* reason;
    const char* tmpfsReason;
};

// GoogleTest finds this by argument type, so it has to stay in the type's namespace. Without it a
// failure would print the struct's raw bytes.
void PrintTo(const RefusingFolder& c, std::ostream* out)
{
    *out << c.what;
}

class RefusedSave : public ::testing::TestWithParam<RefusingFolder> {};

// One message says what failed, where and why; the file that was there stays
// as it was, nothing is left beside it, and the next save is written. On any
// machine the folder's mode refuses, also root (whose thread that saves,
// and so the save's worker it starts, cannot override it), or a file size
// limit fills the disk; where a mount namespace can be had, a tmpfs of the
// test's own refuses as well.
TEST_P(RefusedSave, SaysWhyAndLeavesTheFileThatWasThereAsItWas)
{
    if (!haveSoundFont())
        GTEST_SKIP() << "no General MIDI soundfont installed";
    const RefusingFolder& c = GetParam();
    for (const bool onTmpfs : {false, true}) {
        SCOPED_TRACE(onTmpfs ? "on a tmpfs" : "by the folder's mode or a file size limit");
        // A window of its own each time: its save's worker starts with the
        // first save, and so takes on what refuses it.
        AudioFixture s;
        QTest::mouseClick(s.form().ButtonRun, Qt::LeftButton);
        const QString folder = s.path(QStringLiteral("folder"));
        ASSERT_TRUE(QDir(s.home.path()).mkdir(QStringLiteral("folder")));
        std::optional<PrivateFolder> mounted;
        std::optional<ReadOnlyFolder> readOnly;
        std::optional<FileSizeLimit> limit;
        if (onTmpfs) {
            mounted.emplace(folder, c.readOnly ? "size=1m" : "size=64k", c.readOnly);
            if (!mounted->why().empty()) {
                std::printf("%s: not tried on a tmpfs: %s\n", c.what, mounted->why().c_str());
                continue;
            }
        } else {
            ASSERT_TRUE(writeKept(folder));
            if (c.readOnly) {
                readOnly.emplace(folder);
                ASSERT_TRUE(readOnly->refuses()) << "the folder takes writes";
            } else {
                limit.emplace(64 * 1024);
                ASSERT_TRUE(limit->refusesIn(folder)) << "a file grows past the limit";
            }
        }

        const QString target = folder + QStringLiteral("/") + QString::fromUtf8(c.name);
        const auto saved = s.save(target);
        readOnly.reset();
        limit.reset();
        ASSERT_TRUE(saved);
        EXPECT_FALSE(*saved);
        const auto message = AudioFixture::takeMessage();
        ASSERT_TRUE(message);
        std::printf("%s, %s:\n%s\n", c.what, onTmpfs ? "on a tmpfs" : "by the mode or the limit", message->c_str());
        EXPECT_THAT(*message, testing::HasSubstr("The audio file of the run could not be saved:"));
        EXPECT_THAT(*message, testing::HasSubstr(target.toStdString()));
        EXPECT_THAT(*message, testing::HasSubstr(onTmpfs ? c.tmpfsReason : c.reason));
        EXPECT_EQ(filesIn(folder), QStringList{QStringLiteral("kept.flac")}) << "nothing left beside it";
        QFile kept(folder + QStringLiteral("/kept.flac"));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("earlier"));

        // The program goes on.
        EXPECT_TRUE(s.saveAudio()->isEnabled());
        const auto next = s.save(s.path(QStringLiteral("after.wav")));
        ASSERT_TRUE(next);
        EXPECT_TRUE(*next);
        EXPECT_GT(QFileInfo(s.path(QStringLiteral("after.wav"))).size(), 1'000'000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RefusedSave,
    ::testing::Values(RefusingFolder{"ReadOnly", true, "new.ogg", "Permission denied", "Read-only file system"},
                      RefusingFolder{"ReadOnlyOverAFile", true, "kept.flac", "Permission denied", "is not writable"},
                      RefusingFolder{"FullDisk", false, "new.wav", "File too large", "No space left on device"},
                      RefusingFolder{"FullDiskOverAFile", false, "kept.flac", "File too large",
                                     "No space left on device"}),
    [](const auto& info) { return std::string(info.param.what); });

// A run of ten minutes, whose sound takes a good while to make.
recording::Take longTake()
{
    recording::Take take;
    take.sent.push_back({0, midi::makeMessage(0xC0, 0)});
    // 3000 generations of 200 ms are 600 s.
    constexpr int Generations = 3000;
    for (int g = 0; g < Generations; ++g) {
        const std::int64_t tick = std::int64_t{recording::TicksPerGeneration} * g;
        // Every fifth key, starting one higher with each generation: 35, 40 up to 80 for g = 0,
        // then 36 up to 76 for g = 1. A key comes round again five generations later, and its
        // note-off is sent just before it is struck anew.
        for (int note = 35 + g % 5; note <= 80; note += 5) {
            take.sent.push_back({tick, midi::makeMessage(0x80, static_cast<std::uint8_t>(note))});
            take.sent.push_back({tick, midi::makeMessage(0x90, static_cast<std::uint8_t>(note), 50)});
        }
    }
    take.generationSteps = Generations;
    take.endTick = std::int64_t{recording::TicksPerGeneration} * Generations;
    return take;
}

// How a user cancels from the progress dialog.
struct CancelCase {
    const char* way;
    // Called once the dialog is visible and shows some progress.
    std::function<void(QProgressDialog&)> cancel;
};

void PrintTo(const CancelCase& c, std::ostream* out)
{
    *out << c.way;
}

class CancelledSave : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelledSave, AProgressDialogCancelsASaveThatTakesLongerThanHalfASecondAndNothingIsWritten)
{
    if (!haveSoundFont())
        GTEST_SKIP() << "no General MIDI soundfont installed";
    QWidget window;
    window.show();
    QTemporaryDir folder;
    struct Told {
        QString what, path, problem;
    };
    std::vector<Told> told;
    // The callback writes to told, which is declared earlier and so outlives this object.
    app::AudioSaving saving(
        window, QStringLiteral("Save Run as Audio File"), app::programSynthOptions,
        [&](const QString& what, const QString& path, const QString& problem) {
            told.push_back({what, path, problem});
        },
        nullptr);
    QSignalSpy ended(&saving, &app::AudioSaving::finished);
    QSignalSpy busy(&saving, &app::AudioSaving::busyChanged);

    const QString path = folder.filePath(QStringLiteral("long.ogg"));
    QElapsedTimer clock;
    clock.start();
    saving.save(std::make_shared<const recording::Take>(longTake()), path);
    EXPECT_TRUE(saving.busy());
    EXPECT_EQ(saving.progressDialog(), nullptr) << "not at once";
    // Another save while one is made waits for it: it is not begun.
    saving.save(std::make_shared<const recording::Take>(longTake()), folder.filePath(QStringLiteral("other.wav")));
    // Waiting for a value above 0 makes sure the cancel meets a save already under way, not merely
    // a dialog that has opened.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return saving.progressDialog() && saving.progressDialog()->isVisible()
                && saving.progressDialog()->value() > 0;
        },
        SaveTimeoutMs));
    EXPECT_GE(clock.elapsed(), 500) << "the dialog waits half a second";
    // Fatal, since a save that has already ended leaves nothing to cancel.
    ASSERT_TRUE(ended.isEmpty()) << "ten minutes of sound take longer than that";
    QProgressDialog* dialog = saving.progressDialog();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save Run as Audio File"));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    auto* button = dialog->findChild<QPushButton*>();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("Cancel"));
    GetParam().cancel(*dialog);
    ASSERT_TRUE(ended.wait(SaveTimeoutMs));
    EXPECT_FALSE(ended.front().front().toBool());
    EXPECT_FALSE(saving.busy());
    // One change when the save began and one when it ended; the second save, which was turned
    // away, adds none.
    EXPECT_EQ(busy.size(), 2);
    // Polled, because the dialog may outlast the finished signal for a moment.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !saving.progressDialog(); }, 5000)) << "the dialog goes";
    // Covers other.wav as well as a partly written long.ogg.
    EXPECT_TRUE(filesIn(folder.path()).isEmpty()) << "nothing is written";
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].what, QStringLiteral("The audio file of the run was not saved:"));
    EXPECT_EQ(told[0].path, path);
    EXPECT_THAT(told[0].problem.toStdString(), testing::HasSubstr("cancelled"));

    // The next save is written, and a short one shows no dialog before it
    // is done, unless it took longer than half a second.
    recording::Take shortTake = longTake();
    // The program change and the ten note-off and note-on pairs of generation 0 make 1 + 2 * 10 =
    // 21 messages. The end is set to 120 ticks to match, the length of one generation.
    shortTake.sent.resize(21);
    shortTake.generationSteps = 1;
    shortTake.endTick = 120;
    clock.restart();
    bool dialogShown = false;
    // Noted while the signal is delivered, since the dialog could be gone by the time wait()
    // returns.
    QObject::connect(&saving, &app::AudioSaving::finished, [&] { dialogShown = saving.progressDialog() != nullptr; });
    saving.save(std::make_shared<const recording::Take>(shortTake), folder.filePath(QStringLiteral("short.wav")));
    ASSERT_TRUE(ended.wait(SaveTimeoutMs));
    // The spy still holds the cancelled save's signal at the front, so this one is at the back.
    EXPECT_TRUE(ended.back().front().toBool());
    if (dialogShown) {
        EXPECT_GE(clock.elapsed(), 500);
    }
    EXPECT_EQ(filesIn(folder.path()), QStringList{QStringLiteral("short.wav")});
    // Still the one report of the cancelled save: a save that works reports nothing.
    EXPECT_EQ(told.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelledSave,
                         ::testing::Values(CancelCase{"CancelButton",
                                                      [](QProgressDialog& dialog) {
                                                          QTest::mouseClick(dialog.findChild<QPushButton*>(),
                                                                            Qt::LeftButton);
                                                      }},
                                           CancelCase{"Escape",
                                                      [](QProgressDialog& dialog) {
                                                          QTest::keyClick(&dialog, Qt::Key_Escape);
                                                      }},
                                           CancelCase{"ClosingTheDialog",
                                                      [](QProgressDialog& dialog) {
                                                          // close() sends a close event, which QProgressDialog
                                                          // answers by emitting canceled().
                                                          dialog.close();
                                                      }}),
                         [](const auto& info) { return std::string(info.param.way); });

} // namespace
