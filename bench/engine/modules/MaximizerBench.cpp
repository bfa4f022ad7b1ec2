#include "TestSignals.h"
#include "engine/modules/MaximizerModule.h"

#include <benchmark/benchmark.h>

namespace
{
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
}
} // namespace

BENCHMARK (maximizerBlock)
    ->ArgNames ({ "rate", "block", "driven" })
    ->Args ({ 48000, 512, 0 })
    ->Args ({ 48000, 512, 1 })
    ->Args ({ 44100, 64, 1 })
    ->Args ({ 96000, 512, 1 })
    ->Unit (benchmark::kMicrosecond);
