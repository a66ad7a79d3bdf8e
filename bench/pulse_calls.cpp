// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// pulse_calls_bench SECONDS: the two libpulse calls that stay on the
// PulseAudio stream's real-time thread, pa_stream_begin_write and
// pa_stream_write, timed in every write callback beside the render between
// them, while the program's synth holds a 47-note organ chord and a key is
// clicked every 300 ms. It wraps the two calls (this executable exports its
// own, which come before libpulse's), so it is a program of its own.

#include "bench/measure.h"
#include "bench/report.h"

#include "app/outputs.h"
#include "midi/shortmessage.h"
#include "synth/fluidsynthoutput.h"

#include <dlfcn.h>
#include <pulse/stream.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

namespace {

// One write of the callback: its begin_write, the render after it, and its
// write, in nanoseconds. Only the stream's thread writes them, in order.
struct Write {
    std::int64_t begin = 0;
    std::int64_t render = 0;
    std::int64_t write = 0;
};
constexpr std::size_t Kept = 1 << 20;
// The wrapped calls are plain C functions with no object to keep them in.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
std::array<Write, Kept> writes{};
std::atomic<std::size_t> count{0};
thread_local std::int64_t begunAt = 0;
thread_local std::int64_t begunFor = 0;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

template<typename Function>
Function next(const char* name)
{
    // dlsym gives every symbol as void*; a function's has to be cast back.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name)); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}

Summary summaryOf(const std::vector<Write>& all, std::int64_t Write::*part)
{
    std::vector<double> values;
    values.reserve(all.size());
    for (const Write& w : all)
        values.push_back(static_cast<double>(w.*part) / 1e3);
    return summarize(values);
}

double share(std::vector<double> values, double at)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[static_cast<std::size_t>(at * static_cast<double>(values.size() - 1))];
}

} // namespace

} // namespace bench

using BeginWrite = int (*)(pa_stream*, void**, std::size_t*);
using StreamWrite = int (*)(pa_stream*, const void*, std::size_t, pa_free_cb_t, std::int64_t, pa_seek_mode_t);

// The names are libpulse's own, as its header declares them.
extern "C" int pa_stream_begin_write(pa_stream* p, void** data, std::size_t* nbytes)
{
    static const auto real = bench::next<BeginWrite>("pa_stream_begin_write");
    const std::int64_t start = bench::monotonicNanoseconds();
    const int answer = real(p, data, nbytes);
    bench::begunAt = bench::monotonicNanoseconds();
    bench::begunFor = bench::begunAt - start;
    return answer;
}

extern "C" int pa_stream_write(pa_stream* p, const void* data, std::size_t nbytes, pa_free_cb_t free_cb,
                               std::int64_t offset, pa_seek_mode_t seek)
{
    static const auto real = bench::next<StreamWrite>("pa_stream_write");
    const std::int64_t start = bench::monotonicNanoseconds();
    const int answer = real(p, data, nbytes, free_cb, offset, seek);
    const std::int64_t end = bench::monotonicNanoseconds();
    const std::size_t at = bench::count.load(std::memory_order_relaxed);
    if (at < bench::Kept && bench::begunAt != 0) {
        bench::writes[at] = {bench::begunFor, start - bench::begunAt, end - start};
        bench::count.store(at + 1, std::memory_order_release);
    }
    bench::begunAt = 0;
    return answer;
}

int main(int argc, char** argv)
{
    using namespace bench;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    auto options = app::programSynthOptions();
    options.loadInBackground = false;
    auto synth = synth::FluidSynthOutput::create(options);
    if (synth->audioDriverName() != "pulseaudio") {
        reportProblem("the built-in synth plays on no PulseAudio stream here: " + synth->audioDriverName());
        return 1;
    }
    synth->send(midi::makeMessage(0xC0, 19));
    for (int note = 35; note <= 81; ++note)
        synth->send(midi::makeMessage(0x90, static_cast<std::uint8_t>(note), 60));
    sleepMilliseconds(1000);
    const std::size_t from = count.load(std::memory_order_acquire);
    for (int i = 0; i < seconds * 10 / 3; ++i) {
        synth->send(midi::makeMessage(0x91, 84, 90));
        sleepMilliseconds(150);
        synth->send(midi::makeMessage(0x81, 84, 0));
        sleepMilliseconds(150);
    }
    const std::size_t to = count.load(std::memory_order_acquire);
    const std::vector<Write> all(writes.begin() + static_cast<std::ptrdiff_t>(from),
                                 writes.begin() + static_cast<std::ptrdiff_t>(to));
    std::vector<double> calls;
    std::vector<double> whole;
    for (const Write& w : all) {
        calls.push_back(static_cast<double>(w.begin + w.write) / 1e3);
        whole.push_back(static_cast<double>(w.begin + w.render + w.write) / 1e3);
    }
    const Summary begin = summaryOf(all, &Write::begin);
    const Summary write = summaryOf(all, &Write::write);
    const Summary render = summaryOf(all, &Write::render);
    const Summary both = summarize(calls);
    const Summary callback = summarize(whole);
    detail(std::to_string(all.size()) + " writes: begin_write median " + format("%.1f", begin.median) + " us, worst "
           + format("%.1f", begin.worst) + " us; write median " + format("%.1f", write.median) + " us, worst "
           + format("%.1f", write.worst) + " us; render median " + format("%.1f", render.median) + " us, worst "
           + format("%.1f", render.worst) + " us; the three together worst " + format("%.1f", callback.worst) + " us");
    row("PulseAudio stream: begin_write + write in the callback, beside its render (47-note chord)",
        "worst << render's worst", format("%.1f us", both.median) + format(" (p99.9 %.1f us)", share(calls, 0.999)),
        format("%.1f us", both.worst),
        format("render %.1f us median, ", render.median) + format("%.1f us worst", render.worst)
            + format("; all three worst %.1f us", callback.worst),
        format("%.3f", both.worst / render.worst),
        std::to_string(all.size()) + " writes in " + std::to_string(seconds) + " s");
    synth.reset();
    return 0;
}
