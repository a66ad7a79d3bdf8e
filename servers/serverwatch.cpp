// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "serverwatch.h"

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

namespace servers {

namespace {

constexpr std::uint32_t FolderEvents
    = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The nearest folder of path that is there: its own where it is, else the
// nearest above, so that a folder made later (a server's first start makes
// $XDG_RUNTIME_DIR/pulse) is seen being made.
std::filesystem::path nearestFolder(const std::filesystem::path& path)
{
    std::filesystem::path folder = path.parent_path();
    std::error_code error;
    while (!folder.empty() && folder != folder.root_path() && !std::filesystem::is_directory(folder, error))
        folder = folder.parent_path();
    return folder.empty() ? path.root_path() : folder;
}

} // namespace

ServerWatch::ServerWatch(std::vector<std::filesystem::path> paths)
    : paths_(std::move(paths))
    , identities_(paths_.size())
    , changeCounts_(paths_.size(), 0)
    , descriptor_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    arm();
    for (std::size_t i = 0; i < paths_.size(); ++i)
        identities_[i] = identify(paths_[i]);
}

ServerWatch::~ServerWatch()
{
    // Closing the descriptor ends its watches.
    if (descriptor_ >= 0)
        close(descriptor_);
}

std::optional<ServerWatch::Identity> ServerWatch::identify(const std::filesystem::path& path)
{
    struct stat status {};
    if (path.empty() || stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return Identity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                    static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec};
}

void ServerWatch::arm()
{
    if (descriptor_ < 0)
        return;
    // Adding a watch on a folder watched already answers the same one, so
    // this runs after every change; watches on folders no path needs any
    // more (a deeper one has appeared) are taken off.
    std::vector<int> wanted;
    for (const auto& path : paths_) {
        if (path.empty())
            continue;
        const int watch = inotify_add_watch(descriptor_, nearestFolder(path).c_str(), FolderEvents);
        // A folder that cannot be watched (no permission) leaves the path to
        // the looks after other changes; nothing else can be done about it.
        if (watch >= 0)
            wanted.push_back(watch);
    }
    for (const int watch : watches_)
        if (std::find(wanted.begin(), wanted.end(), watch) == wanted.end())
            inotify_rm_watch(descriptor_, watch);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    watches_ = std::move(wanted);
}

std::uint32_t ServerWatch::takeChanges()
{
    if (descriptor_ >= 0) {
        // The events themselves are not looked at: whatever moved, each
        // path is looked at again, which is a few stat() calls.
        alignas(inotify_event) std::array<char, 4096> events{};
        while (read(descriptor_, events.data(), events.size()) > 0) {}
        arm();
    }
    std::uint32_t changes = 0;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        const auto now = identify(paths_[i]);
        if (now != identities_[i]) {
            changes |= std::uint32_t{1} << i;
            ++changeCounts_[i];
        }
        identities_[i] = now;
    }
    return changes;
}

bool socketAnswers(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& name = path.native();
    if (name.empty() || name.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    // NOLINTNEXTLINE(*-reinterpret-cast): the socket API takes every address as a sockaddr.
    const bool answers = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return answers;
}

} // namespace servers
