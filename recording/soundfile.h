// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct sf_private_tag; // libsndfile's SNDFILE

namespace recording {

// The formats a run is saved in as sound, all 48 kHz stereo: FLAC and WAV in
// 16 bits, Ogg Vorbis at quality 0.6.
enum class AudioFormat { Flac, Wav, OggVorbis };

struct AudioFormatName {
    AudioFormat format;
    std::string_view suffix; // the extension a name is given
    std::string_view description; // as the file dialog lists it
    std::string_view otherSuffix; // another extension it goes by, or empty
};

// In the order the file dialog lists them, the default first.
inline constexpr std::array<AudioFormatName, 3> AudioFormats = {{
    {AudioFormat::Flac, "flac", "FLAC", ""},
    {AudioFormat::Wav, "wav", "WAV", ""},
    {AudioFormat::OggVorbis, "ogg", "Ogg Vorbis", "oga"},
}};

inline constexpr double VorbisQuality = 0.6;

// The format a file name asks for by its extension, in any case; none for a
// name without one of the formats' extensions.
std::optional<AudioFormat> audioFormatOfName(std::string_view path);

// Where a sound is saved for a chosen name, and in which format: the format
// follows the name's extension, and a name without one of the formats'
// extensions gets .flac.
struct AudioFileChoice {
    std::string path;
    AudioFormat format = AudioFormat::Flac;
};
AudioFileChoice audioFileFor(std::string path);

// Where an encoded file goes, as libsndfile's virtual I/O uses it. A call
// that fails answers -1 and keeps what went wrong for problem().
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual std::int64_t size() = 0;
    // whence is SEEK_SET, SEEK_CUR or SEEK_END; answers the new position.
    virtual std::int64_t seek(std::int64_t offset, int whence) = 0;
    // Answers how many bytes were written; fewer than given is a failure.
    virtual std::int64_t write(const void* data, std::int64_t bytes) = 0;
    virtual std::int64_t position() = 0;
    // What went wrong in the first call that failed, or empty.
    virtual std::string problem() const = 0;
};

// A sound file being written into a sink, piece by piece, through
// libsndfile. Every failure says why in problem; the sink then holds no
// whole file.
class SoundFileWriter {
public:
    // Begins the file (its header); null on failure.
    static std::unique_ptr<SoundFileWriter> open(ByteSink& sink, AudioFormat format, int channels, int rate,
                                                 std::string& problem);
    // A writer not closed is closed without a word: it failed or was given up.
    ~SoundFileWriter();
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    // Interleaved samples, -1 to 1, whole frames.
    bool write(std::span<const float> samples, std::string& problem);
    // Writes what the encoder still holds and the header's lengths.
    bool close(std::string& problem);

private:
    SoundFileWriter(ByteSink& sink, sf_private_tag* file, int channels);
    ByteSink& sink_;
    sf_private_tag* file_;
    int channels_;
};

// Encodes interleaved samples (-1 to 1) of the given channels and rate into
// sink in format, a tenth of a second at a time. goOn is asked between
// pieces, with the share written so far, whether to go on. False when it
// stopped (problem empty) or failed (problem says why).
bool writeSoundFile(ByteSink& sink, AudioFormat format, std::span<const float> samples, int channels, int rate,
                    const std::function<bool(double share)>& goOn, std::string& problem);

} // namespace recording
