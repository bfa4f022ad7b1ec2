#include "TestSignals.h"
#include "engine/modules/DynamicEqModule.h"

#include <benchmark/benchmark.h>

namespace
{
// Stereo with every band cutting on loud noise; arg 0: sample rate, arg 1: block size.
// rtf is seconds of audio per CPU second.
void dynamicEqBlock (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto sampleRate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);

    vantor::DynamicEqModule module;

    for (const auto& band : vantor::DynamicEqModule::bandDefinitions)
    {
        auto* range = module.parameters.getParameter (juce::String (band.word) + "Range");
        range->setValueNotifyingHost (range->convertTo0to1 (8.0f));
    }

    module.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    module.prepareToPlay (sampleRate, blockSize);

    // Long enough that the envelopes keep moving from block to block.
    constexpr int sourceBlocks = 64;
    const auto source = testsignals::noise (2, blockSize * sourceBlocks, 1u, 1.0);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int index = 0;

    for (auto _ : state)
    {
        const auto offset = (index++ % sourceBlocks) * blockSize;
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source, ch, offset, blockSize);

        module.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["rtf"] = benchmark::Counter (blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

BENCHMARK (dynamicEqBlock)
    ->Args ({ 48000, 512 })
    ->Args ({ 44100, 64 })
    ->Args ({ 96000, 512 })
    ->Unit (benchmark::kMicrosecond);
