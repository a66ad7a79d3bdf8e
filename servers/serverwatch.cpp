// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "servers/serverwatch.h"

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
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

std::optional<FileIdentity> identify(const std::filesystem::path& path)
{
    struct stat status {};
    if (path.empty() || stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                        static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec};
}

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

void ServerWatch::arm()
{
    if (descriptor_ < 0)
        return;
    // Adding a watch on a folder watched already answers the same one, so
    // this runs after every change; watches on folders no path needs any
    // more (a deeper one has appeared) are taken off.
    std::vector<Watched> wanted;
    for (const auto& path : paths_) {
        if (path.empty())
            continue;
        const std::filesystem::path folder = nearestFolder(path);
        const int watch = inotify_add_watch(descriptor_, folder.c_str(), FolderEvents);
        // A folder that cannot be watched (no permission) leaves the path to
        // the looks after other changes; nothing else can be done about it.
        if (watch < 0)
            continue;
        // The name in the folder on the way to the path.
        const std::filesystem::path inside = path.lexically_relative(folder);
        const std::string name = inside.empty() ? std::string() : inside.begin()->string();
        auto found = std::find_if(wanted.begin(), wanted.end(), [watch](const Watched& w) { return w.watch == watch; });
        if (found == wanted.end())
            found = wanted.insert(wanted.end(), Watched{watch, {}});
        found->names.push_back(name);
    }
    for (const Watched& old : watches_) {
        const bool kept
            = std::any_of(wanted.begin(), wanted.end(), [&old](const Watched& w) { return w.watch == old.watch; });
        if (!kept)
            inotify_rm_watch(descriptor_, old.watch);
    }
    watches_ = std::move(wanted);
}

bool ServerWatch::relevant(const char* events, std::size_t size) const
{
    for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
        inotify_event event{};
        std::memcpy(&event, events + at, sizeof event);
        const char* name = events + at + sizeof event;
        at += sizeof event + event.len;
        // A folder that went, or events lost to a full queue: look at all.
        if ((event.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0 || event.len == 0)
            return true;
        for (const Watched& watched : watches_) {
            if (watched.watch != event.wd)
                continue;
            if (std::find(watched.names.begin(), watched.names.end(), std::string_view(name)) != watched.names.end())
                return true;
        }
    }
    return false;
}

std::uint32_t ServerWatch::takeChanges()
{
    if (descriptor_ >= 0) {
        // Whatever moved among the names that lead to a path, each path is
        // looked at again, which is a few stat() calls.
        alignas(inotify_event) std::array<char, 4096> events{};
        bool any = false;
        for (;;) {
            const ssize_t size = read(descriptor_, events.data(), events.size());
            if (size <= 0)
                break;
            any = any || relevant(events.data(), static_cast<std::size_t>(size));
        }
        if (!any)
            return 0;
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
