// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/audiosaving.h"

#include "app/runsaving.h"
#include "recording/runaudio.h"
#include "recording/soundfile.h"

#include <QIODevice>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <span>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace app {

namespace {

constexpr int ProgressSteps = 1000;
constexpr auto WatchInterval = std::chrono::milliseconds(50);

// libsndfile's virtual I/O onto the file being saved.
class DeviceSink : public recording::ByteSink {
public:
    explicit DeviceSink(QIODevice& device)
        : device_(device)
    {
    }
    std::int64_t size() override { return device_.size(); }
    std::int64_t seek(std::int64_t offset, int whence) override
    {
        std::int64_t target = offset;
        if (whence == SEEK_CUR)
            target += device_.pos();
        else if (whence == SEEK_END)
            target += device_.size();
        if (target < 0 || !device_.seek(target))
            return fail();
        return target;
    }
    std::int64_t write(const void* data, std::int64_t bytes) override
    {
        // A write cut short (the disk filled up in the middle of it) is not
        // an error yet: the rest is written again, and only that tells why.
        std::int64_t written = 0;
        while (written < bytes) {
            const qint64 n = device_.write(static_cast<const char*>(data) + written, bytes - written);
            if (n <= 0) {
                fail();
                break;
            }
            written += n;
        }
        return written;
    }
    std::int64_t position() override { return device_.pos(); }
    std::string problem() const override { return problem_; }

private:
    std::int64_t fail()
    {
        if (problem_.empty())
            problem_ = device_.errorString().toStdString();
        return -1;
    }

    QIODevice& device_;
    std::string problem_;
};

void renderInTheBackground()
{
    // The render is a batch job beside the live sound and the run's pacing: it
    // takes what CPU they leave. A thread that cannot lower itself (a sandbox
    // that forbids it) renders as it is, so the answer is not kept, here only.
    [[maybe_unused]] const int lowered = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

} // namespace

struct AudioSaving::Job {
    enum class Outcome { Saved, Cancelled, NotMade, NotWritten };

    std::shared_ptr<const recording::Take> take;
    recording::AudioFileChoice file;
    synth::FluidSynthOutput::Options options;
    std::atomic<bool> cancelled{false};
    std::atomic<int> progress{0}; // of ProgressSteps
    std::atomic<bool> done{false};
    // Written by the worker before done, read once it is.
    Outcome outcome = Outcome::Saved;
    QString problem;

    // Renders and writes; ended is called last, from the worker.
    void run(const std::function<void()>& ended);
};

void AudioSaving::Job::run(const std::function<void()>& ended)
{
    std::string failure;
    bool made = true;
    // The sound goes into the file block by block as it is rendered, so that
    // a long run takes no more memory than a short one.
    const auto fill = [&](QIODevice& device) {
        DeviceSink sink(device);
        const auto writer = recording::SoundFileWriter::open(sink, file.format, recording::AudioChannels,
                                                             recording::AudioSampleRate, failure);
        if (!writer)
            return false;
        bool written = true;
        const auto rendered = recording::renderTake(
            *take, options, [&](std::span<const float> samples) { return written = writer->write(samples, failure); },
            [this](double share) { progress = static_cast<int>(share * ProgressSteps); }, cancelled, failure);
        made = rendered || !written || cancelled;
        return rendered && writer->close(failure) && !cancelled;
    };
    QString written;
    if (writeWholeFile(QString::fromStdString(file.path), fill, written, FileBuffering::Unbuffered))
        outcome = Outcome::Saved;
    else if (cancelled)
        outcome = Outcome::Cancelled;
    else
        outcome = made ? Outcome::NotWritten : Outcome::NotMade;
    problem = failure.empty() ? written : QString::fromStdString(failure);
    done.store(true, std::memory_order_release);
    ended();
}

AudioSaving::AudioSaving(QWidget& window, QString caption, SynthOptions options, Tell tell, QObject* parent)
    : QObject(parent)
    , window_(window)
    , caption_(std::move(caption))
    , options_(std::move(options))
    , tell_(std::move(tell))
    , watch_(new QTimer(this))
{
    watch_->setInterval(WatchInterval);
    connect(watch_, &QTimer::timeout, this, &AudioSaving::watch);
    // A connection made here, whose slot lives as long as this object: a
    // call posted from the worker by QMetaObject::invokeMethod would carry
    // a slot of its own, made on the worker's thread and freed by whichever
    // thread lets it go last.
    connect(this, &AudioSaving::lookNow, this, &AudioSaving::watch, Qt::QueuedConnection);
}

AudioSaving::~AudioSaving()
{
    if (!worker_.joinable())
        return;
    {
        const std::lock_guard lock(mutex_);
        if (job_)
            job_->cancelled = true;
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void AudioSaving::save(std::shared_ptr<const recording::Take> take, const QString& chosenPath)
{
    if (job_ || !take)
        return;
    job_ = std::make_shared<Job>();
    job_->take = std::move(take);
    job_->file = recording::audioFileFor(chosenPath.toStdString());
    job_->options = options_();
    started_.start();
    // One worker makes every save, so that the window never waits for a
    // thread to start or to end.
    if (!worker_.joinable())
        worker_ = std::thread([this] { work(); });
    {
        const std::lock_guard lock(mutex_);
        next_ = job_;
    }
    wake_.notify_one();
    watch_->start();
    emit busyChanged(true);
}

void AudioSaving::work()
{
    renderInTheBackground();
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || next_; });
            if (stopping_)
                return;
            job = std::move(next_);
        }
        // The window looks at once when the save has ended, and between
        // times for its progress. The worker is joined before this object
        // goes, so the call it posts finds it, or is dropped with it.
        job->run([this] { emit lookNow(QPrivateSignal()); });
    }
}

void AudioSaving::watch()
{
    if (!job_)
        return;
    if (job_->done.load(std::memory_order_acquire)) {
        end();
        return;
    }
    if (!dialog_ && started_.elapsed() >= ProgressAfter.count()) {
        dialog_ = new QProgressDialog(QString::fromUtf8("Making the audio file of the run\u2026"),
                                      QStringLiteral("Cancel"), 0, ProgressSteps, &window_);
        dialog_->setAttribute(Qt::WA_DeleteOnClose);
        dialog_->setWindowTitle(caption_);
        dialog_->setWindowModality(Qt::WindowModal);
        dialog_->setAutoReset(false);
        dialog_->setAutoClose(false);
        dialog_->setMinimumDuration(0);
        // Cancel, the window's close button and Escape all cancel the save.
        const auto cancel = [job = job_] {
            job->cancelled = true;
        };
        connect(dialog_, &QProgressDialog::canceled, this, cancel);
        connect(dialog_, &QDialog::rejected, this, cancel);
        dialog_->show();
    }
    if (dialog_)
        dialog_->setValue(job_->progress.load());
}

void AudioSaving::end()
{
    watch_->stop();
    const std::shared_ptr<Job> job = std::move(job_);
    if (dialog_)
        dialog_->close();
    emit busyChanged(false);
    const QString path = QString::fromStdString(job->file.path);
    switch (job->outcome) {
    case Job::Outcome::Saved:
        break;
    case Job::Outcome::Cancelled:
        tell_(QStringLiteral("The audio file of the run was not saved:"), path,
              QStringLiteral("The save was cancelled; nothing was written."));
        break;
    case Job::Outcome::NotMade:
        tell_(QStringLiteral("The audio file of the run could not be made for"), path, job->problem);
        break;
    case Job::Outcome::NotWritten:
        tell_(QStringLiteral("The audio file of the run could not be saved:"), path, job->problem);
        break;
    }
    emit finished(job->outcome == Job::Outcome::Saved);
}

} // namespace app
