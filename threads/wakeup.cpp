// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "threads/wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cstdint>

namespace threads {

WakeUp::WakeUp()
    : descriptor_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

WakeUp::~WakeUp()
{
    if (descriptor_ >= 0)
        close(descriptor_);
}

void WakeUp::signal() const noexcept
{
    // One write of eight bytes to an eventfd that never fills (the keeper
    // reads it to zero): a wake-up like a futex's, which never blocks. A
    // failure could only be a count at its limit, which wakes anyway.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(descriptor_, &one, sizeof one);
}

void WakeUp::wait(int also, int timeoutMs) const
{
    // poll() passes over a negative descriptor.
    std::array<pollfd, 2> watched{{{descriptor_, POLLIN, 0}, {also, POLLIN, 0}}};
    // A poll that fails (a signal) only has the keeper look again, and an
    // empty read only means that nobody signalled.
    [[maybe_unused]] const int ready = poll(watched.data(), watched.size(), timeoutMs);
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(descriptor_, &count, sizeof count);
}

} // namespace threads
