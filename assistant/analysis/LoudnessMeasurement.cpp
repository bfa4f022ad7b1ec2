#include "assistant/analysis/LoudnessMeasurement.h"

#include "assistant/AnalysisCancelled.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vantor
{
namespace
{
// The K-weighting's two stages from their analogue prototypes (BS.1770's pole
// frequencies, Qs and shelf gain), prewarped for whatever rate the buffer has:
// omega is pi times the stage's frequency in Hz.
constexpr double highPassOmega = 119.8061151453059; // 38.13547087602444 Hz
constexpr double highPassQ = 0.5003270373238773;
constexpr double shelfOmega = 5284.078578647628; // 1681.974450955533 Hz
constexpr double shelfQ = 0.7071752369554196;
constexpr double shelfGainExponent = 0.19999219269866736; // Vh = 10^this, +3.999843853973347 dB
constexpr double shelfBandExponent = 0.4996667741545416; // Vb = Vh^this

constexpr double powerFloor = 1.0e-12;
constexpr float loudnessOffset = 0.691f; // BS.1770's calibration: a 997 Hz full-scale sine reads -3.01 LUFS
constexpr float absoluteGateLufs = -70.0f;
constexpr float relativeGateLu = 10.0f;
constexpr float noLoudness = -100.0f;

constexpr double blockSeconds = 0.4;
constexpr double hopSeconds = 0.1;
constexpr double shortTermSeconds = 3.0;

constexpr int samplesPerCheck = 4096;

using Coefficients = juce::dsp::IIR::Coefficients<double>;

/** The high-pass stage. Its numerator is 1, -2, 1 over den like its
    denominator, which puts the whole weighting a fixed 20 log10 (den) below
    the standard's (0.0433 dB at 48 kHz). */
Coefficients::Ptr makeHighPass (double sampleRate)
{
    const auto k = std::tan (highPassOmega / sampleRate);
    const auto den = 1.0 + k / highPassQ + k * k;

    return new Coefficients (1.0 / den,
                             -2.0 / den,
                             1.0 / den,
                             1.0,
                             2.0 * (k * k - 1.0) / den,
                             (1.0 - k / highPassQ + k * k) / den);
}

Coefficients::Ptr makeHighShelf (double sampleRate)
{
    const auto k = std::tan (shelfOmega / sampleRate);
    const auto den = 1.0 + k / shelfQ + k * k;
    const auto vh = std::pow (10.0, shelfGainExponent);
    const auto vb = std::pow (vh, shelfBandExponent);

    return new Coefficients ((vh + vb * k / shelfQ + k * k) / den,
                             2.0 * (k * k - vh) / den,
                             (vh - vb * k / shelfQ + k * k) / den,
                             1.0,
                             2.0 * (k * k - 1.0) / den,
                             (1.0 - k / shelfQ + k * k) / den);
}

/** Loudness in LUFS of a mean K-weighted power, taken in single precision. The
    upper clamp keeps absurd (but finite) input levels finite in float. */
float loudnessOf (double power) noexcept
{
    const auto clamped = std::clamp (power, powerFloor, (double) std::numeric_limits<float>::max());
    return 10.0f * std::log10 ((float) clamped) - loudnessOffset;
}

int samplesFor (double seconds, double sampleRate)
{
    return std::max (1, (int) std::lround (seconds * sampleRate));
}
} // namespace

LoudnessResult measureLoudness (const juce::AudioBuffer<float>& audio,
                                int numChannels,
                                int numSamples,
                                double sampleRate,
                                const std::function<bool()>& isCancelled)
{
    throwIfCancelled (isCancelled);

    // Callers never ask for more than the buffer holds; if one did, measure what is there.
    const auto channels = std::clamp (numChannels, 0, audio.getNumChannels());
    const auto n = std::clamp (numSamples, 0, audio.getNumSamples());

    // Below this rate the shelf's prewarped frequency lies past Nyquist and the
    // weighting means nothing; such a buffer reads as silence.
    if (! std::isfinite (sampleRate) || sampleRate * juce::MathConstants<double>::halfPi <= shelfOmega)
        return {};

    const auto highPass = makeHighPass (sampleRate);
    const auto highShelf = makeHighShelf (sampleRate);

    // One array serves as the per-sample power (entries 1..n) and then, summed
    // in place, as its prefix sums: entry i holds the power of samples 0..i-1,
    // so any window's power is a difference of two entries.
    std::vector<double> prefix ((size_t) n + 1, 0.0);
    double* const power = prefix.data() + 1;

    for (int ch = 0; ch < channels; ++ch)
    {
        juce::dsp::IIR::Filter<double> stage1 (highPass);
        juce::dsp::IIR::Filter<double> stage2 (highShelf);
        const auto* x = audio.getReadPointer (ch);

        for (int start = 0; start < n; start += samplesPerCheck)
        {
            throwIfCancelled (isCancelled);
            const auto end = std::min (n, start + samplesPerCheck);

            for (int i = start; i < end; ++i)
            {
                // A non-finite sample counts as silence; it would otherwise stay in
                // the filters' state and spoil every later block.
                const auto in = std::isfinite (x[i]) ? (double) x[i] : 0.0;
                const auto y = stage2.processSample (stage1.processSample (in));
                power[i] += y * y;
            }
        }
    }

    for (int i = 0; i < n; ++i)
        prefix[(size_t) i + 1] += prefix[(size_t) i];

    const auto block = samplesFor (blockSeconds, sampleRate);
    const auto hop = samplesFor (hopSeconds, sampleRate);
    const auto shortWindow = std::max (block, samplesFor (shortTermSeconds, sampleRate));

    const auto meanPower = [&prefix] (int end, int length) { return (prefix[(size_t) end] - prefix[(size_t) (end - length)]) / length; };

    std::vector<double> gated;
    gated.reserve ((size_t) (n / hop + 1));

    for (int end = block; end <= n; end += hop)
        if (const auto p = meanPower (end, block); loudnessOf (p) > absoluteGateLufs)
            gated.push_back (p);

    LoudnessResult result;

    if (n >= shortWindow)
    {
        result.maxShortTermLoudness = noLoudness;

        for (int end = shortWindow; end <= n; end += hop)
            result.maxShortTermLoudness = std::max (result.maxShortTermLoudness, loudnessOf (meanPower (end, shortWindow)));
    }
    else if (n > 0)
    {
        result.maxShortTermLoudness = loudnessOf (meanPower (n, n));
    }

    if (! gated.empty())
    {
        double sum = 0.0;
        for (auto p : gated)
            sum += p;

        const auto mean = sum / (double) gated.size();
        const auto threshold = loudnessOf (mean) - relativeGateLu;

        double keptSum = 0.0;
        size_t kept = 0;

        for (auto p : gated)
        {
            if (loudnessOf (p) >= threshold)
            {
                keptSum += p;
                ++kept;
            }
        }

        result.integratedLoudness = kept > 0 ? loudnessOf (keptSum / (double) kept) : loudnessOf (mean);
    }

    return result;
}

} // namespace vantor
