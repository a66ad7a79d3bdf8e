// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/port.h"

#include "midi/vocabulary.h"

namespace midi {

void MidiPort::addOutput(std::unique_ptr<MidiOutput> output)
{
    // Null is dropped here, so the loops below can dereference every entry unchecked.
    if (output)
        outputs_.push_back(std::move(output));
}

void MidiPort::shortMessage(std::uint32_t packed)
{
    // A data byte with no running status in force decodes to nothing, and no output is called.
    if (const auto message = decoder_.decode(packed))
        deliver(*message);
}

void MidiPort::setVolume(std::uint32_t volume)
{
    for (const auto& output : outputs_)
        output->setVolume(volume);
}

void MidiPort::notesOff(int first, int last)
{
    // These skip decoder_, so the running status stays as it was; first above last sends nothing.
    for (int note = first; note <= last; ++note)
        deliver(makeMessage(statusByte(Status::NoteOff), static_cast<std::uint8_t>(note), 0));
}

void MidiPort::close()
{
    // The decoder's running status outlives the outputs.
    outputs_.clear();
}

void MidiPort::deliver(const MidiBytes& message)
{
    for (const auto& output : outputs_)
        output->send(message);
}

} // namespace midi
