// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "recording/runrecording.h"
#include "synth/fluidsynthoutput.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QTimer;
class QWidget;

namespace app {

// Saving a run as sound: the take rendered offline by a synth of its own
// with the live synth's options, then encoded into the chosen file, both on
// a worker thread of its own, so that the window and the live sound go on.
// A progress dialog with Cancel shows once a save has taken longer than
// ProgressAfter; a cancelled save writes nothing. One save at a time.
class AudioSaving : public QObject {
    Q_OBJECT
public:
    using SynthOptions = std::function<synth::FluidSynthOutput::Options()>;
    // Tells the user of a save that failed: what failed, where, and why.
    using Tell = std::function<void(const QString& what, const QString& path, const QString& problem)>;

    static constexpr std::chrono::milliseconds ProgressAfter{500};

    // caption is the title of the progress dialog.
    AudioSaving(QWidget& window, QString caption, SynthOptions options, Tell tell, QObject* parent);
    // A save in progress is cancelled and waited for.
    ~AudioSaving() override;
    AudioSaving(const AudioSaving&) = delete;
    AudioSaving& operator=(const AudioSaving&) = delete;

    // Saves take at the chosen path (its extension chooses the format; one
    // without gets .flac). Does nothing while a save is in progress.
    void save(std::shared_ptr<const recording::Take> take, const QString& chosenPath);
    bool busy() const { return job_ != nullptr; }
    // The progress dialog, while it shows.
    QProgressDialog* progressDialog() const { return dialog_; }

signals:
    void busyChanged(bool busy);
    // A save has ended: written, failed or cancelled.
    void finished(bool saved);
    // From the worker: the window is to look at the save now.
    void lookNow(QPrivateSignal);

private:
    struct Job;
    void work();
    void watch();
    void end();

    QWidget& window_;
    QString caption_;
    SynthOptions options_;
    Tell tell_;
    std::shared_ptr<Job> job_; // the save in progress
    // The worker's hand-over: the next save to make, or the end.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<Job> next_;
    bool stopping_ = false;
    std::thread worker_;
    QTimer* watch_;
    QElapsedTimer started_;
    QPointer<QProgressDialog> dialog_;
};

} // namespace app
