/*
 * Measures EqualizerModule::processBlock on seeded stereo noise, with the band gains either fixed
 * or changed before each block. Gains go in through setParameter, first before the module is
 * prepared and then, in the gliding case, inside the loop with the clock stopped. The module works
 * in place, so the loop restores the buffer from the untouched input before each call.
 */
#include "TestSignals.h"
#include "engine/modules/EqualizerModule.h"

#include <benchmark/benchmark.h>

namespace
{
void setParameter (vantor::EqualizerModule& eq, const juce::String& id, float value)
{
    // The host-facing setter takes a normalised 0 to 1 value, so the plain value is converted
    // through the parameter's own range; id must name an existing parameter.
    auto* parameter = eq.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Stereo, every band boosted or cut; arg 0: sample rate, arg 1: block size, arg 2: 1 keeps every
// band gliding (automation), 0 leaves the bands settled. rtf is seconds of audio per CPU second.
void equalizerBlock (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto sampleRate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);
    const auto gliding = state.range (2) != 0;

    vantor::EqualizerModule eq;

    for (int band = 0; band < vantor::EqualizerModule::numBands; ++band)
        setParameter (eq, "Gain" + juce::String (band), band % 2 == 0 ? 4.5f : -3.0f);

    eq.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    eq.prepareToPlay (sampleRate, blockSize);

    const auto input = testsignals::noise (2, blockSize, 1u, 0.5);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    auto flip = false;

    for (auto _ : state)
    {
        if (gliding)
        {
            state.PauseTiming();
            // Alternating between +6 and -6 gives each block a target 12 dB from the last one; a
            // repeated value would let the bands settle.
            flip = ! flip;
            for (int band = 0; band < vantor::EqualizerModule::numBands; ++band)
                setParameter (eq, "Gain" + juce::String (band), flip ? 6.0f : -6.0f);
            state.ResumeTiming();
        }

        buffer.makeCopyOf (input, true);
        eq.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // The counter is multiplied by the iterations and divided by CPU time: a 512-sample block at
    // 48 kHz lasts 10.67 ms, so 0.1 ms per iteration reads as about 107.
    state.counters["rtf"] = benchmark::Counter (blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

BENCHMARK (equalizerBlock)
    ->Args ({ 48000, 512, 0 })
    ->Args ({ 48000, 512, 1 })
    ->Args ({ 44100, 64, 0 })
    ->Args ({ 96000, 512, 0 })
    ->Unit (benchmark::kMicrosecond);
