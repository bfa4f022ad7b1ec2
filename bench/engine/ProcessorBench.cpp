#include "TestSignals.h"
#include "bench/support/Programmes.h"
#include "bench/support/ReferenceWorkload.h"
#include "engine/VantorAudioProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
void setModuleParameter (VantorAudioProcessor& processor, const juce::String& module, const juce::String& id, float value)
{
    for (auto& node : processor.moduleNodes)
        if (node->getProcessor()->getName() == module)
            for (auto* p : node->getProcessor()->getParameters())
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
                    ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
}

// The whole plug-in, stereo: args are the material (benchprogrammes::Material: 0 quiet noise at
// the defaults; 1 fresh noise and 2 the programme, both with the maximizer's "Threshold" at
// -12 dB, in heavy limiting), the rate, the block size, and 1 to bypass every module.
void processorBlock (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto kind = (benchprogrammes::Material) state.range (0);
    const auto sampleRate = (double) state.range (1);
    const auto blockSize = (int) state.range (2);

    VantorAudioProcessor processor;

    if (kind != benchprogrammes::Material::quietNoise)
        setModuleParameter (processor, "Maximizer", "Threshold", -12.0f);

    if (state.range (3) != 0)
        for (auto& node : processor.moduleNodes)
            if (auto* bypass = node->getProcessor()->getBypassParameter())
                bypass->setValueNotifyingHost (1.0f);

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    benchprogrammes::timeBlocks (state, processor, kind, sampleRate, blockSize, 16);
}
} // namespace

BENCHMARK (processorBlock)
    ->ArgNames ({ "material", "rate", "block", "bypassed" })
    ->Args ({ 0, 48000, 512, 0 })
    ->Args ({ 1, 48000, 512, 0 })
    ->Args ({ 2, 48000, 512, 0 })
    ->Args ({ 1, 44100, 64, 0 })
    ->Args ({ 2, 44100, 64, 0 })
    ->Args ({ 1, 96000, 512, 0 })
    ->Args ({ 2, 96000, 512, 0 })
    ->Args ({ 1, 48000, 512, 1 })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
