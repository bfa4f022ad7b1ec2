/*
 * Measures the multiband compressor, the stereo imager and the bare four-band crossover on seeded
 * stereo noise. The two modules share runModule, which prepares a module, applies the caller's
 * settings, runs untimed blocks and then times processBlock. The crossover is no audio processor
 * with parameters here, so its benchmark prepares and times it directly.
 */
#include "TestSignals.h"
#include "engine/modules/FourBandCrossover.h"
#include "engine/modules/MultibandCompressorModule.h"
#include "engine/modules/StereoImagerModule.h"

#include <benchmark/benchmark.h>

namespace
{
// Stereo at the rate and block size given by the arguments, seeded noise at
// -6 dBFS peak; rtf is seconds of audio processed per CPU second.
template <typename Module, typename Configure>
void runModule (benchmark::State& state, Configure&& configure)
{
    // Declared before the module so that JUCE's message system is set up first and outlives it.
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto sampleRate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);

    Module module;
    module.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    module.prepareToPlay (sampleRate, blockSize);
    // Settings arrive after prepareToPlay, as they would from a host during playback, so the
    // untimed blocks below must absorb the change from the defaults.
    configure (module.parameters);

    const auto input = testsignals::noise (2, blockSize, 1u, 0.5);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    // Settles envelopes and smoothers before timing.
    for (int i = 0; i < 50; ++i)
    {
        // Processing overwrites the buffer, so each pass starts from the same input; otherwise the
        // module would be fed its own output and the level would drift. Fifty passes cover about
        // 533 ms at 48 kHz with 512 samples, but only 67 ms with 64.
        buffer.makeCopyOf (input, true);
        module.processBlock (buffer, midi);
    }

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        module.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["rtf"] = benchmark::Counter (blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

void set (juce::AudioProcessorValueTreeState& parameters, const juce::String& id, float value)
{
    // The id must exist in the module's parameter tree, because the result is used directly. The
    // value is in the parameter's own units and is normalised for the setter.
    auto* p = parameters.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// Every band in gain reduction.
void multibandCompressor (benchmark::State& state)
{
    runModule<vantor::MultibandCompressorModule> (state, [] (auto& parameters) {
        for (const auto* band : { "Low", "LowMid", "HighMid", "High" })
        {
            // The threshold lies 34 dB under the input's -6 dBFS peak, which leaves room for the
            // level a band loses when the noise is split four ways.
            set (parameters, juce::String (band) + "Thresh", -40.0f);
            set (parameters, juce::String (band) + "Ratio", 4.0f);
        }
    });
}

// Every band widened, so the guard runs on every sample.
void stereoImagerWidening (benchmark::State& state)
{
    runModule<vantor::StereoImagerModule> (state, [] (auto& parameters) {
        for (const auto* id : { "LowWidth", "LowMidWidth", "HighMidWidth", "HighWidth" })
            set (parameters, id, 1.6f);
    });
}

void stereoImagerDefaults (benchmark::State& state)
{
    // The empty configuration leaves each parameter at its default, a baseline for the widening
    // case.
    runModule<vantor::StereoImagerModule> (state, [] (auto&) {});
}

// The bare split of one stereo block, as the analysis will use it.
void fourBandCrossover (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);

    vantor::FourBandCrossover crossover;
    crossover.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    crossover.setCrossoverFrequencies (200.0f, 2000.0f, 8000.0f);

    vantor::FourBandCrossover::BandBuffers bands;
    // The band buffers are sized once, ahead of the loop, for the same two channels and block size
    // that splitBlock is given.
    vantor::FourBandCrossover::setBandBufferSize (bands, 2, blockSize);
    const auto input = testsignals::noise (2, blockSize, 2u, 0.5);

    for (auto _ : state)
    {
        // The input is const and the result goes to separate buffers, so no restoring copy adds to
        // the measured time here.
        crossover.splitBlock (input, bands, 2, blockSize);
        benchmark::DoNotOptimize (bands[3].getReadPointer (1));
    }

    state.counters["rtf"] = benchmark::Counter (blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

BENCHMARK (multibandCompressor)->Args ({ 48000, 512 })->Args ({ 48000, 64 })->Args ({ 96000, 512 })->Unit (benchmark::kMicrosecond);
BENCHMARK (stereoImagerWidening)->Args ({ 48000, 512 })->Args ({ 48000, 64 })->Args ({ 96000, 512 })->Unit (benchmark::kMicrosecond);
BENCHMARK (stereoImagerDefaults)->Args ({ 48000, 512 })->Unit (benchmark::kMicrosecond);
BENCHMARK (fourBandCrossover)->Args ({ 48000, 512 })->Unit (benchmark::kMicrosecond);
