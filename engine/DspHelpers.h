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

} // namespace vantor
