#pragma once

// Independent references for the four-band crossover and the modules built on
// it: the closed-form transfer functions of the bilinear-transformed
// Linkwitz-Riley splits, a slow double-precision all-pass chain, and tone
// measurement. Nothing here uses the product's DSP code.
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>
#include <complex>
#include <vector>

namespace crossoverref
{

using Complex = std::complex<double>;

struct Crossovers
{
    double lowMidHz;
    double midHighHz;
    double highHz;
};

/** Analog frequency variable, normalised to the cutoff, that the bilinear
    transform (prewarped at the cutoff) maps the digital frequency f to. */
inline Complex normalisedS (double f, double cutoffHz, double sampleRate)
{
    const auto pi = juce::MathConstants<double>::pi;
    return { 0.0, std::tan (pi * f / sampleRate) / std::tan (pi * cutoffHz / sampleRate) };
}

/** Second-order Butterworth denominator s^2 + sqrt(2) s + 1. */
inline Complex butterworth (Complex s)
{
    return s * s + std::sqrt (2.0) * s + 1.0;
}

/** Fourth-order Linkwitz-Riley low-pass: a squared Butterworth low-pass. */
inline Complex lowPass4 (double f, double cutoffHz, double sampleRate)
{
    const auto s = normalisedS (f, cutoffHz, sampleRate);
    return 1.0 / (butterworth (s) * butterworth (s));
}

/** Fourth-order Linkwitz-Riley high-pass: a squared Butterworth high-pass. */
inline Complex highPass4 (double f, double cutoffHz, double sampleRate)
{
    const auto s = normalisedS (f, cutoffHz, sampleRate);
    return (s * s * s * s) / (butterworth (s) * butterworth (s));
}

/** The all-pass that low-pass plus high-pass of one split makes: (s^2 - sqrt(2) s + 1) / (s^2 + sqrt(2) s + 1). */
inline Complex allPass (double f, double cutoffHz, double sampleRate)
{
    const auto s = normalisedS (f, cutoffHz, sampleRate);
    return (s * s - std::sqrt (2.0) * s + 1.0) / butterworth (s);
}

/** Responses of the four bands (Low, LowMid, HighMid, High) at f: the first split at
    the mid-high frequency, each branch through the other branch's crossover as an
    all-pass, then split again. */
inline std::array<Complex, 4> bandResponses (double f, const Crossovers& x, double sampleRate)
{
    const auto lowBranch = lowPass4 (f, x.midHighHz, sampleRate) * allPass (f, x.highHz, sampleRate);
    const auto highBranch = highPass4 (f, x.midHighHz, sampleRate) * allPass (f, x.lowMidHz, sampleRate);

    return { lowBranch * lowPass4 (f, x.lowMidHz, sampleRate),
             lowBranch * highPass4 (f, x.lowMidHz, sampleRate),
             highBranch * lowPass4 (f, x.highHz, sampleRate),
             highBranch * highPass4 (f, x.highHz, sampleRate) };
}

/** |sum of gain_b * H_b(f)|: the response of a crossover whose bands are scaled and added. */
inline double weightedMagnitude (double f, const Crossovers& x, double sampleRate, const std::array<double, 4>& gains)
{
    const auto h = bandResponses (f, x, sampleRate);
    Complex sum = 0.0;

    for (size_t b = 0; b < 4; ++b)
        sum += gains[b] * h[b];

    return std::abs (sum);
}

/** Slow time-domain reference: the three crossover all-passes in series, each a
    bilinear-transformed second-order all-pass run in direct form in double. */
class AllPassChain
{
public:
    AllPassChain (const Crossovers& x, double sampleRate)
    {
        for (const auto fc : { x.lowMidHz, x.midHighHz, x.highHz })
        {
            const auto k = std::tan (juce::MathConstants<double>::pi * fc / sampleRate);
            const auto r = std::sqrt (2.0) * k;
            const auto a0 = 1.0 + r + k * k;
            Section s;
            s.b0 = (1.0 - r + k * k) / a0;
            s.b1 = (2.0 * k * k - 2.0) / a0;
            s.b2 = 1.0;
            s.a1 = s.b1;
            s.a2 = s.b0;
            sections.push_back (s);
        }
    }

    double process (double x)
    {
        for (auto& s : sections)
        {
            const auto y = s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
            s.x2 = s.x1;
            s.x1 = x;
            s.y2 = s.y1;
            s.y1 = y;
            x = y;
        }

        return x;
    }

    /** One channel run through a fresh chain. */
    static std::vector<double> filter (const float* input, int numSamples, const Crossovers& x, double sampleRate)
    {
        AllPassChain chain (x, sampleRate);
        std::vector<double> out ((size_t) numSamples);

        for (int i = 0; i < numSamples; ++i)
            out[(size_t) i] = chain.process (input[i]);

        return out;
    }

private:
    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    };

    std::vector<Section> sections;
};

/** Amplitude of the component at f in x[start .. start + length), by correlation with
    a sine and a cosine. Exact for a steady tone when the window holds whole periods. */
inline double toneAmplitude (const float* x, int start, int length, double f, double sampleRate)
{
    double sinSum = 0.0, cosSum = 0.0;

    for (int i = start; i < start + length; ++i)
    {
        const auto phase = juce::MathConstants<double>::twoPi * f * i / sampleRate;
        sinSum += x[i] * std::sin (phase);
        cosSum += x[i] * std::cos (phase);
    }

    return 2.0 * std::sqrt (sinSum * sinSum + cosSum * cosSum) / length;
}

inline double toDb (double amplitude)
{
    return 20.0 * std::log10 (amplitude);
}

} // namespace crossoverref
