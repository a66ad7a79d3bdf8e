// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/limiter.h"

#include <algorithm>
#include <cmath>

namespace synth {

OutputLimiter::OutputLimiter(double sampleRate)
    : recovery_(std::exp(-1.0 / (ReleaseSeconds * sampleRate)))
{
}

// The samples are changed in place through references, which the check misses.
// NOLINTNEXTLINE(readability-non-const-parameter)
void OutputLimiter::process(float* first, float* second, int frames, int step)
{
    for (int i = 0; i < frames; ++i) {
        float& a = first[static_cast<std::ptrdiff_t>(i) * step];
        float& b = second[static_cast<std::ptrdiff_t>(i) * step];
        // At full level the reduction is exactly 0 and stays so, so quiet
        // sound is passed on bit for bit.
        gain_ = 1.0 - (1.0 - gain_) * recovery_;
        // A sample that is no number or infinite (a fault upstream) would
        // reach the speakers as full scale, and would poison the gain for
        // good: its frame is silenced, as a silent frame it counts.
        if (!std::isfinite(a) || !std::isfinite(b)) {
            a = 0.0f;
            b = 0.0f;
            continue;
        }
        const double peak = std::max(std::abs(a), std::abs(b));
        if (peak * gain_ > Ceiling)
            gain_ = Ceiling / peak;
        if (gain_ < 1.0) {
            a = static_cast<float>(a * gain_);
            b = static_cast<float>(b * gain_);
        }
    }
}

} // namespace synth
