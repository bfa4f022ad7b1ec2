#include "assistant/analysis/TruePeakOversampler.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#if ! JUCE_USE_SIMD
#error "The true-peak oversampler needs JUCE's SIMD registers (SSE, AVX or NEON)"
#endif

namespace vantor
{
namespace
{
using Vec = juce::dsp::SIMDRegister<float>;

constexpr double speedRatio = 1.0 / TruePeakOversampler::factor;
constexpr int historySize = TruePeakOversampler::numTaps - 1;

constexpr int lanes = (int) Vec::SIMDNumElements;
static_assert (TruePeakOversampler::numTaps % lanes == 0, "taps are walked a register's width at a time");

// Inputs computed together: two registers of consecutive inputs for each of
// the four phases keep eight accumulators busy without spilling (SSE has 16).
constexpr int vectorsPerGroup = 2;
constexpr int groupSize = lanes * vectorsPerGroup;

/** p rounded up to the next SIMD register boundary. */
template <typename Element>
Element* alignedForSimd (Element* p) noexcept
{
    constexpr auto mask = (std::uintptr_t) Vec::SIMDRegisterSize - 1;
    return reinterpret_cast<Element*> ((reinterpret_cast<std::uintptr_t> (p) + mask) & ~mask);
}

constexpr int maxLineLength = historySize + TruePeakOversampler::maxBlockSize + 2 * groupSize;
constexpr int lineStride = (maxLineLength + lanes - 1) / lanes * lanes;
} // namespace

TruePeakOversampler::TruePeakOversampler()
    : weightStorage ((size_t) (factor * numTaps * lanes + lanes), 0.0f),
      lineStorage ((size_t) (lanes * lineStride + lanes), 0.0f)
{
    // The interpolator's answer to a unit impulse followed by silence is its
    // kernel: the output of phase p after the n-th push holds the weight of the
    // input n samples back, that is the (numTaps - 1 - n)-th oldest. Taken
    // this way the weights are exactly the ones the interpolator uses.
    std::array<float, numTaps> impulse {};
    impulse[0] = 1.0f;
    std::array<float, (size_t) (numTaps * factor)> response {};

    juce::WindowedSincInterpolator interpolator;
    interpolator.process (speedRatio, impulse.data(), response.data(), (int) response.size());

    for (int n = 0; n < numTaps; ++n)
    {
        for (int p = 0; p < factor; ++p)
        {
            auto* w = alignedForSimd (weightStorage.data()) + (p * numTaps + numTaps - 1 - n) * lanes;
            std::fill_n (w, lanes, response[(size_t) (n * factor + p)]);
        }
    }
}

float* TruePeakOversampler::line (int shift) noexcept
{
    return alignedForSimd (lineStorage.data()) + shift * lineStride;
}

const float* TruePeakOversampler::weightsFor (int phase, int tap) const noexcept
{
    return alignedForSimd (weightStorage.data()) + (phase * numTaps + tap) * lanes;
}

void TruePeakOversampler::reset() noexcept
{
    std::fill (lineStorage.begin(), lineStorage.end(), 0.0f);
}

float TruePeakOversampler::process (const float* input, int numSamples) noexcept
{
    auto peak = 0.0f;

    for (int start = 0; start < numSamples; start += maxBlockSize)
    {
        const auto count = std::min (maxBlockSize, numSamples - start);
        auto* dest = line (0) + historySize;

        for (int i = 0; i < count; ++i)
            dest[i] = std::isfinite (input[start + i]) ? input[start + i] : 0.0f;

        peak = std::max (peak, processBufferedBlock (count));
    }

    return peak;
}

float TruePeakOversampler::processSilence (int numSamples) noexcept
{
    auto peak = 0.0f;

    for (int start = 0; start < numSamples; start += maxBlockSize)
    {
        const auto count = std::min (maxBlockSize, numSamples - start);
        std::fill_n (line (0) + historySize, count, 0.0f);
        peak = std::max (peak, processBufferedBlock (count));
    }

    return peak;
}

float TruePeakOversampler::processBufferedBlock (int numNew) noexcept
{
    auto* samples = line (0);

    // The last group's spare lanes read these zeros; their outputs are dropped.
    const auto groups = (numNew + groupSize - 1) / groupSize;
    const auto length = historySize + groups * groupSize + lanes;
    std::fill (samples + historySize + numNew, samples + length, 0.0f);

    for (int shift = 1; shift < lanes; ++shift)
        std::copy_n (samples + shift, length - lanes, line (shift));

    auto peaks = Vec::expand (0.0f);
    auto tailPeak = 0.0f;

    for (int first = 0; first < numNew; first += groupSize)
    {
        // Output phase p of input first + j sums samples[first + j + m] * weight (p, m)
        // over m from the oldest input up, in the interpolator's own order. The
        // window of a tap m lies in the line shifted by m % lanes, aligned.
        Vec acc[factor][vectorsPerGroup];

        for (auto& phase : acc)
            for (auto& v : phase)
                v = Vec::expand (0.0f);

        for (int tapBase = 0; tapBase < numTaps; tapBase += lanes)
        {
            for (int shift = 0; shift < lanes; ++shift)
            {
                const auto* window = line (shift) + first + tapBase;
                Vec x[vectorsPerGroup];

                for (int g = 0; g < vectorsPerGroup; ++g)
                    x[g] = Vec::fromRawArray (window + g * lanes);

                for (int p = 0; p < factor; ++p)
                {
                    const auto w = Vec::fromRawArray (weightsFor (p, tapBase + shift));

                    for (int g = 0; g < vectorsPerGroup; ++g)
                        acc[p][g] = acc[p][g] + w * x[g];
                }
            }
        }

        const auto valid = std::min (groupSize, numNew - first);

        for (int p = 0; p < factor; ++p)
        {
            for (int g = 0; g < vectorsPerGroup; ++g)
            {
                if (valid == groupSize)
                {
                    // x86's max returns its second operand when one is NaN (only an
                    // overflowing sum of huge inputs makes one): keep the peak.
                    peaks = Vec::max (Vec::abs (acc[p][g]), peaks);
                }
                else
                {
                    for (int j = 0; j < lanes && g * lanes + j < valid; ++j)
                        tailPeak = std::max (tailPeak, std::abs (acc[p][g].get ((size_t) j)));
                }
            }
        }
    }

    for (size_t j = 0; j < (size_t) lanes; ++j)
        tailPeak = std::max (tailPeak, peaks.get (j));

    std::copy_n (samples + numNew, historySize, samples);
    return tailPeak;
}

} // namespace vantor
