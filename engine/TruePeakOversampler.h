#pragma once

#include <vector>

namespace vantor
{

/** 4x oversampling for true-peak measurement (the assistant's meter and the
    maximizer's output stage use this one): JUCE's windowed-sinc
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
    static constexpr int maxBlockSize = 1024; // inputs filtered per pass; longer calls are split

    /** The widest instructions the filter may use; it takes the widest of
        them that the CPU has. */
    enum class Path
    {
        portable, // JUCE's SIMD registers (SSE or NEON)
        avx,
        avxFma,
        avx512
    };

    explicit TruePeakOversampler (Path widest = Path::avx512);

    /** Clears the history, as a fresh interpolator has it. */
    void reset() noexcept;

    /** Feeds numSamples samples (non-finite ones count as 0) and returns the
        largest absolute value of the factor * numSamples outputs they produce. */
    float process (const float* input, int numSamples) noexcept;

    /** Feeds numSamples zeros; returns as process does. */
    float processSilence (int numSamples) noexcept;

    /** Feeds numSamples samples as process does and writes their factor *
        numSamples outputs in time order: outputs[factor * i + p] is phase p
        of input i, which lies latencyInSamples - p / factor inputs before it.
        With samplesAtWholePoints, phase 0 is the input sample it lies on
        instead of the interpolator's value there (which differs from it a
        little for content near the band edge), and costs nothing; the other
        phases then come from the kernel's symmetric halves where the CPU has
        FMA, which round a little differently from the interpolator. */
    void processOutputs (const float* input, float* outputs, int numSamples, bool samplesAtWholePoints = false) noexcept;

    /** The sum of a phase's weights: its gain at low frequencies. */
    float getPhaseGain (int phase) const noexcept;

    /** The weight of the tap-th oldest of the numTaps latest inputs in output
        phase p (0 <= tap < numTaps): the kernel as the filter applies it. */
    float getWeight (int phase, int tap) const noexcept;

private:
    void processBlock (const float* input, int count, bool samplesAtWholePoints) noexcept; // count <= maxBlockSize
    void processBufferedBlock (int numNew, bool samplesAtWholePoints) noexcept;
    template <int firstPhase>
    void outputsOfBlockPortable (int numNew) noexcept;
    float largestOf (int numNew) const noexcept;
    float* line (int shift) noexcept;
    const float* weightsFor (int phase, int tap) const noexcept;

    // weights[p][m]: weight of the m-th oldest of the numTaps latest inputs in
    // output phase p, each repeated across a SIMD register.
    std::vector<float> weightStorage;

    // numTaps - 1 samples of history, then up to maxBlockSize new ones, then
    // zeros for the last group's spare lanes; followed by copies of that line
    // shifted by 1 to (register width - 1) samples, so that every window can
    // be loaded from an aligned address.
    std::vector<float> lineStorage;

    // The block's outputs, one row per phase (with room for the last
    // group's spare lanes).
    std::vector<float> blockOutputs;

    // The kernel's symmetric halves for phases 1 to 3 (see processBufferedBlock).
    std::vector<float> foldedWeights;

    bool useAvx = false; // x86 CPUs with AVX run the filter eight lanes wide
    bool useFma = false; // and with FMA too, the points between samples from the folded kernel
    bool useAvx512 = false; // which AVX-512 runs sixteen lanes wide
};

} // namespace vantor
