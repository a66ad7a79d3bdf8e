// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "app/midiinput.h"
#include "midi/inputparser.h"
#include "tests/support/formfixture.h"

#include <QCoreApplication>

#include <poll.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace test {

using Packet = std::vector<std::uint8_t>;

// The main window with a MIDI input wired to it as the program wires it. The
// input has no system port here: what a controller sends is read by the
// input's own parser on a thread of its own, as the port's thread reads it,
// and pushed to the input's hand-over; the window's event loop then plays it.
struct InputFixture {
    FormFixture f;
    std::unique_ptr<app::MidiInput> input = std::make_unique<app::MidiInput>(f.state.midi);
    midi::InputParser parser;

    InputFixture()
    {
        QObject::connect(input.get(), &app::MidiInput::instrumentPicked, f.form.get(), &app::TForm1::selectInstrument);
    }

    // Sends packets as a controller would, and lets the window play them.
    void send(const std::vector<Packet>& packets)
    {
        std::thread port([&] {
            for (const auto& packet : packets)
                parser.readPacket(packet, [&](const midi::MidiBytes& message) { input->handOver().push(message); });
        });
        port.join();
        for (int i = 0; i < 1000 && waiting(); ++i)
            QCoreApplication::processEvents();
    }

    bool waiting() const
    {
        pollfd descriptor{input->handOver().wakeDescriptor(), POLLIN, 0};
        return poll(&descriptor, 1, 0) == 1;
    }

    const std::vector<midi::MidiBytes>& messages() const { return f.messages(); }
};

} // namespace test
