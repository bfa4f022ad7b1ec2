#include "engine/TruePeakOversampler.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#if ! JUCE_USE_SIMD
#error "The true-peak oversampler needs JUCE's SIMD registers (SSE, AVX or NEON)"
#endif

// On x86 an AVX path is chosen at run time; the build itself targets the SSE
// baseline, so only that function is compiled for AVX.
#if JUCE_INTEL && (defined(__GNUC__) || defined(__clang__) || defined(_MSC_VER))
#define VANTOR_TRUE_PEAK_AVX 1
#include <immintrin.h>
#if defined(__GNUC__) || defined(__clang__)
#define VANTOR_AVX_TARGET __attribute__ ((target ("avx")))
#define VANTOR_AVX_FMA_TARGET __attribute__ ((target ("avx,fma")))
#define VANTOR_AVX512_TARGET __attribute__ ((target ("avx512f")))
// Keeps a loaded register a register: left alone, GCC loads the same memory again for each use.
#define VANTOR_IN_REGISTERS(a, b) asm("" \
                                      : "+v"(a), "+v"(b))
#else
#define VANTOR_AVX_TARGET
#define VANTOR_AVX_FMA_TARGET
#define VANTOR_AVX512_TARGET
#define VANTOR_IN_REGISTERS(a, b)
#endif
#else
#define VANTOR_TRUE_PEAK_AVX 0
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
constexpr int maxGroupSize = 16 * 4; // AVX-512's largest groups (four registers): whole ones are written
constexpr int outputStride = TruePeakOversampler::maxBlockSize + maxGroupSize; // one row per phase

/** p rounded up to the next SIMD register boundary. */
template <typename Element>
Element* alignedForSimd (Element* p) noexcept
{
    constexpr auto mask = (std::uintptr_t) Vec::SIMDRegisterSize - 1;
    return reinterpret_cast<Element*> ((reinterpret_cast<std::uintptr_t> (p) + mask) & ~mask);
}

constexpr int maxLineLength = historySize + TruePeakOversampler::maxBlockSize + 2 * maxGroupSize;
constexpr int lineStride = (maxLineLength + lanes - 1) / lanes * lanes;

#if VANTOR_TRUE_PEAK_AVX
/** The portable path's sums eight lanes wide, over the unshifted line and the
    weights as weightsFor lays them out. AVX loads need no alignment, so each
    window is read directly and each weight broadcast from memory. Plain
    multiplies and adds (no FMA) keep every output bit-equal to the others.
    Writes the outputs of each phase from firstPhase on to their row of outputs, whole
    groups at a time. */
template <int firstPhase, std::size_t vectors>
VANTOR_AVX_TARGET void outputsOfBlockAvx (const float* samples, const float* weights, int numNew, float* outputs) noexcept
{
    constexpr std::size_t numPhases = TruePeakOversampler::factor - firstPhase;
    constexpr int avxLanes = 8;
    constexpr int avxGroup = avxLanes * (int) vectors;
    static_assert (avxGroup <= maxGroupSize, "a block's last group ends inside the line's zero tail");

    for (int first = 0; first < numNew; first += avxGroup)
    {
        __m256 acc[numPhases][vectors];

        for (auto& phase : acc)
            for (auto& v : phase)
                v = _mm256_setzero_ps();

        for (int m = 0; m < TruePeakOversampler::numTaps; ++m)
        {
            const auto* window = samples + first + m;
            __m256 x[vectors];

            for (int g = 0; g < (int) vectors; ++g)
                x[g] = _mm256_loadu_ps (window + g * avxLanes);

            for (int q = 0; q < (int) numPhases; ++q)
            {
                const auto w = _mm256_broadcast_ss (weights + ((q + firstPhase) * TruePeakOversampler::numTaps + m) * lanes);

                for (int g = 0; g < (int) vectors; ++g)
                    acc[q][g] = _mm256_add_ps (acc[q][g], _mm256_mul_ps (w, x[g]));
            }
        }

        for (int q = 0; q < (int) numPhases; ++q)
            for (int g = 0; g < (int) vectors; ++g)
                _mm256_storeu_ps (outputs + (q + firstPhase) * outputStride + first + g * avxLanes, acc[q][g]);
    }
}

/** Phases 1 to 3 from the kernel's symmetry: phase 2 is its own mirror image and phase 3 is
    phase 1 reversed. With s and d the sums and differences of the inputs m and numTaps - 1 - m,
    phase 2 is even . s, and phases 1 and 3 are even . s plus and minus odd . d: half the
    multiplies, fused with their adds. The sums differ from outputsOfBlockAvx's in rounding only. */
#define VANTOR_FOLDED_KERNEL(name, target, Reg, regLanes, load, store, add, sub, fmadd, zero, broadcast) \
    template <std::size_t vectors>                                                                       \
    target void name (const float* samples, const float* folded, int numNew, float* outputs) noexcept    \
    {                                                                                                    \
        constexpr int half = TruePeakOversampler::numTaps / 2;                                           \
        constexpr int group = regLanes * (int) vectors;                                                  \
        static_assert (group <= maxGroupSize, "a block's last group ends inside the line's zero tail");  \
        for (int first = 0; first < numNew; first += group)                                              \
        {                                                                                                \
            Reg outer[vectors], odd[vectors], middle[vectors];                                           \
            for (int g = 0; g < (int) vectors; ++g)                                                      \
                outer[g] = odd[g] = middle[g] = zero();                                                  \
            for (int m = 0; m < half; ++m)                                                               \
            {                                                                                            \
                const auto* early = samples + first + m;                                                 \
                const auto* late = samples + first + TruePeakOversampler::numTaps - 1 - m;               \
                const auto we = broadcast (folded[m]);                                                   \
                const auto wo = broadcast (folded[half + m]);                                            \
                const auto wm = broadcast (folded[2 * half + m]);                                        \
                for (int g = 0; g < (int) vectors; ++g)                                                  \
                {                                                                                        \
                    auto a = load (early + g * regLanes);                                                \
                    auto b = load (late + g * regLanes);                                                 \
                    VANTOR_IN_REGISTERS (a, b);                                                          \
                    const auto sum = add (a, b);                                                         \
                    outer[g] = fmadd (we, sum, outer[g]);                                                \
                    odd[g] = fmadd (wo, sub (a, b), odd[g]);                                             \
                    middle[g] = fmadd (wm, sum, middle[g]);                                              \
                }                                                                                        \
            }                                                                                            \
            for (int g = 0; g < (int) vectors; ++g)                                                      \
            {                                                                                            \
                store (outputs + outputStride + first + g * regLanes, add (outer[g], odd[g]));           \
                store (outputs + 2 * outputStride + first + g * regLanes, middle[g]);                    \
                store (outputs + 3 * outputStride + first + g * regLanes, sub (outer[g], odd[g]));       \
            }                                                                                            \
        }                                                                                                \
    }

// The same sums eight lanes wide with FMA, and sixteen wide with AVX-512 (whose loads, one
// register for two of the narrower ones, are what the filter waits on).
VANTOR_FOLDED_KERNEL (pointsBetweenSamplesFma, VANTOR_AVX_FMA_TARGET, __m256, 8, _mm256_loadu_ps, _mm256_storeu_ps, _mm256_add_ps, _mm256_sub_ps, _mm256_fmadd_ps, _mm256_setzero_ps, _mm256_set1_ps)
VANTOR_FOLDED_KERNEL (pointsBetweenSamplesAvx512, VANTOR_AVX512_TARGET, __m512, 16, _mm512_loadu_ps, _mm512_storeu_ps, _mm512_add_ps, _mm512_sub_ps, _mm512_fmadd_ps, _mm512_setzero_ps, _mm512_set1_ps)
#undef VANTOR_FOLDED_KERNEL

#endif
} // namespace

TruePeakOversampler::TruePeakOversampler (Path widest)
    : weightStorage ((size_t) (factor * numTaps * lanes + lanes), 0.0f),
      lineStorage ((size_t) (lanes * lineStride + lanes), 0.0f),
      blockOutputs ((size_t) (factor * outputStride), 0.0f),
      foldedWeights ((size_t) (3 * numTaps / 2), 0.0f),
      useAvx (VANTOR_TRUE_PEAK_AVX && widest >= Path::avx && juce::SystemStats::hasAVX()),
      useFma (useAvx && widest >= Path::avxFma && juce::SystemStats::hasFMA3()),
      useAvx512 (useAvx && widest >= Path::avx512 && juce::SystemStats::hasAVX512F())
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

    // The symmetric kernel's halves for the points between samples: phase 1's even and odd parts
    // (averaged with phase 3's mirror image, which they equal but for the table's rounding), then
    // phase 2's even part.
    constexpr int half = numTaps / 2;

    for (int m = 0; m < half; ++m)
    {
        const auto w = [this] (int phase, int tap) { return (double) *weightsFor (phase, tap); };
        const auto mirror = numTaps - 1 - m;
        foldedWeights[(size_t) m] = (float) ((w (1, m) + w (1, mirror) + w (3, m) + w (3, mirror)) / 4.0);
        foldedWeights[(size_t) (half + m)] = (float) ((w (1, m) - w (1, mirror) - w (3, m) + w (3, mirror)) / 4.0);
        foldedWeights[(size_t) (2 * half + m)] = (float) ((w (2, m) + w (2, mirror)) / 2.0);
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

void TruePeakOversampler::processBlock (const float* input, int count, bool samplesAtWholePoints) noexcept
{
    auto* dest = line (0) + historySize;

    for (int i = 0; i < count; ++i)
        dest[i] = std::isfinite (input[i]) ? input[i] : 0.0f;

    processBufferedBlock (count, samplesAtWholePoints);
}

void TruePeakOversampler::processOutputs (const float* input, float* outputs, int numSamples, bool samplesAtWholePoints) noexcept
{
    for (int start = 0; start < numSamples; start += maxBlockSize)
    {
        const auto count = std::min (maxBlockSize, numSamples - start);
        processBlock (input + start, count, samplesAtWholePoints);
        auto* out = outputs + factor * start;

        for (int i = 0; i < count; ++i)
            for (int p = 0; p < factor; ++p)
                out[factor * i + p] = blockOutputs[(size_t) (p * outputStride + i)];
    }
}

float TruePeakOversampler::process (const float* input, int numSamples) noexcept
{
    auto peak = 0.0f;

    for (int start = 0; start < numSamples; start += maxBlockSize)
    {
        const auto count = std::min (maxBlockSize, numSamples - start);
        processBlock (input + start, count, false);
        peak = std::max (peak, largestOf (count));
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
        processBufferedBlock (count, false);
        peak = std::max (peak, largestOf (count));
    }

    return peak;
}

float TruePeakOversampler::largestOf (int numNew) const noexcept
{
    // std::max keeps its first argument against a NaN (only an overflowing sum of huge inputs
    // makes one): the peak so far stays.
    auto peak = 0.0f;

    for (int p = 0; p < factor; ++p)
        for (int i = 0; i < numNew; ++i)
            peak = std::max (peak, std::abs (blockOutputs[(size_t) (p * outputStride + i)]));

    return peak;
}

float TruePeakOversampler::getWeight (int phase, int tap) const noexcept
{
    return *weightsFor (juce::jlimit (0, factor - 1, phase), juce::jlimit (0, numTaps - 1, tap));
}

float TruePeakOversampler::getPhaseGain (int phase) const noexcept
{
    auto sum = 0.0;

    for (int m = 0; m < numTaps; ++m)
        sum += (double) *weightsFor (juce::jlimit (0, factor - 1, phase), m);

    return (float) sum;
}

void TruePeakOversampler::processBufferedBlock (int numNew, bool samplesAtWholePoints) noexcept
{
    auto* samples = line (0);

    // The last group's spare lanes read these zeros; their outputs are dropped.
    std::fill (samples + historySize + numNew, samples + lineStride, 0.0f);

    if (samplesAtWholePoints)
    {
        // Phase 0 lies on the input latencyInSamples back, which the history still holds.
        std::copy_n (samples + historySize - latencyInSamples, numNew, blockOutputs.data());

#if VANTOR_TRUE_PEAK_AVX
        if (useAvx512)
            pointsBetweenSamplesAvx512<4> (samples, foldedWeights.data(), numNew, blockOutputs.data());
        else if (useFma)
            pointsBetweenSamplesFma<3> (samples, foldedWeights.data(), numNew, blockOutputs.data());
        else if (useAvx)
            outputsOfBlockAvx<1, 3> (samples, weightsFor (0, 0), numNew, blockOutputs.data());
        else
            outputsOfBlockPortable<1> (numNew);
#else
        outputsOfBlockPortable<1> (numNew);
#endif
    }
    else
    {
#if VANTOR_TRUE_PEAK_AVX
        if (useAvx)
            outputsOfBlockAvx<0, vectorsPerGroup> (samples, weightsFor (0, 0), numNew, blockOutputs.data());
        else
            outputsOfBlockPortable<0> (numNew);
#else
        outputsOfBlockPortable<0> (numNew);
#endif
    }

    std::copy_n (samples + numNew, historySize, samples);
}

template <int firstPhase>
void TruePeakOversampler::outputsOfBlockPortable (int numNew) noexcept
{
    const auto* samples = line (0);
    const auto groups = (numNew + groupSize - 1) / groupSize;
    const auto length = historySize + groups * groupSize;

    for (int shift = 1; shift < lanes; ++shift)
        std::copy_n (samples + shift, length, line (shift));

    for (int first = 0; first < numNew; first += groupSize)
    {
        // Output phase p of input first + j sums samples[first + j + m] * weight (p, m)
        // over m from the oldest input up, in the interpolator's own order. The
        // window of a tap m lies in the line shifted by m % lanes, aligned.
        Vec acc[(std::size_t) (factor - firstPhase)][vectorsPerGroup];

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

                for (int q = 0; q < factor - firstPhase; ++q)
                {
                    const auto w = Vec::fromRawArray (weightsFor (q + firstPhase, tapBase + shift));

                    for (int g = 0; g < vectorsPerGroup; ++g)
                        acc[q][g] = acc[q][g] + w * x[g];
                }
            }
        }

        for (int q = 0; q < factor - firstPhase; ++q)
            for (int g = 0; g < vectorsPerGroup; ++g)
                for (size_t j = 0; j < (size_t) lanes; ++j)
                    blockOutputs[(size_t) ((q + firstPhase) * outputStride + first + g * lanes) + j] = acc[q][g].get (j);
    }
}

} // namespace vantor
