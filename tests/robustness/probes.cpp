// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/robustness/probes.h"

#include "midi/instruments.h"
#include "midi/register.h"

#include <malloc.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator counts what it hands out; GCC ships no header
// that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace test {

// Measures the heap in use and judges whether a MIDI message may leave the program. The judgement
// goes from the status byte to the data bytes, each check relying on the earlier ones, and the
// first that fails gives the reason with the bytes in hexadecimal.
std::size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    // The fields of mallinfo2() are size_t, so large heaps do not overflow them as they would the
    // int fields of mallinfo().
    return mallinfo2().uordblks;
#endif
}

namespace {

bool offeredProgram(int program)
{
    for (int entry = 0; entry < midi::InstrumentCount; ++entry)
        if (midi::programForEntry(entry) == program)
            return true;
    return false;
}

std::string bytesOf(const midi::MidiBytes& message)
{
    std::string text;
    for (std::size_t i = 0; i < message.size && i < message.bytes.size(); ++i) {
        // Room for a space, two digits and the closing null. The bytes 0x90, 0x3C, 0x64 become "90
        // 3C 64".
        char byte[4];
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", message.bytes[i]);
        text += byte;
    }
    return text;
}

} // namespace

std::string misfit(const midi::MidiBytes& message)
{
    const std::string bytes = bytesOf(message);
    const int status = message.status();
    // Comes before the channel check, because the low four bits of a system message are no
    // channel.
    if (status >= 0xF0)
        return "a system message: " + bytes;
    if ((status & 0x0F) != 0)
        return "a message on another channel than 1: " + bytes;
    // Other kinds get 3 here too, but are turned away before the size is compared.
    const int expectedSize = status == 0xC0 ? 2 : 3;
    if (status != 0x80 && status != 0x90 && status != 0xC0)
        return "neither a note-on, a note-off nor a program change: " + bytes;
    if (message.size != expectedSize)
        return "a message of the wrong length: " + bytes;
    for (std::size_t i = 1; i < message.size; ++i)
        if (message.bytes[i] >= 0x80)
            return "a data byte of 0x80 or above: " + bytes;
    if (status == 0xC0)
        return offeredProgram(message.data1()) ? std::string() : "a program that the list does not offer: " + bytes;
    const int note = message.data1();
    const int velocity = message.data2();
    // Must precede the range check, which would refuse note 0.
    if (note == 0)
        return velocity == 0 ? std::string() : "note 0 with a velocity: " + bytes;
    if (note < midi::FirstNote || note > midi::LastNote)
        return "a note outside the keyboard's range: " + bytes;
    if (status == 0x80 && velocity != 0)
        return "a note-off with a velocity: " + bytes;
    if (velocity > 100)
        return "a velocity above the loudness slider's range: " + bytes;
    return {};
}

} // namespace test
