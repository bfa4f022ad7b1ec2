/*
 * Times the mix analysis over one synthetic 60 s stereo capture, first as a whole through
 * analyseMix and then as separate single-threaded stages, with a plain biquad cascade as the
 * yardstick. The benchmarks read the same constant buffer, built once on first use, so their times
 * can be set against each other. They fetch it before their timing loop, which keeps its
 * construction out of the figures. Each run ends by reporting how many seconds of audio it handled
 * per second of wall time.
 */
#include "TestSignals.h"
#include "assistant/analysis/LoudnessMeasurement.h"
#include "assistant/analysis/MixFeatureAnalysis.h"
#include "assistant/analysis/TruePeakMeasurement.h"
#include "bench/support/ReferenceWorkload.h"
#include "engine/modules/FourBandCrossover.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double captureSeconds = 60.0;
// The order is the base-2 logarithm of the frame length: 1 << 14 gives 16384 samples, about 341 ms
// at 48 kHz. FFT and window must agree on it, so change the order and let the size follow.
constexpr int frameOrder = 14;
constexpr int frameSize = 1 << frameOrder;

/** A 60 s stereo capture: noise under a tone with a slow swell, so the
    frames fall on every side of the gate. */
const juce::AudioBuffer<float>& capture()
{
    // A function-local static runs this lambda once; later calls return a reference to the same
    // buffer, which must stay unmodified because the benchmarks share it.
    static const auto audio = [] {
        const auto numSamples = (int) (captureSeconds * sampleRate);
        auto buffer = testsignals::noise (2, numSamples, 1u, 0.3);
        const auto tone = testsignals::sine (2, numSamples, 220.0, sampleRate, 0.3);

        // The gain climbs linearly from 0.3 at the first sample through 0.65 halfway to just under
        // 1.0 at the end. 0.7 * i is evaluated first, in double, so dividing by the integer
        // numSamples loses no fraction.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (ch, i, (float) (0.3 + 0.7 * i / numSamples) * (buffer.getSample (ch, i) + tone.getSample (ch, i)));

        return buffer;
    }();

    return audio;
}

void setAudioCounters (benchmark::State& state)
{
    // The library multiplies this value by the iteration count and divides by the measured time:
    // 10 iterations in 5 s give 60 * 10 / 5 = 120. UseRealTime on the registrations makes that
    // time wall time.
    state.counters["rtf"] = benchmark::Counter (captureSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

/** The whole record; argument: helper threads (0: all on this thread). Wall time. */
void analyseMix60s (benchmark::State& state)
{
    const auto& audio = capture();
    const auto helpers = (int) state.range (0);

    for (auto _ : state)
        benchmark::DoNotOptimize (vantor::analyseMix (audio, sampleRate, {}, helpers));

    setAudioCounters (state);
}

//==============================================================================
// The stages of one record, each alone on one thread, written as the analysis
// runs them, so that each one's share of the single-thread time shows.
void stageWholeSignalScan (benchmark::State& state)
{
    const auto& audio = capture();
    const auto* l = audio.getReadPointer (0);
    const auto* r = audio.getReadPointer (1);

    for (auto _ : state)
    {
        // Accumulators restart in each iteration and are double, since 2.88 million small products
        // are added up. In order they hold the energy of left and right, their cross product, and
        // the energy of mid and side.
        std::array<double, 5> sums {};
        auto peak = 0.0f;

        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            peak = std::max (peak, std::max (std::abs (l[i]), std::abs (r[i])));
            // Halving keeps mid and side on the scale of the inputs: l = 0.8 and r = 0.2 give m =
            // 0.5 and s = 0.3, and 0.25 + 0.09 equals half of 0.64 + 0.04.
            const auto m = (l[i] + r[i]) * 0.5f;
            const auto s = (l[i] - r[i]) * 0.5f;
            sums[0] += (double) l[i] * l[i];
            sums[1] += (double) r[i] * r[i];
            sums[2] += (double) l[i] * r[i];
            sums[3] += (double) m * m;
            sums[4] += (double) s * s;
        }

        // Without these two uses the results would be dead and the compiler could drop the loop
        // being timed.
        benchmark::DoNotOptimize (sums);
        benchmark::DoNotOptimize (peak);
    }

    setAudioCounters (state);
}

void stageTruePeak (benchmark::State& state)
{
    const auto& audio = capture();

    for (auto _ : state)
        benchmark::DoNotOptimize (vantor::measureTruePeak (audio, 2, audio.getNumSamples(), {}));

    setAudioCounters (state);
}

void stageLoudness (benchmark::State& state)
{
    const auto& audio = capture();

    for (auto _ : state)
        benchmark::DoNotOptimize (vantor::measureLoudness (audio, 2, audio.getNumSamples(), sampleRate, {}));

    setAudioCounters (state);
}

/** Every frame at a quarter-frame hop windowed and transformed in both channels (none gated out). */
void stageFrames (benchmark::State& state)
{
    const auto& audio = capture();
    juce::dsp::FFT fft (frameOrder);
    juce::dsp::WindowingFunction<float> window ((size_t) frameSize, juce::dsp::WindowingFunction<float>::hann);
    // The in-place transform needs room for 2 * frameSize floats, although only the first
    // frameSize hold input.
    std::vector<float> left (2 * frameSize), right (2 * frameSize);
    // One frame for the start, one per full hop, and one more for the remainder: (2880000 - 16384)
    // / 4096 = 699, plus 2 makes 701. The capture must be at least one frame long.
    const auto numFrames = (audio.getNumSamples() - frameSize) / (frameSize / 4) + 2;

    for (auto _ : state)
    {
        auto total = 0.0;

        for (int frame = 0; frame < numFrames; ++frame)
        {
            // The last frame is pulled back to end on the final sample: frame 700 would start at
            // 2867200 and is clamped to 2863616.
            const auto start = std::min (frame * (frameSize / 4), audio.getNumSamples() - frameSize);
            // The previous transform left its magnitudes here, so both buffers are cleared and
            // refilled for every frame.
            std::fill (left.begin(), left.end(), 0.0f);
            std::fill (right.begin(), right.end(), 0.0f);
            std::copy_n (audio.getReadPointer (0, start), frameSize, left.begin());
            std::copy_n (audio.getReadPointer (1, start), frameSize, right.begin());
            window.multiplyWithWindowingTable (left.data(), (size_t) frameSize);
            window.multiplyWithWindowingTable (right.data(), (size_t) frameSize);
            fft.performFrequencyOnlyForwardTransform (left.data(), true);
            fft.performFrequencyOnlyForwardTransform (right.data(), true);

            // Sums the power averaged over both channels, leaving out bin 0 (DC) and bin 8192
            // (Nyquist).
            for (int k = 1; k < frameSize / 2; ++k)
                total += ((double) left[(size_t) k] * left[(size_t) k] + (double) right[(size_t) k] * right[(size_t) k]) / 2.0;
        }

        benchmark::DoNotOptimize (total);
    }

    state.counters["frames"] = numFrames;
    setAudioCounters (state);
}

void stageCrossoverPass (benchmark::State& state)
{
    const auto& audio = capture();
    const auto* l = audio.getReadPointer (0);
    const auto* r = audio.getReadPointer (1);

    for (auto _ : state)
    {
        // A new crossover for each pass, so that no filter state carries over from the end of the
        // capture to its start. Its setup is timed too, but happens once per 2.88 million samples.
        vantor::FourBandCrossover crossover;
        crossover.prepare ({ sampleRate, 1, 2 });
        crossover.setCrossoverFrequencies (120.0f, 1400.0f, 6000.0f);
        std::array<float, 4> bandsL {}, bandsR {};
        std::array<double, 4> sums {};

        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            crossover.processSample (0, l[i], bandsL.data());
            crossover.processSample (1, r[i], bandsR.data());

            // Adds the left-right product of each of the four bands that the three frequencies
            // separate.
            for (size_t j = 0; j < 4; ++j)
                sums[j] += (double) bandsL[j] * bandsR[j];
        }

        benchmark::DoNotOptimize (sums);
    }

    setAudioCounters (state);
}

//==============================================================================
/** The fixed reference workload: 16 biquads in series over the same 60 s
    of stereo, written plainly, so figures from two machines can be compared
    as multiples of it. */
void referenceBiquadCascade (benchmark::State& state)
{
    const auto& audio = capture();

    for (auto _ : state)
        benchmark::DoNotOptimize (benchreference::runBiquadCascade (audio));

    setAudioCounters (state);
}
} // namespace

// Runs once without helpers, the figure to compare the stages with, and once with the analysis's
// own helper count. Wall time is needed because CPU time would by default cover only the calling
// thread.
BENCHMARK (analyseMix60s)->Arg (0)->Arg (vantor::kMixAnalysisHelperThreads)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (stageWholeSignalScan)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (stageTruePeak)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (stageLoudness)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (stageFrames)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (stageCrossoverPass)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (referenceBiquadCascade)->Unit (benchmark::kMillisecond)->UseRealTime();
