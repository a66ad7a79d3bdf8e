// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "midi/shortmessage.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace test {

// Bytes of heap in use at this moment, as the allocator in use counts them:
// glibc's malloc, or the sanitizer's own allocator in a sanitizer build.
std::size_t heapInUse();

// Where the caller's frame lies on the stack; the stack grows downwards, so
// a deeper call has a smaller address. Always inlined, so that the frame is
// the caller's.
[[gnu::always_inline]] inline std::uintptr_t stackHere()
{
    return std::bit_cast<std::uintptr_t>(__builtin_frame_address(0));
}

// Why a message must never leave the program, or empty when it may: only
// channel-1 note-ons, note-offs and program changes leave it, with data
// bytes below 0x80, notes of the keyboard's range 35 to 81 (or the note 0 at
// velocity 0 of a lone status byte), velocities of the loudness slider's
// range and programs that the instrument list offers.
std::string misfit(const midi::MidiBytes& message);

} // namespace test
