// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QFile>
#include <QString>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <string>
#include <utility>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Folders that refuse writes and disks that fill up, made with no privilege
// at all, so that the saves that fail are tried as root in a chroot or a
// container too, where no mount namespace can be had.
namespace test {

// Whether this thread can make a file of the given size in folder (which it
// removes again). A way of refusing writes counts only once this fails.
inline bool canWriteInto(const QString& folder, std::int64_t bytes = 1)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/probe"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string data(static_cast<std::size_t>(bytes), 'x');
    std::int64_t written = 0;
    while (written < bytes) {
        const ssize_t n = ::write(fd, data.data() + written, static_cast<std::size_t>(bytes - written));
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
    ::unlink(path.constData());
    return written == bytes;
}

// This thread, and the threads it starts while this lasts, without the
// capabilities that let root write where a file's mode forbids it: then the
// mode refuses root as it refuses anyone. Taking them out of the effective
// set needs no privilege, and they come back from the permitted set after.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride()
    {
        // pid 0 in the header: the calling thread only.
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        for (const unsigned capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            lowered[capability / 32].effective &= ~(1u << (capability % 32));
        lowered_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutPermissionOverride()
    {
        // Raising what is still permitted cannot fail.
        if (lowered_) [[maybe_unused]]
            const long raised = syscall(SYS_capset, &header_, saved_);
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride(WithoutPermissionOverride&&) = delete;
    WithoutPermissionOverride& operator=(WithoutPermissionOverride&&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool lowered_ = false;
};

// A folder whose mode (0555) refuses every write of this thread, also
// root's, and of the threads it starts meanwhile. Put back as it was when it
// goes.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(QString folder)
        : folder_(std::move(folder))
    {
        QFile::setPermissions(folder_,
                              QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                  | QFile::ExeOther);
    }
    ~ReadOnlyFolder()
    {
        QFile::setPermissions(folder_,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder(ReadOnlyFolder&&) = delete;
    ReadOnlyFolder& operator=(ReadOnlyFolder&&) = delete;

    // Whether a write into it fails indeed.
    bool refuses() const { return !canWriteInto(folder_); }

private:
    QString folder_;
    WithoutPermissionOverride thread_; // goes after the mode is put back
};

// No file of this process grows past the given size while this lasts: a
// write across it is cut short and the next fails (EFBIG), as on a disk that
// fills up (ENOSPC), also for root. SIGXFSZ, which would end the process,
// is ignored meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
        : oldHandler_(std::signal(SIGXFSZ, SIG_IGN))
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(bytes, saved_.rlim_max);
        limit_ = lowered.rlim_cur;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    FileSizeLimit(FileSizeLimit&&) = delete;
    FileSizeLimit& operator=(FileSizeLimit&&) = delete;

    // Whether a file in folder cannot grow past the limit indeed.
    bool refusesIn(const QString& folder) const { return !canWriteInto(folder, static_cast<std::int64_t>(limit_) + 1); }

private:
    using Handler = void (*)(int);
    Handler oldHandler_;
    rlimit saved_{};
    rlim_t limit_ = 0;
};

} // namespace test
