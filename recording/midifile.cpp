// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midifile.h"

#include <smf.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace recording {

namespace {

constexpr std::uint8_t NoteOff = 0x80;
constexpr std::uint8_t NoteOn = 0x90;

bool startsNote(const midi::MidiBytes& m)
{
    return (m.status() & 0xF0) == NoteOn && m.data2() > 0;
}

bool endsNote(const midi::MidiBytes& m)
{
    const int kind = m.status() & 0xF0;
    return kind == NoteOff || (kind == NoteOn && m.data2() == 0);
}

midi::MidiBytes noteOff(std::uint8_t channelStatus, std::uint8_t note, std::uint8_t velocity = 0)
{
    return midi::makeMessage(static_cast<std::uint8_t>(NoteOff | (channelStatus & 0x0F)), note, velocity);
}

struct SmfDeleter {
    void operator()(smf_t* smf) const { smf_delete(smf); }
};

// A file of our own in the temporary folder, gone again with this object:
// libsmf writes only to a path, and the program writes the file the user
// chose itself, so that a failed save leaves nothing there.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string& problem)
    {
        std::error_code error;
        const auto folder = std::filesystem::temp_directory_path(error);
        if (error) {
            problem = "there is no temporary folder to write the MIDI file in: " + error.message();
            return;
        }
        path_ = (folder / "zandrel-run-XXXXXX").string();
        fd_ = mkstemp(path_.data());
        if (fd_ < 0)
            problem = "cannot make a temporary file in " + folder.string() + ": " + std::strerror(errno);
    }
    ~TemporaryFile()
    {
        if (fd_ >= 0) {
            close(fd_);
            unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    std::optional<std::vector<std::uint8_t>> read(std::string& problem) const
    {
        std::vector<std::uint8_t> bytes;
        std::array<std::uint8_t, 4096> piece{};
        if (lseek(fd_, 0, SEEK_SET) < 0) {
            problem = "cannot read back " + path_ + ": " + std::strerror(errno);
            return std::nullopt;
        }
        while (true) {
            const ssize_t got = ::read(fd_, piece.data(), piece.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                problem = "cannot read back " + path_ + ": " + std::strerror(errno);
                return std::nullopt;
            }
            if (got == 0)
                return bytes;
            bytes.insert(bytes.end(), piece.begin(), piece.begin() + got);
        }
    }

private:
    std::string path_;
    int fd_ = -1;
};

// libsmf tells why it failed only in its log; while it works for us, its
// lines go into the problem the user is shown instead of onto standard error.
class LibraryLog {
public:
    LibraryLog()
        : handler_(
            g_log_set_handler("libsmf", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), &LibraryLog::take, &lines_))
    {
    }
    ~LibraryLog() { g_log_remove_handler("libsmf", handler_); }
    LibraryLog(const LibraryLog&) = delete;
    LibraryLog& operator=(const LibraryLog&) = delete;

    std::string said() const { return lines_.empty() ? std::string() : ": " + lines_; }

private:
    static void take(const gchar*, GLogLevelFlags level, const gchar* message, gpointer lines)
    {
        // Its debugging lines say nothing about a failure.
        if (level & G_LOG_LEVEL_DEBUG)
            return;
        auto& text = *static_cast<std::string*>(lines);
        text += (text.empty() ? "" : "; ") + std::string(message);
    }

    std::string lines_;
    guint handler_;
};

bool addEvent(smf_track_t* track, smf_event_t* event, std::int64_t tick)
{
    if (!event)
        return false;
    smf_track_add_event_pulses(track, event, static_cast<int>(tick));
    return true;
}

} // namespace

std::vector<TimedMessage> fileEvents(const Take& take)
{
    std::vector<TimedMessage> sent = take.sent;
    std::stable_sort(sent.begin(), sent.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });

    std::array<bool, 128> sounding{};
    std::vector<TimedMessage> events;
    events.reserve(sent.size() + sounding.size());
    for (const auto& [tick, message] : sent) {
        const std::uint8_t note = message.data1() & 0x7F;
        if (startsNote(message)) {
            if (sounding[note])
                events.push_back({tick, noteOff(message.status(), note)});
            sounding[note] = true;
            events.push_back({tick, message});
        } else if (endsNote(message)) {
            if (!sounding[note])
                continue;
            sounding[note] = false;
            const bool isOff = (message.status() & 0xF0) == NoteOff;
            events.push_back({tick, noteOff(message.status(), note, isOff ? message.data2() : 0)});
        } else {
            events.push_back({tick, message});
        }
    }
    const std::int64_t end = std::max(take.endTick, events.empty() ? 0 : events.back().tick);
    for (std::size_t note = 0; note < sounding.size(); ++note)
        if (sounding[note])
            events.push_back({end, noteOff(0, static_cast<std::uint8_t>(note))});
    return events;
}

std::optional<std::vector<std::uint8_t>> midiFileBytes(const Take& take, std::string& problem)
{
    const LibraryLog log;
    const std::unique_ptr<smf_t, SmfDeleter> smf(smf_new());
    if (!smf || smf_set_format(smf.get(), 0) != 0 || smf_set_ppqn(smf.get(), TicksPerQuarterNote) != 0) {
        problem = "the MIDI file library could not begin a file";
        return std::nullopt;
    }
    smf_track_t* track = smf_track_new();
    if (!track) {
        problem = "the MIDI file library could not begin a track";
        return std::nullopt;
    }
    smf_add_track(smf.get(), track);

    std::array<std::uint8_t, 6> tempo = {0xFF,
                                         0x51,
                                         0x03,
                                         static_cast<std::uint8_t>(MicrosecondsPerQuarterNote >> 16),
                                         static_cast<std::uint8_t>(MicrosecondsPerQuarterNote >> 8 & 0xFF),
                                         static_cast<std::uint8_t>(MicrosecondsPerQuarterNote & 0xFF)};
    bool added = addEvent(track, smf_event_new_textual(0x03, TrackName), 0)
        && addEvent(track, smf_event_new_from_pointer(tempo.data(), static_cast<int>(tempo.size())), 0);
    const auto events = fileEvents(take);
    for (const auto& [tick, message] : events) {
        if (!added)
            break;
        added = addEvent(track,
                         smf_event_new_from_bytes(message.bytes[0], message.size > 1 ? message.bytes[1] : -1,
                                                  message.size > 2 ? message.bytes[2] : -1),
                         tick);
    }
    const std::int64_t end = std::max(take.endTick, events.empty() ? 0 : events.back().tick);
    if (!added || smf_track_add_eot_pulses(track, static_cast<int>(end)) != 0) {
        problem = "the MIDI file library did not take the run's events" + log.said();
        return std::nullopt;
    }

    const TemporaryFile file(problem);
    if (!file.open())
        return std::nullopt;
    if (smf_save(smf.get(), file.path().c_str()) != 0) {
        problem = "the MIDI file library could not write its copy in " + file.path() + log.said();
        return std::nullopt;
    }
    return file.read(problem);
}

} // namespace recording
