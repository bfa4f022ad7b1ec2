#pragma once

#include "engine/TruePeakOversampler.h"

#include <array>

namespace vantor
{

/** What the shared 4x interpolator (TruePeakOversampler) alone reads wrongly close to the band
    edge, for the maximizer's true-peak stage; one channel.

    - The tails of the band-limited interpolation. The interpolator's kernel is exact to 1e-4 up
      to 45 % of the sample rate, but it spans only 200 samples, and what lies in the last few per
      cent below half the rate (a limiter's downsampling filter leaves plenty there) changes so
      slowly that it peaks between samples by up to about 1 dB more than those 200 samples show.
      The detector adds to the interpolator's points between samples what a Kaiser-windowed sinc
      of twice tailSamples gives beyond them. That difference has no content but close to half the
      rate, so it is worked out on the signal shifted down to 0 Hz (every other sample negated),
      low-passed and kept at every decimation-th sample, filtered there and interpolated back: a
      small part of the cost of the long kernel itself.
    - The reading of a BS.1770 meter. Meters interpolate 4x with a short filter (ITU-R BS.1770
      Annex 2 describes one; a 49-tap Hann-windowed sinc is the usual form, and the one built
      here), 2x from 96 kHz and not at all from 192 kHz. Such a filter lets through part of the
      image above the band edge, so on dense material near the band edge it reads up to a few dB
      above the band-limited peak, and delivery is checked with it.

    Both need input from after the point they are about: they lag the input by delaySamples. */
class BandEdgePeakDetector
{
public:
    static constexpr int factor = 4; // the interpolator's points per sample
    static constexpr int tailSamples = 512; // the long kernel's half-length
    static constexpr int decimation = 8;
    static constexpr int filterReach = 24; // half-length of the low-pass taken down and back up

    /** How far the points it completes lie before the input just fed. */
    static constexpr int delaySamples = tailSamples + 2 * filterReach;

    /** The input it needs before a point to complete it as if it had run all along. */
    static constexpr int historySamples = tailSamples + 3 * filterReach + decimation;

    /** Inputs taken per pass; longer calls are split. */
    static constexpr int maxBlockSize = 256;

    /** Takes the kernel of the interpolator whose points it completes; its filters use the widest
        of the paths up to widest that the CPU has (avxFma: AVX2 and FMA). */
    explicit BandEdgePeakDetector (const TruePeakOversampler& interpolator, TruePeakOversampler::Path widest = TruePeakOversampler::Path::avx512);

    /** Sets up the meter's filter for a rate. */
    void prepare (double sampleRate) noexcept;

    /** As if only silence had been fed. */
    void reset() noexcept;

    /** Feeds numSamples samples of input. points holds the interpolator's factor * numSamples
        outputs at unit gain, with phase 0 of each the sample itself, for the input delayed so that
        points[factor * i] is the input delaySamples before input i; its points between samples get
        the tails added. meterPeaks[i] is set to the meter's largest absolute reading between the
        sample before points[factor * i] and that sample (the samples themselves left out). */
    void process (const float* input, float* points, float* meterPeaks, int numSamples) noexcept;

    /** The meter's interpolation factor at the prepared rate: 4, 2 or 1 (samples only). */
    int getMeterFactor() const noexcept { return meterFactor; }

private:
    static constexpr int numPhases = factor - 1; // the points between samples
    static constexpr int lowPassTaps = 2 * filterReach + 1;
    static constexpr int decimatedTaps = 2 * tailSamples / decimation + 1;
    static constexpr int interpolationTaps = 2 * filterReach / decimation;
    static constexpr int maxNewDecimated = maxBlockSize / decimation + 1;
    static constexpr int maxPairs = 12; // the meter's pairs of taps around a point, at most
    static constexpr int meterHistory = delaySamples + maxPairs + 1;

    static constexpr int lowRateBlock = 32; // the new low-rate values of a block, at most, in whole registers
    static_assert (maxBlockSize / decimation <= lowRateBlock && lowRateBlock == 32, "a block's low-rate values in one pass");

    using Path = TruePeakOversampler::Path;
    void processBlockAvx2 (const float* input, float* points, float* meterPeaks, int numSamples) noexcept;
    void processBlockAvx512 (const float* input, float* points, float* meterPeaks, int numSamples) noexcept;

    // The work of a block, inlined into each of the functions above so that it is compiled for
    // its instructions.
    template <Path path>
    __attribute__ ((always_inline)) void processBlockOn (const float* input, float* points, float* meterPeaks, int numSamples) noexcept;
    template <Path path>
    __attribute__ ((always_inline)) void addTails (float* points, int numSamples) noexcept;
    template <Path path>
    __attribute__ ((always_inline)) void lowRateFilters (std::array<std::array<float, lowRateBlock>, factor - 1>& sums) const noexcept;
    template <Path path>
    __attribute__ ((always_inline)) void readMeter (float* meterPeaks, int numSamples) noexcept;

    // The anti-aliasing low-pass (symmetric); the tails' filters at the low rate, one per phase,
    // oldest input first; the interpolation back up: interpolation[k][r] weighs the k-th oldest of
    // the low-rate values in use, for an input r samples after the latest of them was taken.
    std::array<float, lowPassTaps> lowPass {};
    std::array<std::array<float, decimatedTaps>, numPhases> tails {};
    std::array<std::array<float, decimation>, interpolationTaps> interpolation {};

    // Each holds what its filter needs from before the block, then the block's own values.
    std::array<float, lowPassTaps - 1 + maxBlockSize + 2 * decimation> shifted {}; // the input, every other sample negated (and room for whole phases)
    std::array<float, decimatedTaps - 1 + lowRateBlock> decimated {}; // its low-passed decimation-th samples
    std::array<std::array<float, interpolationTaps - 1 + maxNewDecimated>, numPhases> lowTails {}; // the tails there
    std::array<std::array<float, maxBlockSize + 3 * decimation>, numPhases> blockTails {}; // and at the input's rate (after the period carried over)
    int sampleCount = 0; // inputs since the reset, modulo 2 * decimation
    bool useAvx2 = false, useAvx512 = false;

    // The meter reads each point between samples from pairs of taps mirrored about the middle
    // between them, as sums (even weights) and differences (odd weights): phases 1 and 3 are mirror
    // images of each other and share both, phase 2 (phase 1 of 2x) is its own mirror image.
    int meterFactor = 4;
    int meterPairs = 6;
    std::array<float, maxPairs> outerEven {}, outerOdd {}, middleEven {};
    std::array<float, meterHistory + maxBlockSize + 16> recent {}; // the input from meterHistory samples back (and room for whole chunks)
};

} // namespace vantor
