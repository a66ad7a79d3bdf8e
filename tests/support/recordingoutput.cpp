// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/recordingoutput.h"

#include <cstdio>

namespace test {

std::string hex(const midi::MidiBytes& message)
{
    std::string text;
    for (std::size_t i = 0; i < message.size; ++i) {
        // Room for a space, two hex digits and the closing NUL: 0x3C at index 1 becomes " 3C",
        // while the first byte goes without the space.
        char byte[4];
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", message.bytes[i]);
        text += byte;
    }
    return text;
}

std::vector<std::string> hex(const std::vector<midi::MidiBytes>& messages)
{
    std::vector<std::string> texts;
    texts.reserve(messages.size());
    for (const auto& m : messages)
        texts.push_back(hex(m));
    return texts;
}

std::vector<int> noteOnNotes(const std::vector<midi::MidiBytes>& messages)
{
    std::vector<int> notes;
    // Masking the low four bits drops the channel, so 0x93 counts just as 0x90 does.
    for (const auto& m : messages)
        if ((m.status() & 0xF0) == 0x90)
            notes.push_back(m.data1());
    return notes;
}

} // namespace test
