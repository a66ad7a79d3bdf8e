// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace threads {

// One object that a thread of its own replaces while its server comes and
// goes (an audio stream, a MIDI port), used meanwhile by other threads
// without a lock: a use is a few atomic operations and never waits; the
// replacer waits only for uses in progress.
// See docs/architecture.md, "Servers and the thread tools".
template<typename Object>
class SharedSlot {
public:
    SharedSlot() = default;
    SharedSlot(const SharedSlot&) = delete;
    SharedSlot& operator=(const SharedSlot&) = delete;
    ~SharedSlot() { delete object_.load(); }

    // Any thread: calls use(object) with what is there, or does nothing;
    // answers whether something was there.
    template<typename Use>
    bool use(Use&& use) const
    {
        // Counted in before the object is read, and both in one total order
        // with the replacer's store and count (the default, sequentially
        // consistent, order): either the replacer sees this use, or this use
        // sees the new object.
        users_.fetch_add(1);
        Object* object = object_.load();
        if (object)
            use(*object);
        users_.fetch_sub(1);
        return object != nullptr;
    }

    bool empty() const { return object_.load() == nullptr; }

    // The replacing thread: puts object in (null: none) and hands back the
    // one before, which nobody uses any more.
    std::unique_ptr<Object> replace(std::unique_ptr<Object> object)
    {
        std::unique_ptr<Object> old(object_.exchange(object.release()));
        while (users_.load() != 0)
            std::this_thread::yield();
        return old;
    }

private:
    std::atomic<Object*> object_{nullptr};
    mutable std::atomic<int> users_{0};
};

} // namespace threads
