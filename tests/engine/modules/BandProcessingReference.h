#pragma once

// Slow, plainly written per-sample references for what the multiband compressor and the
// stereo imager do to each band after the crossover: the same detector, gain computer,
// guard and smoothing, in the same precision, one sample and one band at a time, with
// the standard library's logarithm, power and square root. The bands themselves come
// from the product's FourBandCrossover, so a comparison with a module's output measures
// only the module's own band processing. Faster forms of that processing must stay within
// a given error energy of these.
#include "engine/modules/FourBandCrossover.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace bandref
{

using Bands = vantor::FourBandCrossover::BandBuffers;

/** The crossover parameters of a module's value tree state, split into bands. */
inline Bands split (const juce::AudioBuffer<float>& input, juce::AudioProcessorValueTreeState& parameters, double sampleRate, int numChannels)
{
    const auto f = vantor::FourBandCrossover::limitFrequencies (parameters.getRawParameterValue ("LowMidX")->load(),
                                                                parameters.getRawParameterValue ("MidHighX")->load(),
                                                                parameters.getRawParameterValue ("HighX")->load(),
                                                                sampleRate);
    vantor::FourBandCrossover crossover;
    crossover.prepare ({ sampleRate, (juce::uint32) input.getNumSamples(), (juce::uint32) juce::jmax (2, numChannels) });
    crossover.setCrossoverFrequencies (f.lowMidHz, f.midHighHz, f.highHz);

    Bands bands;
    vantor::FourBandCrossover::setBandBufferSize (bands, numChannels, input.getNumSamples());
    crossover.splitBlock (input, bands, numChannels, input.getNumSamples());
    return bands;
}

inline float raw (juce::AudioProcessorValueTreeState& parameters, const juce::String& id)
{
    return parameters.getRawParameterValue (id)->load();
}

/** Where the compressor's detected levels fell, counted over every band and sample. */
struct CurveUse
{
    int belowKnee = 0, inKnee = 0, aboveKnee = 0;
};

/** The multiband compressor's output for input, with the settings its value tree state holds
    (read back, so that they are the values the module itself sees). */
inline juce::AudioBuffer<float> compressor (const juce::AudioBuffer<float>& input, juce::AudioProcessorValueTreeState& parameters, double sampleRate, CurveUse& use)
{
    const char* const words[] = { "Low", "LowMid", "HighMid", "High" };
    const auto numChannels = input.getNumChannels();
    auto bands = split (input, parameters, sampleRate, numChannels);
    std::array<float, 4> makeUp {};

    for (size_t b = 0; b < 4; ++b)
    {
        const juce::String word (words[b]);
        const auto thresholdDb = raw (parameters, word + "Thresh");
        const auto slope = 1.0f / raw (parameters, word + "Ratio") - 1.0f;
        const auto attack = std::exp (-1.0f / (raw (parameters, word + "Attack") * 0.001f * (float) sampleRate));
        const auto release = std::exp (-1.0f / (raw (parameters, word + "Release") * 0.001f * (float) sampleRate));
        makeUp[b] = std::pow (10.0f, 0.05f * raw (parameters, word + "Gain"));

        auto envelope = 0.0f;

        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            // Linked detector: the larger of 1.1 x RMS and 0.72 x peak across the channels.
            float peak = 0.0f;
            double sumOfSquares = 0.0;

            for (int ch = 0; ch < numChannels; ++ch)
            {
                const auto x = bands[b].getSample (ch, i);
                peak = std::max (peak, std::abs (x));
                sumOfSquares += (double) x * (double) x;
            }

            const auto level = std::max ((float) (1.1 * std::sqrt (sumOfSquares / numChannels)), 0.72f * peak);
            const auto coeff = level > envelope ? attack : release;
            envelope = (1.0f - coeff) * level + coeff * envelope;

            // Soft knee 4.5 dB wide around the threshold; gains of -100 dB or less are silence.
            auto gain = 1.0f;

            if (envelope > 0.0f)
            {
                const auto over = 20.0f * std::log10 (envelope) - thresholdDb;
                auto knee = 0.0f;

                if (over >= 2.25f)
                    knee = over;
                else if (over > -2.25f)
                    knee = (over + 2.25f) * (over + 2.25f) / 9.0f;

                ++(over >= 2.25f ? use.aboveKnee : over > -2.25f ? use.inKnee
                                                                 : use.belowKnee);

                const auto gainDb = slope * knee;
                gain = gainDb <= -100.0f ? 0.0f : std::pow (10.0f, 0.05f * gainDb);
            }

            for (int ch = 0; ch < numChannels; ++ch)
                bands[b].setSample (ch, i, bands[b].getSample (ch, i) * gain);
        }
    }

    auto output = input;
    vantor::FourBandCrossover::sumBands (bands, makeUp, output, numChannels, input.getNumSamples());
    return output;
}

/** The stereo imager's output for a stereo input, with the widths its value tree state holds. */
inline juce::AudioBuffer<float> imager (const juce::AudioBuffer<float>& input, juce::AudioProcessorValueTreeState& parameters, double sampleRate)
{
    const char* const widthIds[] = { "LowWidth", "LowMidWidth", "HighMidWidth", "HighWidth" };
    auto bands = split (input, parameters, sampleRate, 2);
    const auto a = std::exp (-1.0 / (0.1 * sampleRate)); // energies over 100 ms
    const auto g = (float) std::exp (-1.0 / (0.01 * sampleRate)); // gains glide over 10 ms

    for (size_t b = 0; b < 4; ++b)
    {
        // Narrowing scales the side; widening grows it twice as fast, up to 3 at width 2.
        const auto width = raw (parameters, widthIds[b]);
        const auto sideFactor = width <= 1.0f ? std::max (width, 0.0f) : 2.0f * std::min (width, 2.0f) - 1.0f;
        double leftEnergy = 0.0, rightEnergy = 0.0, crossEnergy = 0.0, midEnergy = 0.0, sideEnergy = 0.0;
        float midGain = 1.0f, sideGain = 1.0f;

        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const auto l = bands[b].getSample (0, i);
            const auto r = bands[b].getSample (1, i);
            const auto mid = 0.5f * l + 0.5f * r;
            const auto side = 0.5f * l - 0.5f * r;

            leftEnergy = (1.0 - a) * ((double) l * l) + a * leftEnergy;
            rightEnergy = (1.0 - a) * ((double) r * r) + a * rightEnergy;
            crossEnergy = (1.0 - a) * ((double) l * r) + a * crossEnergy;
            midEnergy = (1.0 - a) * ((double) mid * mid) + a * midEnergy;
            sideEnergy = (1.0 - a) * ((double) side * side) + a * sideEnergy;

            auto effectiveSide = sideFactor;
            auto compensation = 1.0f;

            if (sideFactor > 1.0f)
            {
                // Poorly correlated or side-heavy bands get a capped boost.
                const auto root = std::sqrt (leftEnergy * rightEnergy);
                const auto correlation = root > 1.0e-20 ? crossEnergy / root : 1.0;

                if ((root > 1.0e-20 && correlation < 0.15) || sideEnergy > 0.64 * midEnergy)
                    effectiveSide = std::min (1.1f, sideFactor);
                else if (correlation < 0.35 || sideEnergy > 0.36 * midEnergy)
                    effectiveSide = std::min (1.25f, sideFactor);

                // The mid pays for the widened side: M^2 + S^2 stays.
                const auto total = sideEnergy + midEnergy;

                if (total > 1.0e-20)
                    compensation = (float) std::sqrt (total / ((double) effectiveSide * effectiveSide * sideEnergy + midEnergy));
            }

            midGain = (1.0f - g) * compensation + g * midGain;
            sideGain = (1.0f - g) * effectiveSide * compensation + g * sideGain;

            bands[b].setSample (0, i, midGain * mid + sideGain * side);
            bands[b].setSample (1, i, midGain * mid - sideGain * side);
        }
    }

    auto output = input;
    vantor::FourBandCrossover::sumBands (bands, { 1.0f, 1.0f, 1.0f, 1.0f }, output, 2, input.getNumSamples());
    return output;
}

/** Energy of the difference over the energy of reference in samples [start, end), in dB. */
inline double errorEnergyDb (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& reference, int start, int end)
{
    double error = 0.0, signal = 0.0;

    for (int ch = 0; ch < reference.getNumChannels(); ++ch)
        for (int i = start; i < end; ++i)
        {
            const auto r = (double) reference.getSample (ch, i);
            const auto d = (double) actual.getSample (ch, i) - r;
            error += d * d;
            signal += r * r;
        }

    return error > 0.0 ? 10.0 * std::log10 (error / signal) : -std::numeric_limits<double>::infinity();
}

/** Writes spike into the first channel at a quarter and three quarters of the buffer (the
    middle of each half), unless it is 0. */
inline void addSpikes (juce::AudioBuffer<float>& input, float spike)
{
    if (spike != 0.0f)
        for (const auto position : { input.getNumSamples() / 4, 3 * input.getNumSamples() / 4 })
            input.setSample (0, position, spike);
}

/** The first half (noise) and the second (the sweep) of output, each within -100 dB of the
    reference's error energy; the figures are recorded as the test's noiseDeviationDb and
    sweepDeviationDb properties. */
inline void expectWithinReference (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& reference)
{
    const auto half = reference.getNumSamples() / 2;
    const std::pair<const char*, int> parts[] = { { "noise", 0 }, { "sweep", half } };

    for (const auto& [part, start] : parts)
    {
        const auto deviationDb = errorEnergyDb (output, reference, start, start + half);
        ::testing::Test::RecordProperty (std::string (part) + "DeviationDb", std::to_string (deviationDb));
        EXPECT_LT (deviationDb, -100.0) << part;
    }
}

} // namespace bandref
