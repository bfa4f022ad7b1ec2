#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Small numeric pieces shared by every module and by the analysis.
namespace vantor
{

/** Linear factor for a level in dB: 10^(dB / 20). Levels at or below floorDb
    give exactly 0, so a gain stage can be switched fully off. */
inline float decibelsToGain (float db, float floorDb = -std::numeric_limits<float>::infinity()) noexcept
{
    return db <= floorDb ? 0.0f : std::pow (10.0f, 0.05f * db);
}

/** Level in dB of a linear amplitude, never below floorDb (amplitudes at or below 0 give floorDb). */
inline float gainToDecibels (float gain, float floorDb = -100.0f) noexcept
{
    return gain > 0.0f ? std::fmax (20.0f * std::log10 (gain), floorDb) : floorDb;
}

/** value when it is finite, otherwise fallback. */
inline float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

/** True when any of the samples is NaN or infinite (all exponent bits set). A plain scan
    without a branch per sample, so that it vectorises. */
inline bool anyNonFinite (const float* samples, int numSamples) noexcept
{
    std::uint32_t found = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, samples + i, sizeof (bits));
        found |= static_cast<std::uint32_t> ((bits & 0x7f800000u) == 0x7f800000u);
    }

    return found != 0;
}

/** Writes 0 over every NaN or infinite sample. Returns true when there was
    one, so the caller can reset the state that produced it and let audio
    resume with the next finite input. Blocks that are all finite (nearly
    all of them) are only scanned. */
inline bool zeroNonFinite (float* samples, int numSamples) noexcept
{
    if (! anyNonFinite (samples, numSamples))
        return false;

    for (int i = 0; i < numSamples; ++i)
        if (! std::isfinite (samples[i]))
            samples[i] = 0.0f;

    return true;
}

/** One second-order section with a0 divided out:
    y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]. Default: unity. */
template <typename Sample>
struct BasicBiquadCoefficients
{
    Sample b0 = 1;
    Sample b1 = 0;
    Sample b2 = 0;
    Sample a1 = 0;
    Sample a2 = 0;
};

using BiquadCoefficients = BasicBiquadCoefficients<float>;

/** Peaking (bell) filter of the RBJ Audio EQ Cookbook: gainDb at centreHz, width q, in the
    precision of Sample (the modules filter in float, the assistant's equalizer model works in
    double). The caller keeps centreHz below Nyquist. Every term is divided by a0 rather than
    multiplied by its reciprocal, so at 0 dB the numerator equals the denominator bit for bit and
    a transposed direct form II section passes audio through unchanged. */
template <typename Sample>
BasicBiquadCoefficients<Sample> makePeakingBell (Sample sampleRate, Sample centreHz, Sample q, Sample gainDb) noexcept
{
    constexpr auto twoPi = static_cast<Sample> (6.28318530717958647692L);

    const auto a = std::pow (static_cast<Sample> (10), gainDb / static_cast<Sample> (40)); // amplitude square root: 10^(dB / 40)
    const auto w = centreHz * twoPi / sampleRate;
    const auto alpha = std::sin (w) / (static_cast<Sample> (2) * q);
    const auto c = static_cast<Sample> (-2) * std::cos (w);
    const auto a0 = static_cast<Sample> (1) + alpha / a;

    return { (static_cast<Sample> (1) + alpha * a) / a0, c / a0, (static_cast<Sample> (1) - alpha * a) / a0, c / a0, (static_cast<Sample> (1) - alpha / a) / a0 };
}

/** Base-2 logarithm of a positive normal float, as accurate as std::log2 in float (within 1e-7
    plus the rounding of the result), with no library call and no branch, so that a loop of
    them vectorises. x is split into 2^e * m with m in [sqrt(1/2), sqrt(2)); log2 (m) =
    2 / ln 2 * atanh ((m - 1) / (m + 1)) from its odd series, whose first omitted term is below
    1e-9 there. Zero, negative, subnormal and non-finite inputs give finite nonsense: callers
    select those lanes away. */
inline float fastLog2 (float x) noexcept
{
    constexpr std::int32_t sqrtHalfBits = 0x3f3504f3; // bit pattern of sqrt(1/2)
    constexpr float c1 = 2.88539008177792681f; // 2 / ln 2
    constexpr float c3 = c1 / 3.0f;
    constexpr float c5 = c1 / 5.0f;
    constexpr float c7 = c1 / 7.0f;
    constexpr float c9 = c1 / 9.0f;

    std::int32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    const auto exponent = (bits - sqrtHalfBits) >> 23;
    const auto mantissaBits = bits - exponent * (1 << 23);
    float m;
    std::memcpy (&m, &mantissaBits, sizeof (m));

    const auto t = (m - 1.0f) / (m + 1.0f);
    const auto t2 = t * t;
    return (float) exponent + t * (c1 + t2 * (c3 + t2 * (c5 + t2 * (c7 + t2 * c9))));
}

/** 2^y for y in [-126, 126], within about 2e-7 relative, with no library call and no branch.
    y is split into an integer n (rounded to nearest) and f in [-1/2, 1/2]; 2^f comes from the
    Taylor series of e^(f ln 2) to the seventh power (first omitted term below 6e-9) and 2^n is
    added to its exponent. */
inline float fastExp2 (float y) noexcept
{
    constexpr float roundingShift = 12582912.0f; // 1.5 * 2^23: adding it rounds to an integer
    constexpr float k1 = 0.693147180559945309f; // ln 2
    constexpr float k2 = k1 * k1 / 2.0f;
    constexpr float k3 = k2 * k1 / 3.0f;
    constexpr float k4 = k3 * k1 / 4.0f;
    constexpr float k5 = k4 * k1 / 5.0f;
    constexpr float k6 = k5 * k1 / 6.0f;
    constexpr float k7 = k6 * k1 / 7.0f;

    const auto rounded = (y + roundingShift) - roundingShift;
    const auto f = y - rounded;
    const auto p = 1.0f + f * (k1 + f * (k2 + f * (k3 + f * (k4 + f * (k5 + f * (k6 + f * k7))))));

    std::int32_t bits;
    std::memcpy (&bits, &p, sizeof (bits));
    bits += (std::int32_t) rounded * (1 << 23);
    float result;
    std::memcpy (&result, &bits, sizeof (result));
    return result;
}

} // namespace vantor
