// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>

namespace threads {

// A fixed ring from one thread to one other that neither waits nor
// allocates, so that a real-time thread may be at either end. A push to a
// full ring is dropped and answers false.
template<typename Item, std::size_t Size>
class SpscRing {
public:
    bool push(const Item& item) noexcept
    {
        const auto tail = tail_.load(std::memory_order_relaxed);
        const auto next = (tail + 1) % Size;
        if (next == head_.load(std::memory_order_acquire))
            return false;
        items_[tail] = item;
        tail_.store(next, std::memory_order_release);
        return true;
    }

    std::optional<Item> pop() noexcept
    {
        const auto head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire))
            return std::nullopt;
        Item item = items_[head];
        head_.store((head + 1) % Size, std::memory_order_release);
        return item;
    }

private:
    std::array<Item, Size> items_{};
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

} // namespace threads
