// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/runsaving.h"

#include "app/audiosaving.h"
#include "app/outputs.h"
#include "automaton/gridview.h"
#include "automaton/rules.h"
#include "recording/midifile.h"
#include "recording/runrecording.h"
#include "recording/soundfile.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QKeySequence>
#include <QMessageBox>
#include <QSaveFile>
#include <QStandardPaths>

#include <memory>
#include <optional>

namespace app {

// Saves the last run or the grid in three ways, each from an action on the grid that stays
// disabled until a run has been recorded. Each save takes its copy first, opens a dialog that does
// not block, and hands the chosen path to a callback that owns the copy. The MIDI file and the
// picture go through writeWholeFile(), the sound through audio_, and failures end in tell(). The
// window, grid and recording are held by reference and must outlive this object. audio_ is
// declared after saveAudio_, whose text its initializer reads.
RunSaving::RunSaving(QWidget& window, automaton::GridView& grid, const recording::RunRecording& recording)
    : QObject(&window)
    , window_(window)
    , grid_(grid)
    , recording_(recording)
    , saveRun_(new QAction(QString::fromUtf8(SaveRunText), &grid))
    , saveGrid_(new QAction(QString::fromUtf8(SaveGridText), &grid))
    , saveAudio_(new QAction(QString::fromUtf8(SaveAudioText), &grid))
    , audio_(new AudioSaving(
          window, saveAudio_->text().remove(QChar(0x2026)), programSynthOptions,
          [this](const QString& what, const QString& path, const QString& problem) {
              tell(saveAudio_->text().remove(QChar(0x2026)), what, path, problem);
          },
          this))
{
    // The shortcut belongs to an action of the grid, and so works wherever the
    // focus is in the window.
    saveRun_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    saveRun_->setShortcutContext(Qt::WindowShortcut);
    // A disabled action ignores its shortcut too, so Ctrl+S does nothing before the first run has
    // ended. The order here is the order of the entries in the context menu.
    for (QAction* action : {saveRun_, saveGrid_, saveAudio_}) {
        action->setEnabled(false);
        grid.addAction(action);
    }
    // With this policy Qt builds the context menu from the grid's own actions, so no menu is
    // created or shown by hand.
    grid.setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(saveRun_, &QAction::triggered, this, &RunSaving::chooseRunFile);
    connect(saveGrid_, &QAction::triggered, this, &RunSaving::chooseGridFile);
    connect(saveAudio_, &QAction::triggered, this, &RunSaving::chooseAudioFile);
    // One sound is made at a time; the entry waits for it.
    connect(audio_, &AudioSaving::busyChanged, this, &RunSaving::enableAudio);
}

// Must be called after the recording has closed the run, as it reads lastRun() to decide.
void RunSaving::runEnded()
{
    const bool some = recording_.lastRun().has_value();
    saveRun_->setEnabled(some);
    saveGrid_->setEnabled(some);
    // Comes last, since enableAudio() reads the enabled state just given to saveRun_.
    enableAudio();
}

// Runs both when a run ends and when audio_ turns busy or idle, so it works out both conditions
// afresh and the order of the two events does not matter.
void RunSaving::enableAudio()
{
    saveAudio_->setEnabled(saveRun_->isEnabled() && !audio_->busy());
}

void RunSaving::chooseRunFile()
{
    // The run is dereferenced below, so an empty recording has to leave here.
    if (!recording_.lastRun())
        return;
    // The run as it is now: one that ends while the dialog is open does not
    // take its place.
    auto take = std::make_shared<const recording::Take>(*recording_.lastRun());
    // The menu text without its ellipsis serves as title: "Save Run as MIDI File".
    const QString caption = saveRun_->text().remove(QChar(0x2026));
    chooseFile(caption, QStringLiteral("MIDI files (*.mid)"), QStringLiteral("mid"),
               [this, take, caption](const QString& path) {
                   std::string failure;
                   const auto bytes = recording::midiFileBytes(*take, failure);
                   if (!bytes) {
                       tell(caption, QStringLiteral("The MIDI file of the run could not be made for"), path,
                            QString::fromStdString(failure));
                       return;
                   }
                   QString problem;
                   // Holding bytes by reference is enough, because writeWholeFile() calls fill
                   // before it returns. A short write counts as failure: if 300 of 500 bytes are
                   // taken, 300 == 500 is false and the file at path is left as it was.
                   const auto fill = [&bytes](QIODevice& file) {
                       // QIODevice writes chars; the file's bytes are the same octets.
                       // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
                       return file.write(reinterpret_cast<const char*>(bytes->data()),
                                         static_cast<qint64>(bytes->size()))
                           == static_cast<qint64>(bytes->size());
                   };
                   if (!writeWholeFile(path, fill, problem))
                       tell(caption, QStringLiteral("The MIDI file of the run could not be saved:"), path, problem);
               });
}

void RunSaving::chooseGridFile()
{
    // A copy of the pixels, so generations drawn while the dialog is open do not change the
    // picture.
    const QImage picture = generationsPicture(grid_.image());
    const QString caption = saveGrid_->text().remove(QChar(0x2026));
    chooseFile(caption, QStringLiteral("PNG pictures (*.png)"), QStringLiteral("png"),
               [this, picture, caption](const QString& path) {
                   QString problem;
                   const auto fill = [&picture](QIODevice& file) {
                       return picture.save(&file, "PNG");
                   };
                   if (!writeWholeFile(path, fill, problem))
                       tell(caption, QStringLiteral("The picture of the grid could not be saved:"), path, problem);
               });
}

void RunSaving::chooseAudioFile()
{
    if (!recording_.lastRun() || audio_->busy())
        return;
    // Shared, so that copies of the callback, and the sound being made after it, need not
    // duplicate the run.
    auto take = std::make_shared<const recording::Take>(*recording_.lastRun());
    QStringList filters;
    for (const auto& format : recording::AudioFormats) {
        // A format with suffixes a and b gives the patterns "*.a *.b"; without a second suffix it
        // is just "*.a". Qt expects the patterns in brackets, and the filters parted by ";;".
        QString patterns = QStringLiteral("*.") + QString::fromUtf8(format.suffix);
        if (!format.otherSuffix.empty())
            patterns += QStringLiteral(" *.") + QString::fromUtf8(format.otherSuffix);
        filters << QString::fromUtf8(format.description) + QStringLiteral(" files (") + patterns + QChar(')');
    }
    chooseFile(saveAudio_->text().remove(QChar(0x2026)), filters.join(QStringLiteral(";;")),
               QString::fromUtf8(recording::AudioFormats.front().suffix),
               [this, take](const QString& path) { audio_->save(take, path); });
}

// Returns as soon as the dialog is shown. If the user cancels, fileSelected is not emitted and
// write is dropped with the dialog, along with the copy it holds.
void RunSaving::chooseFile(const QString& caption, const QString& filter, const QString& suffix,
                           std::function<void(const QString&)> write)
{
    // Open, not run in a loop of its own: a run in progress goes on playing
    // while the user chooses a name, and the window waits for the answer.
    auto* dialog = new QFileDialog(&window_, caption, suggestedFolder());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(filter);
    // Added by Qt when the typed name has no suffix: "tune" becomes "tune.mid" for a MIDI file.
    dialog->setDefaultSuffix(suffix);
    dialog->selectFile(suggestedFileName(QDateTime::currentDateTime(), suffix));
    connect(dialog, &QFileDialog::fileSelected, this, std::move(write));
    dialog->open();
}

void RunSaving::tell(const QString& caption, const QString& what, const QString& path, const QString& problem)
{
    auto* box = new QMessageBox(QMessageBox::Warning, caption,
                                what + QStringLiteral("\n") + QDir::toNativeSeparators(path) + QStringLiteral("\n\n")
                                    + problem,
                                QMessageBox::Ok, &window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Does not wait for the answer, so a run in progress goes on behind the message.
    box->open();
}

QImage generationsPicture(const QImage& grid)
{
    // Columns count from 0 and generations from 1 here, so the last square is at CellCount - 1 but
    // at GenerationsPerRun.
    const auto first = automaton::squareOf(0, 1);
    const auto last = automaton::squareOf(automaton::CellCount - 1, automaton::GenerationsPerRun);
    // A QRect made from two points includes its second point, while x2 and y2 lie just past the
    // square. From x1 = 0 to x2 = 10, the corner at 9 gives a width of 10.
    return grid.copy(QRect(QPoint(first.x1, first.y1), QPoint(last.x2 - 1, last.y2 - 1)));
}

QString suggestedFileName(const QDateTime& moment, const QString& suffix)
{
    // Year first and 24-hour time make the names sort by age; there are no colons, which some file
    // systems refuse.
    return QStringLiteral("zandrel-") + moment.toString(QStringLiteral("yyyy-MM-dd-HHmmss")) + QChar('.') + suffix;
}

QString suggestedFolder()
{
    // Qt may name a Music folder that has not been created, hence the check that it exists.
    QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (!music.isEmpty() && QDir(music).exists())
        return music;
    return QDir::homePath();
}

bool writeWholeFile(const QString& path, const std::function<bool(QIODevice&)>& fill, QString& problem,
                    FileBuffering buffering)
{
    // QSaveFile writes to a temporary file beside path, and commit() renames it into place. Until
    // then a file already at path keeps its content.
    QSaveFile file(path);
    const QIODevice::OpenMode mode
        = buffering == FileBuffering::Unbuffered ? QIODevice::WriteOnly | QIODevice::Unbuffered : QIODevice::WriteOnly;
    if (!file.open(mode)) {
        problem = file.errorString();
        return false;
    }
    // The content is flushed here, not left to commit(): Qt's commit closes
    // the file without looking at whether the last of it could be written
    // (a disk that fills up takes part of a write), and would then put the
    // cut-off file in place.
    if (!fill(file) || !file.flush()) {
        problem = file.errorString();
        // Once cancelled, the temporary file is discarded when file goes out of scope.
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        problem = file.errorString();
        return false;
    }
    return true;
}

} // namespace app
