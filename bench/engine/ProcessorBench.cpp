#include "TestSignals.h"
#include "engine/VantorAudioProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
// The whole plug-in, stereo, at a rate and block size; rtf is seconds of audio per CPU second.
void processorBlock (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto sampleRate = (double) state.range (1);
    const auto blockSize = (int) state.range (2);

    VantorAudioProcessor processor;

    // Driven: the maximizer's "Threshold" at -12 dB puts full-scale noise into heavy limiting.
    if (state.range (0) == 2)
    {
        for (auto& node : processor.moduleNodes)
            if (node->getProcessor()->getName() == "Maximizer")
                for (auto* p : node->getProcessor()->getParameters())
                    if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == "Threshold")
                        ranged->setValueNotifyingHost (ranged->convertTo0to1 (-12.0f));
    }

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const auto input = testsignals::noise (2, blockSize, 1u, state.range (0) == 0 ? 0.05 : 1.0);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);

        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["rtf"] = benchmark::Counter (blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

// First argument 0: quiet programme, 1: loud programme at the defaults, 2: loud programme driven
// into heavy limiting; then the rate and the block size.
BENCHMARK (processorBlock)
    ->ArgNames ({ "programme", "rate", "block" })
    ->Args ({ 0, 48000, 512 })
    ->Args ({ 1, 48000, 512 })
    ->Args ({ 2, 48000, 512 })
    ->Args ({ 2, 44100, 64 })
    ->Args ({ 2, 96000, 512 })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
