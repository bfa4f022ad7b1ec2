#pragma once

// Helpers shared by the equalizer tests: driving a module, and measuring or predicting a response
// independently of the module's own code.
#include "TestSignals.h"
#include "support/BlockProcessing.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>
#include <vector>

namespace eqtest
{

/** Sets a parameter to a value in its own units, as the editor or a host would. */
inline void setParameter (juce::AudioProcessorValueTreeState& state, const juce::String& id, float value)
{
    auto* parameter = state.getParameter (id);

    if (parameter == nullptr)
        throw std::runtime_error ("no parameter " + id.toStdString());

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Gives the module its play configuration, as the graph does, and prepares it. */
inline void prepare (juce::AudioProcessor& module, int channels, double sampleRate, int blockSize)
{
    module.setPlayConfigDetails (channels, channels, sampleRate, blockSize);
    module.prepareToPlay (sampleRate, blockSize);
}

/** Runs the whole buffer through the module in place, in blocks whose sizes cycle through sizes. */
inline void processInBlocks (juce::AudioProcessor& module, juce::AudioBuffer<float>& buffer, const std::vector<int>& sizes)
{
    juce::MidiBuffer midi;
    testsupport::forEachBlock (buffer, sizes, [&] (juce::AudioBuffer<float>& block) { module.processBlock (block, midi); });
}

/** Amplitude of the sinusoid at frequencyHz in samples[0, numSamples), by a least-squares fit of
    a sine, a cosine and an offset (exact for a pure tone, whatever the window length). */
inline double fitSineAmplitude (const float* samples, int numSamples, double frequencyHz, double sampleRate)
{
    double ss = 0, sc = 0, s1 = 0, cc = 0, c1 = 0, n = 0, ys = 0, yc = 0, y1 = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto phase = juce::MathConstants<double>::twoPi * frequencyHz * i / sampleRate;
        const auto s = std::sin (phase), c = std::cos (phase), y = (double) samples[i];
        ss += s * s, sc += s * c, s1 += s, cc += c * c, c1 += c, n += 1.0;
        ys += y * s, yc += y * c, y1 += y;
    }

    // Solve the 3 x 3 normal equations by Cramer's rule.
    const auto det3 = [] (double a, double b, double c, double d, double e, double f, double g, double h, double k) {
        return a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
    };

    const auto d = det3 (ss, sc, s1, sc, cc, c1, s1, c1, n);
    const auto a = det3 (ys, sc, s1, yc, cc, c1, y1, c1, n) / d;
    const auto b = det3 (ss, ys, s1, sc, yc, c1, s1, y1, n) / d;
    return std::sqrt (a * a + b * b);
}

/** Normalised biquad {b0, b1, b2, a1, a2} in double precision. */
struct Biquad
{
    double b0, b1, b2, a1, a2;
};

/** The Audio EQ Cookbook (R. Bristow-Johnson) peaking EQ, computed here in double precision. */
inline Biquad cookbookPeak (double sampleRate, double centreHz, double q, double gainDb)
{
    const auto A = std::pow (10.0, gainDb / 40.0);
    const auto w0 = juce::MathConstants<double>::twoPi * centreHz / sampleRate;
    const auto alpha = std::sin (w0) / (2.0 * q);
    const auto a0 = 1.0 + alpha / A;
    return { (1.0 + alpha * A) / a0, -2.0 * std::cos (w0) / a0, (1.0 - alpha * A) / a0, -2.0 * std::cos (w0) / a0, (1.0 - alpha / A) / a0 };
}

/** |H(e^jw)| in dB of a biquad at frequencyHz. */
inline double magnitudeDb (const Biquad& f, double frequencyHz, double sampleRate)
{
    const auto w = juce::MathConstants<double>::twoPi * frequencyHz / sampleRate;
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = z1 * z1;
    const auto h = (f.b0 + f.b1 * z1 + f.b2 * z2) / (1.0 + f.a1 * z1 + f.a2 * z2);
    return 20.0 * std::log10 (std::abs (h));
}

} // namespace eqtest
