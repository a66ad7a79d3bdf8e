// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QDateTime;
class QIODevice;
class QWidget;

namespace automaton {
class GridView;
}
namespace recording {
class RunRecording;
}

namespace app {

class AudioSaving;

inline constexpr const char* SaveRunText = "Save Run as MIDI File\u2026";
inline constexpr const char* SaveGridText = "Save Grid as Picture\u2026";
inline constexpr const char* SaveAudioText = "Save Run as Audio File\u2026";

// Keeping a run: the grid's context menu and Ctrl+S save the most recent run
// as a MIDI file, the grid as a picture, and the run as sound (audiosaving.h).
// All wait for the first run to end. What is saved is taken when the user
// asks; the file is written only once a name has been chosen, and the run
// goes on meanwhile.
class RunSaving : public QObject {
    Q_OBJECT
public:
    RunSaving(QWidget& window, automaton::GridView& grid, const recording::RunRecording& recording);

    QAction* saveRunAction() const { return saveRun_; }
    QAction* saveGridAction() const { return saveGrid_; }
    QAction* saveAudioAction() const { return saveAudio_; }

    // A run has ended, so there is one to save from now on.
    void runEnded();

private:
    void chooseRunFile();
    void chooseGridFile();
    void chooseAudioFile();
    void enableAudio();
    // Opens the file dialog; write is called with the chosen path.
    void chooseFile(const QString& caption, const QString& filter, const QString& suffix,
                    std::function<void(const QString&)> write);
    void tell(const QString& caption, const QString& what, const QString& path, const QString& problem);

    QWidget& window_;
    automaton::GridView& grid_;
    const recording::RunRecording& recording_;
    QAction* saveRun_;
    QAction* saveGrid_;
    QAction* saveAudio_;
    AudioSaving* audio_;
};

// The grid's 40 rows of 47 squares, as drawn on the paint box.
QImage generationsPicture(const QImage& grid);

// A name for a file saved at a moment: zandrel-2026-12-20-153012.mid.
QString suggestedFileName(const QDateTime& moment, const QString& suffix);
// The user's Music folder, where it exists, otherwise the home folder.
QString suggestedFolder();

// How a whole file is written. Unbuffered, a write that a full disk cuts
// short is tried again for its rest by the writer, and fails with its cause;
// buffered, Qt keeps the cause only when nothing of a write went out.
enum class FileBuffering { Buffered, Unbuffered };

// Writes a file whole or not at all: fill writes its content, and an existing
// file at path is replaced only once all of it is written. On failure,
// problem says why.
bool writeWholeFile(const QString& path, const std::function<bool(QIODevice&)>& fill, QString& problem,
                    FileBuffering buffering = FileBuffering::Buffered);

} // namespace app
