// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/floatmode.h"

#if defined(__x86_64__) || defined(__i386__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#elif defined(__aarch64__)
#include <cstdint>
#endif

namespace synth {

void flushDenormalsToZero() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    // MXCSR's flush-to-zero and denormals-are-zero bits.
    constexpr unsigned FlushToZero = 0x8000;
    constexpr unsigned DenormalsAreZero = 0x0040;
    _mm_setcsr(_mm_getcsr() | FlushToZero | DenormalsAreZero);
#elif defined(__aarch64__)
    // FPCR's FZ bit does both on AArch64.
    constexpr std::uint64_t FlushToZero = std::uint64_t{1} << 24;
    std::uint64_t control = 0;
    asm volatile("mrs %0, fpcr" : "=r"(control));
    asm volatile("msr fpcr, %0" : : "r"(control | FlushToZero));
#endif
}

} // namespace synth
