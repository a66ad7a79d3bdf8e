// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <type_traits>

namespace threads {

// A fixed ring of words for one writer and one reader, neither of which ever
// waits. Its last Reserve places take only what the writer says must arrive,
// so that once what may be dropped finds no place, what must arrive still
// does. A word still waiting may be replaced where it stands (a newer value of
// the same kind); the reader leaves 0 in each place it takes, so the writer
// can tell, and 0 itself is never put. What the words mean, what may be
// replaced and what must arrive is the user's; the ring knows only words.
// See docs/architecture.md, "Servers and the thread tools".
template<typename Word, std::size_t Capacity, std::size_t Reserve>
class Ring {
    static_assert(std::is_unsigned_v<Word> && std::atomic<Word>::is_always_lock_free);
    static_assert(Reserve < Capacity);

public:
    static constexpr std::size_t capacity = Capacity;
    static constexpr std::size_t reserve = Reserve;

    // The writer's side. Places are counted from the first word ever put.

    // Whether a word finds a place: one that must arrive may take the
    // reserve.
    bool hasRoom(bool mustArrive) const
    {
        const std::size_t free
            = Capacity - (tail_.load(std::memory_order_relaxed) - head_.load(std::memory_order_acquire));
        return mustArrive ? free > 0 : free > Reserve;
    }
    // Puts word (never 0) at the end if it finds a place there; answers
    // whether it did.
    bool put(Word word, bool mustArrive)
    {
        if (!hasRoom(mustArrive))
            return false;
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        places_[tail % Capacity].store(word, std::memory_order_relaxed);
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    // The place the next word put takes.
    std::size_t end() const { return tail_.load(std::memory_order_relaxed); }
    // Replaces the word at place if expected still waits there; answers
    // whether it did. The word is the whole of what is exchanged, so the
    // reader finds the old one or the new one, never both. A place a whole
    // ring behind the end is not looked at.
    bool replace(std::size_t place, Word expected, Word word)
    {
        if (expected == 0 || tail_.load(std::memory_order_relaxed) - place > Capacity - 1)
            return false;
        return places_[place % Capacity].compare_exchange_strong(expected, word, std::memory_order_relaxed);
    }

    // The reader's side: hands handle(word, place) what waits, in order, at
    // most `most` words and no more than was there when it began; handle
    // answers whether to go on. Answers how many it took.
    template<typename Handle>
    std::size_t take(std::size_t most, Handle&& handle)
    {
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        std::size_t head = head_.load(std::memory_order_relaxed);
        std::size_t taken = 0;
        while (head != tail && taken < most) {
            const Word word = places_[head % Capacity].exchange(0, std::memory_order_relaxed);
            head_.store(head + 1, std::memory_order_release);
            ++taken;
            if (!handle(word, head++))
                break;
        }
        return taken;
    }
    // The place the reader takes next.
    std::size_t front() const { return head_.load(std::memory_order_relaxed); }
    // Whether nothing waits, as the reader sees it.
    bool empty() const { return head_.load(std::memory_order_relaxed) == tail_.load(std::memory_order_acquire); }

private:
    std::array<std::atomic<Word>, Capacity> places_{};
    std::atomic<std::size_t> head_{0}; // advanced by the reader
    std::atomic<std::size_t> tail_{0}; // advanced by the writer
};

} // namespace threads
