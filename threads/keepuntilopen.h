// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <atomic>
#include <mutex>
#include <vector>

namespace threads {

// What is sent to an output that opens on a thread of its own (the synth
// while its soundfont loads, the system MIDI port while the machine's MIDI
// systems are asked), kept until it is open and handed to it then, in order,
// before anything sent after. Neither side is a real-time thread: a lock
// guards the list until the output is open, and nothing once it is.
template<typename Item>
class KeepUntilOpen {
public:
    // The sender: keeps the item and answers true while the output is not
    // open; once it is, answers false, and the item is the sender's to
    // deliver.
    bool keep(const Item& item)
    {
        if (open_.load(std::memory_order_acquire))
            return false;
        std::lock_guard lock(mutex_);
        if (open_.load(std::memory_order_relaxed))
            return false;
        kept_.push_back(item);
        return true;
    }

    // The opening thread: hands every item kept to deliver, in order, and
    // from then on keeps nothing. Whatever the opening thread set up before
    // is seen by a sender that keep() answered false.
    template<typename Deliver>
    void open(Deliver&& deliver)
    {
        std::lock_guard lock(mutex_);
        for (const Item& item : kept_)
            deliver(item);
        kept_.clear();
        kept_.shrink_to_fit();
        open_.store(true, std::memory_order_release);
    }

    bool isOpen() const { return open_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::vector<Item> kept_;
    std::atomic<bool> open_{false};
};

} // namespace threads
