#include "TestSignals.h"
#include "assistant/analysis/LoudnessMeasurement.h"
#include "assistant/analysis/TruePeakMeasurement.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double captureSeconds = 60.0;

// A full 60 s stereo capture, as the assistant measures it at least twice per
// request; rtf is seconds of audio per CPU second.
const juce::AudioBuffer<float>& capture()
{
    static const auto audio = testsignals::noise (2, (int) (captureSeconds * sampleRate), 1u, 0.5);
    return audio;
}

void measureLoudness60s (benchmark::State& state)
{
    const auto& audio = capture();

    for (auto _ : state)
        benchmark::DoNotOptimize (vantor::measureLoudness (audio, 2, audio.getNumSamples(), sampleRate, {}));

    state.counters["rtf"] = benchmark::Counter (captureSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void measureTruePeak60s (benchmark::State& state)
{
    const auto& audio = capture();

    for (auto _ : state)
        benchmark::DoNotOptimize (vantor::measureTruePeak (audio, 2, audio.getNumSamples(), {}));

    state.counters["rtf"] = benchmark::Counter (captureSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// One of each, as one analysed buffer costs: the figure to hold under 0.5 s.
void measureLoudnessAndTruePeak60s (benchmark::State& state)
{
    const auto& audio = capture();

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (vantor::measureLoudness (audio, 2, audio.getNumSamples(), sampleRate, {}));
        benchmark::DoNotOptimize (vantor::measureTruePeak (audio, 2, audio.getNumSamples(), {}));
    }

    state.counters["rtf"] = benchmark::Counter (captureSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

BENCHMARK (measureLoudness60s)->Unit (benchmark::kMillisecond);
BENCHMARK (measureTruePeak60s)->Unit (benchmark::kMillisecond);
BENCHMARK (measureLoudnessAndTruePeak60s)->Unit (benchmark::kMillisecond);
