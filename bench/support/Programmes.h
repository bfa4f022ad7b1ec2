#pragma once

#include "TestSignals.h"
#include "bench/support/ReferenceWorkload.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <map>
#include <utility>

// Non-repeating material for the real-time benchmarks, made once before any timing: a limiter fed
// one block over and over never releases, where on what users play it releases on nearly every
// sample.
namespace benchprogrammes
{

enum class Material
{
    quietNoise = 0, // fresh uniform noise at -26 dBFS: the limiter idle
    freshNoise = 1, // fresh Gaussian noise at -6 dBFS RMS, as a host's noise generator plays it
    programme = 2 // testsignals::programme: plucks and kicks in loud and quiet passages
};

/** Twenty seconds of stereo material at a rate, made on first use and kept. */
inline const juce::AudioBuffer<float>& material (Material kind, double sampleRate)
{
    static std::map<std::pair<int, int>, juce::AudioBuffer<float>> made;
    const auto key = std::make_pair ((int) kind, (int) sampleRate);
    auto found = made.find (key);

    if (found == made.end())
    {
        const auto numSamples = (int) (20.0 * sampleRate);
        auto audio = kind == Material::programme    ? testsignals::programme (2, numSamples, sampleRate, 23u, 1.0)
                     : kind == Material::freshNoise ? testsignals::gaussianNoise (2, numSamples, 29u, 0.25)
                                                    : testsignals::noise (2, numSamples, 31u, 0.05);
        found = made.emplace (key, std::move (audio)).first;
    }

    return found->second;
}

/** Copies the next block of the material into the buffer, wrapping at its end. */
class Player
{
public:
    Player (const juce::AudioBuffer<float>& source)
        : audio (source)
    {}

    void fill (juce::AudioBuffer<float>& block) noexcept
    {
        const auto n = block.getNumSamples();

        if (position + n > audio.getNumSamples())
            position = 0;

        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, audio, ch % audio.getNumChannels(), position, n);

        position += n;
    }

private:
    const juce::AudioBuffer<float>& audio;
    int position = 0;
};

/** Times a prepared stereo processor on the material: warmUpBlocks blocks unmeasured, then one
    block of it per iteration; reports the real-time factor and the ratio to the reference workload. */
inline void timeBlocks (benchmark::State& state, juce::AudioProcessor& processor, Material kind, double sampleRate, int blockSize, int warmUpBlocks)
{
    Player player (material (kind, sampleRate));
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int i = 0; i < warmUpBlocks; ++i)
    {
        player.fill (buffer);
        processor.processBlock (buffer, midi);
    }

    const benchreference::RealtimeTimer timer (blockSize / sampleRate);

    for (auto _ : state)
    {
        player.fill (buffer);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    timer.report (state);
}

} // namespace benchprogrammes
