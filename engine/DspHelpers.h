#pragma once

#include <cmath>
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

/** Writes 0 over every NaN or infinite sample. Returns true when there was
    one, so the caller can reset the state that produced it and let audio
    resume with the next finite input. */
inline bool zeroNonFinite (float* samples, int numSamples) noexcept
{
    auto found = false;

    for (int i = 0; i < numSamples; ++i)
    {
        if (! std::isfinite (samples[i]))
        {
            samples[i] = 0.0f;
            found = true;
        }
    }

    return found;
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

} // namespace vantor
