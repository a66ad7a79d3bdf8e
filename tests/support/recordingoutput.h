// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "midi/output.h"
#include "midi/port.h"
#include "midi/register.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace test {

// An output that keeps every message it is given, for tests to read back.
class RecordingOutput : public midi::MidiOutput {
public:
    struct Log {
        std::vector<midi::MidiBytes> messages;
        std::vector<std::uint32_t> volumes;
        void clear()
        {
            messages.clear();
            volumes.clear();
        }
    };

    explicit RecordingOutput(std::shared_ptr<Log> log)
        : log_(std::move(log))
    {
    }
    void send(const midi::MidiBytes& message) override { log_->messages.push_back(message); }
    void setVolume(std::uint32_t volume) override { log_->volumes.push_back(volume); }

private:
    std::shared_ptr<Log> log_;
};

// A port with one recording output behind it.
struct RecordingPort {
    std::shared_ptr<RecordingOutput::Log> log = std::make_shared<RecordingOutput::Log>();
    midi::MidiPort port;
    RecordingPort() { port.addOutput(std::make_unique<RecordingOutput>(log)); }
    const std::vector<midi::MidiBytes>& messages() const { return log->messages; }
};

// The messages as hex text, "90 3C 32" each, for readable failures.
std::string hex(const midi::MidiBytes& message);
std::vector<std::string> hex(const std::vector<midi::MidiBytes>& messages);

// The notes of the note-ons among messages that make a sound (velocity > 0
// is not required: every note-on counts), in order.
std::vector<int> noteOnNotes(const std::vector<midi::MidiBytes>& messages);

} // namespace test

#include <QString>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
