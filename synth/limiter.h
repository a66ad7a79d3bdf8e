// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

namespace synth {

// Keeps the synth's output below full scale, both speakers together: down at
// once in the sample that would go over (no look-ahead, no latency), back up
// smoothly, untouched below the ceiling. A frame with a sample that is no
// number or infinite is silenced.
// See docs/architecture.md, "The synth's parts".
class OutputLimiter {
public:
    // The highest sample value let through: -1 dBFS.
    static constexpr float Ceiling = 0.891f;
    // How fast the level goes back up after a peak: the reduction falls to
    // 1/e in this time.
    static constexpr double ReleaseSeconds = 0.15;

    explicit OutputLimiter(double sampleRate);

    // Limits frames of two channels in place; a channel's samples lie step
    // floats apart.
    void process(float* first, float* second, int frames, int step);

    // The level applied to the last frame, 1 when nothing is turned down.
    double gain() const { return gain_; }

private:
    double gain_ = 1.0;
    double recovery_; // the share of the reduction kept from one frame to the next
};

} // namespace synth
