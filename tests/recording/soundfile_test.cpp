// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "recording/soundfile.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using recording::AudioFormat;

// Checks which path and format a chosen file name leads to, and that sound encoded as FLAC, WAV or
// Ogg Vorbis survives the trip. The writer tests share one chain: testSound makes interleaved
// floats, writeSoundFile encodes them into a MemorySink, and the sink's bytes are then decoded by
// readBack or, for the Vorbis bitrate, read by hand. A failed write and a stop asked for by the
// callback both make writeSoundFile return false; the tests tell them apart by the problem string,
// which holds the sink's message after a failure and stays empty after a stop.
struct NameCase {
    const char* chosen;
    const char* saved;
    AudioFormat format;
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of NameCase;
// failures then name the chosen path instead of dumping the struct's bytes.
void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.chosen;
}

class FormatOfName : public ::testing::TestWithParam<NameCase> {};

TEST_P(FormatOfName, FollowsTheExtensionAndANameWithoutOneGetsFlac)
{
    const auto choice = recording::audioFileFor(GetParam().chosen);
    EXPECT_EQ(choice.path, GetParam().saved);
    EXPECT_EQ(choice.format, GetParam().format);
    // The saved path, read again on its own, must give the same format, so an appended suffix has
    // to be one that audioFormatOfName knows.
    EXPECT_EQ(recording::audioFormatOfName(choice.path), GetParam().format);
}

// Only a known suffix after the last dot of the file name counts, in either case. A dot in a
// directory is no extension, an unknown one is kept and added to (run.mp3 becomes run.mp3.flac),
// and a name that is nothing but ".wav" is a hidden file without an extension, while ".take.ogg"
// has one.
INSTANTIATE_TEST_SUITE_P(Names, FormatOfName,
                         ::testing::Values(NameCase{"/home/a/run.flac", "/home/a/run.flac", AudioFormat::Flac},
                                           NameCase{"/home/a/run.wav", "/home/a/run.wav", AudioFormat::Wav},
                                           NameCase{"/home/a/run.ogg", "/home/a/run.ogg", AudioFormat::OggVorbis},
                                           NameCase{"/home/a/run.oga", "/home/a/run.oga", AudioFormat::OggVorbis},
                                           NameCase{"/home/a/RUN.WAV", "/home/a/RUN.WAV", AudioFormat::Wav},
                                           NameCase{"/home/a/Run.Flac", "/home/a/Run.Flac", AudioFormat::Flac},
                                           NameCase{"/home/a/run", "/home/a/run.flac", AudioFormat::Flac},
                                           NameCase{"/home/a.wav/run", "/home/a.wav/run.flac", AudioFormat::Flac},
                                           NameCase{"/home/a/run.mp3", "/home/a/run.mp3.flac", AudioFormat::Flac},
                                           NameCase{"/home/a/run.", "/home/a/run..flac", AudioFormat::Flac},
                                           NameCase{"/home/a/.wav", "/home/a/.wav.flac", AudioFormat::Flac},
                                           NameCase{"/home/a/.take.ogg", "/home/a/.take.ogg", AudioFormat::OggVorbis},
                                           NameCase{"run.wav.ogg", "run.wav.ogg", AudioFormat::OggVorbis}));

// A file in memory, as libsndfile's virtual I/O writes and reads it; it can
// be made to fail every write past a size, as a full disk does.
class MemorySink : public recording::ByteSink {
public:
    explicit MemorySink(std::optional<std::int64_t> room = std::nullopt)
        : room_(room)
    {
    }
    std::int64_t size() override { return static_cast<std::int64_t>(bytes.size()); }
    std::int64_t seek(std::int64_t offset, int whence) override
    {
        const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? at_ : size();
        // A seek before the start is refused and leaves the position as it was; one past the end
        // is allowed, and the file grows only at the next write.
        if (base + offset < 0)
            return -1;
        at_ = base + offset;
        return at_;
    }
    std::int64_t write(const void* data, std::int64_t count) override
    {
        std::int64_t n = count;
        // The limit is on the position reached, not on the bytes written in total, so going back
        // to rewrite a header within the room still works. With room 20, position 16 and 10 bytes
        // to write, 4 are stored and 4 returned; the next write there stores nothing and returns
        // 0.
        if (room_ && at_ + n > *room_) {
            // The position may already lie past the room after a seek, which would make the
            // difference negative.
            n = std::max<std::int64_t>(0, *room_ - at_);
            if (problem_.empty())
                problem_ = "No space left on device";
        }
        // Leaves before the resize, so that a write that stores nothing cannot lengthen the file
        // after a seek past its end.
        if (n == 0)
            return 0;
        // Overwriting inside the file keeps its length; a gap left by a seek past the end is
        // filled with zeros.
        if (at_ + n > size())
            bytes.resize(static_cast<std::size_t>(at_ + n));
        std::memcpy(bytes.data() + at_, data, static_cast<std::size_t>(n));
        at_ += n;
        return n;
    }
    std::int64_t position() override { return at_; }
    std::string problem() const override { return problem_; }

    std::vector<unsigned char> bytes;

private:
    std::optional<std::int64_t> room_;
    std::int64_t at_ = 0;
    std::string problem_;
};

// A file in memory read back by libsndfile.
struct ReadBack {
    // Zeroed because libsndfile wants the format field to be 0 when it opens a file for reading;
    // it fills in the rest.
    SF_INFO info{};
    std::vector<float> samples;
};

// Decodes a whole file to interleaved floats. It returns a value, so GoogleTest's ASSERT macros
// cannot be used here: a file that won't open is recorded as a failure and gives nullopt, which
// the caller has to check.
std::optional<ReadBack> readBack(const std::vector<unsigned char>& bytes)
{
    // The callbacks below are plain function pointers and can capture nothing, so the bytes and
    // the position reach them through libsndfile's user pointer. This object must outlive the open
    // file.
    struct Reader {
        const std::vector<unsigned char>& bytes;
        sf_count_t at = 0;
    } reader{bytes};
    SF_VIRTUAL_IO io{
        [](void* r) { return static_cast<sf_count_t>(static_cast<Reader*>(r)->bytes.size()); },
        [](sf_count_t offset, int whence, void* r) {
            auto& reader = *static_cast<Reader*>(r);
            const auto size = static_cast<sf_count_t>(reader.bytes.size());
            reader.at = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? reader.at : size) + offset;
            return reader.at;
        },
        [](void* data, sf_count_t count, void* r) {
            auto& reader = *static_cast<Reader*>(r);
            const auto size = static_cast<sf_count_t>(reader.bytes.size());
            // Near the end fewer bytes than asked for are handed out, and none at or past it; the
            // short count is how libsndfile learns of the end.
            const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - reader.at));
            std::memcpy(data, reader.bytes.data() + reader.at, static_cast<std::size_t>(n));
            reader.at += n;
            return n;
        },
        [](const void*, sf_count_t, void*) { return sf_count_t{0}; },
        [](void* r) { return static_cast<Reader*>(r)->at; },
    };
    ReadBack out;
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &out.info, &reader);
    if (!file) {
        // There is no handle to ask after a failed open; a null one gives the error of that open.
        ADD_FAILURE() << "libsndfile cannot read it: " << sf_strerror(nullptr);
        return std::nullopt;
    }
    out.samples.resize(static_cast<std::size_t>(out.info.frames * out.info.channels));
    // Counts in frames, not samples: the buffer holds frames times channels floats.
    const sf_count_t read = sf_readf_float(file, out.samples.data(), out.info.frames);
    EXPECT_EQ(read, out.info.frames);
    EXPECT_EQ(sf_close(file), 0);
    return out;
}

constexpr int Rate = 48000;
constexpr int Channels = 2;

// 1.5 s of a chord on the left and another on the right, near full scale.
std::vector<float> testSound(int frames = Rate * 3 / 2)
{
    std::vector<float> samples(static_cast<std::size_t>(frames * Channels));
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / Rate;
        // The two sides have different pitches, so exchanged channels would show up as a large
        // error. Each sum stays within 1.5, and 0.55 * 1.5 = 0.825 keeps the samples clear of
        // clipping.
        const double left = std::sin(2 * std::numbers::pi * 220 * t) + 0.5 * std::sin(2 * std::numbers::pi * 330 * t);
        const double right = std::sin(2 * std::numbers::pi * 277 * t) + 0.5 * std::sin(2 * std::numbers::pi * 415 * t);
        samples[static_cast<std::size_t>(i) * 2] = static_cast<float>(0.55 * left);
        samples[static_cast<std::size_t>(i) * 2 + 1] = static_cast<float>(0.55 * right);
    }
    return samples;
}

struct WriterCase {
    AudioFormat format;
    int sndfileFormat;
    // How far a sample read back may lie from the one written.
    double sampleTolerance;
};

void PrintTo(const WriterCase& c, std::ostream* out)
{
    *out << static_cast<int>(c.format);
}

class Writer : public ::testing::TestWithParam<WriterCase> {};

TEST_P(Writer, WritesAFileThatLibsndfileReadsBackAsWritten)
{
    const WriterCase& c = GetParam();
    const std::vector<float> sound = testSound();
    MemorySink sink;
    std::string problem;
    std::vector<double> shares;
    ASSERT_TRUE(recording::writeSoundFile(
        sink, c.format, sound, Channels, Rate,
        [&](double share) {
            shares.push_back(share);
            return true;
        },
        problem))
        << problem;
    EXPECT_EQ(problem, "");
    EXPECT_GE(shares.size(), 10u) << "asked between pieces";
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));

    const auto file = readBack(sink.bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->info.format, c.sndfileFormat);
    EXPECT_EQ(file->info.samplerate, Rate);
    EXPECT_EQ(file->info.channels, Channels);
    // Has to stop the test when it fails, since the loop below indexes the samples read back by
    // the length of the sound.
    ASSERT_EQ(file->info.frames, static_cast<sf_count_t>(sound.size() / Channels));
    double worst = 0;
    double signal = 0, error = 0;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        const double d = file->samples[i] - sound[i];
        worst = std::max(worst, std::abs(d));
        signal += static_cast<double>(sound[i]) * sound[i];
        error += d * d;
    }
    // The floor of 1e-30 keeps the ratio finite when every sample comes back exactly.
    std::printf("%zu bytes, largest difference %.3g, signal to error %.1f dB\n", sink.bytes.size(), worst,
                10 * std::log10(signal / std::max(error, 1e-30)));
    EXPECT_LE(worst, c.sampleTolerance);
    // The tolerance bounds the worst sample, this the error as a whole: 20 dB means at most a
    // hundredth of the signal's energy. A steady error of 0.09 would pass Vorbis's 0.1 above, but
    // against this sound's level of about 0.43 it is only some 14 dB down and fails here.
    EXPECT_GT(10 * std::log10(signal / std::max(error, 1e-30)), 20.0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Writer,
    ::testing::Values(WriterCase{AudioFormat::Flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.0 / 32768},
                      WriterCase{AudioFormat::Wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0 / 32768},
                      WriterCase{AudioFormat::OggVorbis, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.1}),
    [](const auto& info) {
        // GoogleTest allows no space in a test name, hence the special case. The name is looked up
        // by the case's index, so the cases above must stand in the order of AudioFormats.
        return std::string(recording::AudioFormats[static_cast<std::size_t>(info.index)].description == "Ogg Vorbis"
                               ? "OggVorbis"
                               : recording::AudioFormats[static_cast<std::size_t>(info.index)].description);
    });

// The nominal bitrate libvorbis gives a stereo 48 kHz stream of a quality.
long vorbisNominalBitrate(float quality)
{
    vorbis_info info;
    vorbis_info_init(&info);
    EXPECT_EQ(vorbis_encode_init_vbr(&info, Channels, Rate, quality), 0);
    // Read before the clear, which wipes the struct.
    const long bitrate = info.bitrate_nominal;
    vorbis_info_clear(&info);
    return bitrate;
}

// The parameterised tests run under Formats/Writer, so this plain Writer suite does not clash with
// their fixture.
TEST(Writer, OggVorbisIsEncodedAtQualitySixTenths)
{
    MemorySink sink;
    std::string problem;
    ASSERT_TRUE(recording::writeSoundFile(sink, AudioFormat::OggVorbis, testSound(), Channels, Rate, nullptr, problem))
        << problem;
    // The identification header opens the first page: "\x01vorbis", then the
    // version, channels, rate and the maximum, nominal and minimum bitrates.
    const std::vector<unsigned char>& b = sink.bytes;
    ASSERT_GT(b.size(), 64u);
    ASSERT_EQ(std::string(b.begin(), b.begin() + 4), "OggS");
    // An Ogg page header is 27 bytes and a segment table whose length is in byte 26. With one
    // segment the packet starts at 28, its type byte first and "vorbis" at 29 to 34.
    const std::size_t header = 27 + b[26];
    ASSERT_EQ(std::string(b.begin() + static_cast<std::ptrdiff_t>(header + 1),
                          b.begin() + static_cast<std::ptrdiff_t>(header + 7)),
              "vorbis");
    // Little-endian; the top byte is widened to unsigned first, as shifting 128 or more by 24
    // would overflow an int.
    const auto word = [&](std::size_t at) {
        return static_cast<std::int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16
                                         | static_cast<std::uint32_t>(b[at + 3]) << 24);
    };
    // 20 bytes into the packet: type 1, "vorbis" 6, version 4, channels 1, rate 4, maximum bitrate
    // 4.
    const long nominal = word(header + 20);
    std::printf("nominal bitrate %ld\n", nominal);
    EXPECT_EQ(nominal, vorbisNominalBitrate(0.6f));
    // Without a difference between neighbouring qualities the check above would prove nothing.
    EXPECT_NE(vorbisNominalBitrate(0.6f), vorbisNominalBitrate(0.5f)) << "the bitrate tells the quality";
}

struct FailureCase {
    AudioFormat format;
    // Must be smaller than the finished file, or no write fails. The WAV sound alone takes 72000 *
    // 2 * 2 = 288000 bytes, so 100'000 runs out in the middle of it; 20 bytes end inside FLAC's
    // opening metadata.
    std::int64_t room;
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << recording::AudioFormats[static_cast<std::size_t>(c.format)].description << " with room for " << c.room
         << " bytes";
}

class FullDisk : public ::testing::TestWithParam<FailureCase> {};

// Writes that fail part way, as on a full disk: the writer says why, in the
// sink's own words, whether the failure comes with the header, the sound or
// the lengths written at the close.
TEST_P(FullDisk, AFailedWriteIsToldInTheSinksWords)
{
    MemorySink sink(GetParam().room);
    std::string problem;
    EXPECT_FALSE(recording::writeSoundFile(sink, GetParam().format, testSound(), Channels, Rate, nullptr, problem));
    EXPECT_EQ(problem, "No space left on device");
}

INSTANTIATE_TEST_SUITE_P(Formats, FullDisk,
                         ::testing::Values(FailureCase{AudioFormat::Flac, 0}, FailureCase{AudioFormat::Flac, 20},
                                           FailureCase{AudioFormat::Flac, 30'000}, FailureCase{AudioFormat::Wav, 0},
                                           FailureCase{AudioFormat::Wav, 100'000},
                                           FailureCase{AudioFormat::OggVorbis, 0},
                                           FailureCase{AudioFormat::OggVorbis, 10'000}),
                         [](const auto& info) {
                             // Looked up by the enum's value, which must therefore be the format's
                             // place in AudioFormats. The room is part of the name because formats
                             // repeat and test names must be unique.
                             const auto& name = recording::AudioFormats[static_cast<std::size_t>(info.param.format)];
                             return std::string(name.suffix) + "WithRoomFor" + std::to_string(info.param.room);
                         });

TEST(Writer, StopsWhenToldAndSaysNothingWentWrong)
{
    for (const auto& name : recording::AudioFormats) {
        MemorySink sink;
        std::string problem;
        int asked = 0;
        // The callback agrees twice and refuses the third time; a count of exactly 3 shows that it
        // is not asked again after refusing.
        EXPECT_FALSE(recording::writeSoundFile(
            sink, name.format, testSound(), Channels, Rate, [&](double) { return ++asked < 3; }, problem));
        EXPECT_EQ(asked, 3) << name.description;
        EXPECT_EQ(problem, "") << name.description;
    }
}

} // namespace
