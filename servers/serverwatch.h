// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace servers {

// What tells a file apart from one made anew at the same path: a new one may
// get the number of one removed before; it does not get its time of change.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changed = 0; // nanoseconds
    bool operator==(const FileIdentity&) const = default;
};
// The file at path, or none where there is none (or the path is empty).
std::optional<FileIdentity> identify(const std::filesystem::path& path);

// Watches where servers have their sockets, with inotify, so that a thread
// that waits for a server sleeps in poll() until one comes, goes or is
// replaced. Plain C++ for one thread at a time: never the window's or an
// audio thread.
// See docs/architecture.md, "Servers and the thread tools".
class ServerWatch {
public:
    // Watches the paths given; an empty one is never there.
    explicit ServerWatch(std::vector<std::filesystem::path> paths);
    ~ServerWatch();
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    // Whether inotify watches at all; without it, the descriptor is -1 and
    // only a look (takeChanges) finds what came.
    bool watching() const { return descriptor_ >= 0; }
    // Readable when takeChanges() may have something to tell.
    int descriptor() const { return descriptor_; }

    // Reads what inotify has, follows folders that appeared, and answers
    // which paths appeared, went or were replaced since the last call, as
    // bit i for path i.
    std::uint32_t takeChanges();
    // Whether path i was there when last looked at.
    bool present(std::size_t index) const { return identities_.at(index).has_value(); }
    // How often path i has appeared, gone or been replaced so far.
    std::uint64_t changeCount(std::size_t index) const { return changeCounts_.at(index); }

private:
    void arm();

    std::vector<std::filesystem::path> paths_;
    std::vector<std::optional<FileIdentity>> identities_;
    std::vector<std::uint64_t> changeCounts_;
    // Each folder watched, with the names in it that lead to a path: what
    // else comes and goes there (a busy /dev/shm) is not looked at.
    struct Watched {
        int watch = -1;
        std::vector<std::string> names;
    };
    bool relevant(const char* events, std::size_t size) const;
    std::vector<Watched> watches_;
    int descriptor_ = -1;
};

// Whether a server listens on the Unix socket at path: a socket left behind
// by a server that was killed refuses the connection, and one that has just
// been bound does until its server listens.
bool socketAnswers(const std::filesystem::path& path);

} // namespace servers
