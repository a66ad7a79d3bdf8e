// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "recording/soundfile.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>

namespace recording {

namespace {

bool sameLetters(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The extension of the last part of a path, without its dot; empty when it
// has none (a leading dot names a hidden file, not an extension).
std::string_view extensionOf(std::string_view path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

int sndfileFormat(AudioFormat format)
{
    switch (format) {
    case AudioFormat::Flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioFormat::Wav:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case AudioFormat::OggVorbis:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    }
    return 0;
}

// libsndfile's virtual I/O onto a ByteSink. A file being written is never
// read back, and a sink cannot be read; a read reads nothing.
ByteSink& sinkOf(void* user)
{
    return *static_cast<ByteSink*>(user);
}

sf_count_t sinkSize(void* user)
{
    return sinkOf(user).size();
}

sf_count_t sinkSeek(sf_count_t offset, int whence, void* user)
{
    return sinkOf(user).seek(offset, whence);
}

sf_count_t sinkRead(void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t sinkWrite(const void* data, sf_count_t bytes, void* user)
{
    return sinkOf(user).write(data, bytes);
}

sf_count_t sinkTell(void* user)
{
    return sinkOf(user).position();
}

// What went wrong: the sink's own reason where a write or seek of it failed
// (a full disk), libsndfile's otherwise.
std::string failure(const ByteSink& sink, SNDFILE* file, const char* what)
{
    const std::string own = sink.problem();
    return own.empty() ? std::string(what) + ": " + sf_strerror(file) : own;
}

} // namespace

std::optional<AudioFormat> audioFormatOfName(std::string_view path)
{
    const std::string_view extension = extensionOf(path);
    for (const auto& name : AudioFormats)
        if (sameLetters(extension, name.suffix)
            || (!name.otherSuffix.empty() && sameLetters(extension, name.otherSuffix)))
            return name.format;
    return std::nullopt;
}

AudioFileChoice audioFileFor(std::string path)
{
    if (const auto format = audioFormatOfName(path))
        return {std::move(path), *format};
    path += '.';
    path += AudioFormats.front().suffix;
    return {std::move(path), AudioFormats.front().format};
}

std::unique_ptr<SoundFileWriter> SoundFileWriter::open(ByteSink& sink, AudioFormat format, int channels, int rate,
                                                       std::string& problem)
{
    SF_VIRTUAL_IO io{sinkSize, sinkSeek, sinkRead, sinkWrite, sinkTell};
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = sndfileFormat(format);
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
    if (!file) {
        problem = failure(sink, nullptr, "the sound file could not be begun");
        return nullptr;
    }
    std::unique_ptr<SoundFileWriter> writer(new SoundFileWriter(sink, file, channels));
    // Past full scale, a sample is held at it instead of wrapping round to
    // the other side; the limiter keeps the synth below it anyway.
    bool ready = sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE) == SF_TRUE;
    if (ready && format == AudioFormat::OggVorbis) {
        double quality = VorbisQuality;
        ready = sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality) == SF_TRUE;
    }
    if (!ready) {
        problem = failure(sink, file, "the sound file could not be set up");
        return nullptr;
    }
    return writer;
}

SoundFileWriter::SoundFileWriter(ByteSink& sink, SNDFILE* file, int channels)
    : sink_(sink)
    , file_(file)
    , channels_(channels)
{
}

SoundFileWriter::~SoundFileWriter()
{
    // Closed by close(), or given up after a failure that has been told:
    // what closing it now could say adds nothing, so it is not kept.
    if (file_) [[maybe_unused]]
        const int closed = sf_close(file_);
}

bool SoundFileWriter::write(std::span<const float> samples, std::string& problem)
{
    const auto frames = static_cast<sf_count_t>(samples.size()) / channels_;
    if (sf_writef_float(file_, samples.data(), frames) != frames || !sink_.problem().empty()) {
        problem = failure(sink_, file_, "the sound could not be written");
        return false;
    }
    return true;
}

bool SoundFileWriter::close(std::string& problem)
{
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != SF_ERR_NO_ERROR) {
        const std::string own = sink_.problem();
        problem = own.empty() ? std::string("the sound file could not be finished: ") + sf_error_number(closed) : own;
        return false;
    }
    // The encoders may drop a failed write of their own and go on.
    if (!sink_.problem().empty()) {
        problem = sink_.problem();
        return false;
    }
    return true;
}

bool writeSoundFile(ByteSink& sink, AudioFormat format, std::span<const float> samples, int channels, int rate,
                    const std::function<bool(double share)>& goOn, std::string& problem)
{
    const auto writer = SoundFileWriter::open(sink, format, channels, rate, problem);
    if (!writer)
        return false;
    const std::size_t piece = static_cast<std::size_t>(rate / 10) * static_cast<std::size_t>(channels);
    for (std::size_t done = 0; done < samples.size(); done += piece) {
        if (goOn && !goOn(static_cast<double>(done) / static_cast<double>(samples.size())))
            return false;
        if (!writer->write(samples.subspan(done, std::min(piece, samples.size() - done)), problem))
            return false;
    }
    return writer->close(problem);
}

} // namespace recording
