#pragma once

#include <array>
#include <vector>

namespace vantor
{

/** 4x oversampling for true-peak measurement: JUCE's windowed-sinc
    interpolator at a speed ratio of 0.25, run as a polyphase FIR.

    At that ratio the interpolator only ever evaluates its kernel at four
    sub-sample phases, so the kernel is read once per phase (from the
    interpolator's own impulse response) and applied to whole blocks. Each
    output is summed in the interpolator's own order, oldest input first, so it
    gives the same values for a fraction of the cost. Like the interpolator,
    output phase p of input n lies 100 - p / 4 input samples before it: feed
    latencyInSamples zeros after the last input to reach its neighbourhood. */
class TruePeakOversampler
{
public:
    static constexpr int factor = 4;
    static constexpr int numTaps = 200; // the interpolator's history
    static constexpr int latencyInSamples = 100;

    TruePeakOversampler();

    /** Clears the history, as a fresh interpolator has it. */
    void reset() noexcept;

    /** Feeds numSamples samples (non-finite ones count as 0) and returns the
        largest absolute value of the factor * numSamples outputs they produce. */
    float process (const float* input, int numSamples) noexcept;

    /** Feeds numSamples zeros; returns as process does. */
    float processSilence (int numSamples) noexcept;

private:
    static constexpr int maxBlockSize = 1024;

    float processBufferedBlock (int numNew) noexcept;

    // weights[p][m]: weight of the m-th oldest of the numTaps latest inputs in output phase p.
    std::array<std::array<float, numTaps>, factor> weights;

    // numTaps - 1 samples of history, then up to maxBlockSize new ones, then zeros for the last group's spare lanes.
    std::vector<float> buffer;
};

} // namespace vantor
