#include "TestSignals.h"
#include "assistant/analysis/TruePeakMeasurement.h"
#include "bench/support/Programmes.h"
#include "bench/support/ReferenceWorkload.h"
#include "engine/modules/MaximizerModule.h"
#include "engine/modules/TruePeakLimiter.h"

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

// The maximizer alone, stereo: args are the material (benchprogrammes::Material: 0 quiet, at the
// defaults, the limiter idle; 1 fresh noise and 2 the programme, both with "Threshold" at -12 dB,
// the limiter and both clippers working and releasing), the sample rate and the block size.
void maximizerBlock (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto kind = (benchprogrammes::Material) state.range (0);
    const auto sampleRate = (double) state.range (1);
    const auto blockSize = (int) state.range (2);
    const auto driven = kind != benchprogrammes::Material::quietNoise;

    vantor::MaximizerModule maximizer;

    if (driven)
    {
        auto* threshold = dynamic_cast<juce::RangedAudioParameter*> (maximizer.getParameters()[0]);
        threshold->setValueNotifyingHost (threshold->convertTo0to1 (-12.0f));
    }

    maximizer.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    maximizer.prepareToPlay (sampleRate, blockSize);

    benchprogrammes::timeBlocks (state, maximizer, kind, sampleRate, blockSize, 16);

    if (kind == benchprogrammes::Material::freshNoise && sampleRate == 48000.0 && blockSize == 512)
        state.counters["truePeakOverCeilingDb"] = truePeakOverCeilingDb (sampleRate, blockSize);
}

// The maximizer bypassed: only its delay line should cost anything.
void maximizerBypassed (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    vantor::MaximizerModule maximizer;

    for (auto* p : maximizer.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == "Bypass")
            ranged->setValueNotifyingHost (1.0f);

    maximizer.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    maximizer.prepareToPlay (sampleRate, blockSize);

    benchprogrammes::timeBlocks (state, maximizer, benchprogrammes::Material::freshNoise, sampleRate, blockSize, 0);
}

// The host-rate true-peak stage alone, stereo, on fresh noise at -6 dBFS RMS: args are the
// ceiling in dB (0: the gain catching the noise's largest peaks; -6: working on most of them) and
// the sample rate.
void truePeakStage (benchmark::State& state)
{
    const auto ceiling = std::pow (10.0f, (float) state.range (0) / 20.0f);
    const auto sampleRate = (double) state.range (1);
    constexpr int blockSize = 512;

    vantor::TruePeakLimiter stage;
    stage.prepare (sampleRate);
    benchprogrammes::Player player (benchprogrammes::material (benchprogrammes::Material::freshNoise, sampleRate));
    juce::AudioBuffer<float> buffer (2, blockSize);

    // Past the stage's delay, so that what is timed is limited audio.
    for (int i = 0; i < 16; ++i)
    {
        player.fill (buffer);
        stage.process (buffer.getArrayOfWritePointers(), 2, blockSize, ceiling);
    }

    const benchreference::RealtimeTimer timer (blockSize / sampleRate);

    for (auto _ : state)
    {
        player.fill (buffer);
        stage.process (buffer.getArrayOfWritePointers(), 2, blockSize, ceiling);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    timer.report (state);
}

// The fixed reference workload alone (see bench/support/ReferenceWorkload.h): one second of audio per iteration.
void referenceWorkload (benchmark::State& state)
{
    const auto& audio = benchreference::referenceInput();
    const benchreference::RealtimeTimer timer (1.0);

    for (auto _ : state)
        benchmark::DoNotOptimize (benchreference::runBiquadCascade (audio));

    timer.report (state);
}
} // namespace

BENCHMARK (referenceWorkload)->Unit (benchmark::kMillisecond);

BENCHMARK (maximizerBlock)
    ->ArgNames ({ "material", "rate", "block" })
    ->Args ({ 0, 48000, 512 })
    ->Args ({ 1, 48000, 512 })
    ->Args ({ 2, 48000, 512 })
    ->Args ({ 1, 44100, 64 })
    ->Args ({ 2, 44100, 64 })
    ->Args ({ 1, 96000, 512 })
    ->Args ({ 2, 96000, 512 })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (maximizerBypassed)->Unit (benchmark::kMicrosecond);

BENCHMARK (truePeakStage)
    ->ArgNames ({ "ceilingDb", "rate" })
    ->Args ({ 0, 48000 })
    ->Args ({ -6, 48000 })
    ->Args ({ -6, 96000 })
    ->Unit (benchmark::kMicrosecond);
