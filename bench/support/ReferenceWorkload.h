#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <vector>

// The fixed reference workload that speed claims are measured against, in the same run: machines
// differ by a factor of two or more, and they are shared and noisy, but a ratio to this holds.
namespace benchreference
{

/** 16 biquads in series (the same gentle low-pass in every stage) over every channel, written
    plainly; returns the sum of the last stage's output, for DoNotOptimize. */
inline float runBiquadCascade (const juce::AudioBuffer<float>& audio)
{
    // b0 b1 b2 a1 a2
    constexpr double b0 = 0.2066, b1 = 0.4131, b2 = 0.2066, a1 = -0.3695, a2 = 0.1958;
    auto result = 0.0f;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        std::array<std::array<float, 4>, 16> z {};
        const auto* x = audio.getReadPointer (ch);

        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            auto v = x[i];

            for (auto& s : z)
            {
                const auto y = (float) (b0 * v + b1 * s[0] + b2 * s[1] - a1 * s[2] - a2 * s[3]);
                s = { v, s[0], y, s[2] };
                v = y;
            }

            result += v;
        }
    }

    return result;
}

/** One second of 48 kHz stereo noise, the reference workload's input. */
inline const juce::AudioBuffer<float>& referenceInput()
{
    static const auto audio = [] {
        juce::AudioBuffer<float> buffer (2, 48000);
        std::mt19937 rng (5u);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, dist (rng));

        return buffer;
    }();

    return audio;
}

/** The reference workload's real-time factor now: the median of `runs` timings. */
inline double referenceRealtimeFactor (int runs = 3)
{
    const auto& audio = referenceInput();
    std::vector<double> seconds;

    for (int run = 0; run < runs; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (runBiquadCascade (audio));
        seconds.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    const auto middle = seconds.begin() + (std::ptrdiff_t) (seconds.size() / 2);
    std::nth_element (seconds.begin(), middle, seconds.end());
    return 1.0 / *middle; // one second of audio per run
}

/** Times the loop of a real-time benchmark whose iteration processes audioSeconds of audio, and
    reports "rtf" (audio seconds per CPU second, as a rate) and "xReference": the loop's wall-clock
    real-time factor as a multiple of the reference workload's, timed right before and right after
    the loop (the mean of the two), so that both see the same load on a shared machine. */
class RealtimeTimer
{
public:
    explicit RealtimeTimer (double audioSecondsPerIteration)
        : audioSeconds (audioSecondsPerIteration),
          referenceBefore (referenceRealtimeFactor (5)),
          start (std::chrono::steady_clock::now())
    {
    }

    void report (benchmark::State& state) const
    {
        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.counters["rtf"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsIterationInvariantRate);

        if (elapsed > 0.0)
            state.counters["xReference"] = (audioSeconds * (double) state.iterations() / elapsed) / (0.5 * (referenceBefore + referenceRealtimeFactor (5)));
    }

private:
    double audioSeconds;
    double referenceBefore;
    std::chrono::steady_clock::time_point start;
};

} // namespace benchreference
