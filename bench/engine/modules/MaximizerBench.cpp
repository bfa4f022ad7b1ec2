#include "TestSignals.h"
#include "assistant/analysis/TruePeakMeasurement.h"
#include "engine/modules/MaximizerModule.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
/** 4x true peak of two seconds of driven full-scale noise through a fresh maximizer,
    in dB above its ceiling (-0.1 dB, the default). The limiter holds the samples under
    the ceiling; this reports how far the peaks between them go. */
double truePeakOverCeilingDb (double sampleRate, int blockSize)
{
    vantor::MaximizerModule maximizer;
    auto* threshold = dynamic_cast<juce::RangedAudioParameter*> (maximizer.getParameters()[0]);
    threshold->setValueNotifyingHost (threshold->convertTo0to1 (-12.0f));
    maximizer.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    maximizer.prepareToPlay (sampleRate, blockSize);

    auto audio = testsignals::noise (2, (int) (2.0 * sampleRate), 2u, 1.0);
    juce::MidiBuffer midi;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, juce::jmin (blockSize, audio.getNumSamples() - start));
        maximizer.processBlock (block, midi);
    }

    const auto peak = vantor::measureTruePeak (audio, 2, audio.getNumSamples(), [] { return false; });
    return 20.0 * std::log10 ((double) peak) + 0.1;
}

// The maximizer alone, stereo: args are sample rate, block size and 0 quiet (defaults,
// noise at -26 dBFS, the limiter idle) or 1 driven (full-scale noise, "Threshold" -12 dB,
// the limiter and both clippers working on every sample).
void maximizerBlock (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto sampleRate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);
    const auto driven = state.range (2) != 0;

    vantor::MaximizerModule maximizer;

    if (driven)
    {
        auto* threshold = dynamic_cast<juce::RangedAudioParameter*> (maximizer.getParameters()[0]);
        threshold->setValueNotifyingHost (threshold->convertTo0to1 (-12.0f));
    }

    maximizer.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    maximizer.prepareToPlay (sampleRate, blockSize);

    const auto input = testsignals::noise (2, blockSize, 1u, driven ? 1.0 : 0.05);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int i = 0; i < 16; ++i)
    {
        buffer.makeCopyOf (input, true);
        maximizer.processBlock (buffer, midi);
    }

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        maximizer.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["rtf"] = benchmark::Counter (blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);

    if (driven)
        state.counters["truePeakOverCeilingDb"] = truePeakOverCeilingDb (sampleRate, blockSize);
}

// The maximizer on pulsing material, stereo, 48 kHz, 512-sample blocks: two seconds of noise under
// a 3 Hz envelope, "Threshold" -6 dB and "Release" 100 ms, so the limiter catches each pulse and
// spends most of the time releasing (steady noise, as above, holds the gain at its window minimum).
void maximizerRelease (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    vantor::MaximizerModule maximizer;

    for (auto* p : maximizer.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            if (ranged->getParameterID() == "Threshold")
                ranged->setValueNotifyingHost (ranged->convertTo0to1 (-6.0f));
            else if (ranged->getParameterID() == "Release")
                ranged->setValueNotifyingHost (ranged->convertTo0to1 (100.0f));
        }

    maximizer.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    maximizer.prepareToPlay (sampleRate, blockSize);

    constexpr int length = 2 * 48000 / blockSize * blockSize;
    auto input = testsignals::noise (2, length, 3u, 1.0);

    for (int i = 0; i < length; ++i)
    {
        const auto pulse = std::pow (std::abs (std::sin (juce::MathConstants<double>::pi * 3.0 * i / sampleRate)), 4.0);
        input.applyGain (i, 1, (float) (0.2 + 0.8 * pulse));
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input, ch, position, blockSize);

        maximizer.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        position = (position + blockSize) % length;
    }

    state.counters["rtf"] = benchmark::Counter (blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

BENCHMARK (maximizerRelease)->Unit (benchmark::kMicrosecond);

BENCHMARK (maximizerBlock)
    ->ArgNames ({ "rate", "block", "driven" })
    ->Args ({ 48000, 512, 0 })
    ->Args ({ 48000, 512, 1 })
    ->Args ({ 44100, 64, 1 })
    ->Args ({ 96000, 512, 1 })
    ->Unit (benchmark::kMicrosecond);
