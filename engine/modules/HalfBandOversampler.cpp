#include "engine/modules/HalfBandOversampler.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VANTOR_HALF_BAND_SSE 1
#else
#define VANTOR_HALF_BAND_SSE 0
#endif

// Where the processor has AVX, chosen at run time, the filters also compute eight outputs per
// register; only those functions are compiled for AVX (plain multiplies and adds, no FMA, so every
// output is the same sum in the same order whichever path computes it).
#if VANTOR_HALF_BAND_SSE && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VANTOR_HALF_BAND_AVX 1
#define VANTOR_HALF_BAND_AVX_TARGET __attribute__ ((target ("avx")))
#else
#define VANTOR_HALF_BAND_AVX 0
#endif

namespace vantor
{

namespace
{
// Moves the last `keep` samples of a history line (keep + used long) to its front.
void keepHistory (float* line, int keep, int used) noexcept
{
    if (used > 0 && keep > 0)
        std::memmove (line, line + used, sizeof (float) * (size_t) keep);
}

#if VANTOR_HALF_BAND_SSE
// Outputs i .. i + 4 * groups - 1 of a half-band filter: per output the same sum, in the same order,
// as the scalar form. Several registers of outputs at once hide the latency of each one's chain of
// additions and share the coefficient and offset loads.
template <int groups>
inline void filterGroup (const std::vector<int>& older, const std::vector<int>& newer, const std::vector<float>& coefficient, const float* x, int i, __m128* sums) noexcept
{
    for (int g = 0; g < groups; ++g)
        sums[g] = _mm_setzero_ps();

    const auto taps = coefficient.size();

    for (size_t t = 0; t < taps; ++t)
    {
        const auto* a = x + i - older[t];
        const auto* b = x + i - newer[t];
        const auto c = _mm_set1_ps (coefficient[t]);

        for (int g = 0; g < groups; ++g)
            sums[g] = _mm_add_ps (sums[g], _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (a + 4 * g), _mm_loadu_ps (b + 4 * g)), c));
    }
}

constexpr int wideGroups = 4; // 16 outputs per pass: four independent sums
#endif

#if VANTOR_HALF_BAND_AVX
/** filterGroup, eight outputs per register. */
template <int groups>
VANTOR_HALF_BAND_AVX_TARGET inline void filterGroupAvx (const int* older, const int* newer, const float* coefficient, size_t taps, const float* x, int i, __m256* sums) noexcept
{
    for (int g = 0; g < groups; ++g)
        sums[g] = _mm256_setzero_ps();

    for (size_t t = 0; t < taps; ++t)
    {
        const auto* a = x + i - older[t];
        const auto* b = x + i - newer[t];
        const auto c = _mm256_set1_ps (coefficient[t]);

        for (int g = 0; g < groups; ++g)
            sums[g] = _mm256_add_ps (sums[g], _mm256_mul_ps (_mm256_add_ps (_mm256_loadu_ps (a + 8 * g), _mm256_loadu_ps (b + 8 * g)), c));
    }
}

/** Outputs 2 first .. 2 first + 15 of an up filter: eight even ones from the sums, interleaved with
    the centre tap's odd ones. */
VANTOR_HALF_BAND_AVX_TARGET inline void storeUpAvx (float* out, const float* x, int first, __m256 even, bool centreUsed, int centreOffset, __m256 centreFactor) noexcept
{
    const auto odd = centreUsed ? _mm256_mul_ps (_mm256_loadu_ps (x + first - centreOffset), centreFactor)
                                : _mm256_mul_ps (_mm256_setzero_ps(), centreFactor);
    const auto low = _mm256_unpacklo_ps (even, odd); // pairs 0, 1 | 4, 5
    const auto high = _mm256_unpackhi_ps (even, odd); // pairs 2, 3 | 6, 7
    _mm256_storeu_ps (out + 2 * first, _mm256_permute2f128_ps (low, high, 0x20));
    _mm256_storeu_ps (out + 2 * first + 8, _mm256_permute2f128_ps (low, high, 0x31));
}

/** The up filter over as many whole groups of eight inputs as there are; returns how many it took. */
VANTOR_HALF_BAND_AVX_TARGET int upsampleAvx (const int* older, const int* newer, const float* coefficient, size_t taps, const float* x, float* out, int numSamples, bool centreUsed, int centreOffset, float centre) noexcept
{
    const auto centreFactor = _mm256_set1_ps (centre);
    int i = 0;

    for (; i + 8 * wideGroups <= numSamples; i += 8 * wideGroups)
    {
        __m256 even[wideGroups];
        filterGroupAvx<wideGroups> (older, newer, coefficient, taps, x, i, even);

        for (int g = 0; g < wideGroups; ++g)
            storeUpAvx (out, x, i + 8 * g, even[g], centreUsed, centreOffset, centreFactor);
    }

    for (; i + 8 <= numSamples; i += 8)
    {
        __m256 even[1];
        filterGroupAvx<1> (older, newer, coefficient, taps, x, i, even);
        storeUpAvx (out, x, i, even[0], centreUsed, centreOffset, centreFactor);
    }

    return i;
}

/** The down filter over as many whole groups of eight outputs as there are; returns how many it made. */
VANTOR_HALF_BAND_AVX_TARGET int downsampleAvx (const int* older, const int* newer, const float* coefficient, size_t taps, const float* even, const float* odd, float* output, int numSamples, int delay, float centre) noexcept
{
    const auto centreFactor = _mm256_set1_ps (centre);
    int i = 0;

    for (; i + 8 * wideGroups <= numSamples; i += 8 * wideGroups)
    {
        __m256 sums[wideGroups];
        filterGroupAvx<wideGroups> (older, newer, coefficient, taps, even, i, sums);

        for (int g = 0; g < wideGroups; ++g)
            _mm256_storeu_ps (output + i + 8 * g, _mm256_add_ps (sums[g], _mm256_mul_ps (_mm256_loadu_ps (odd + i + 8 * g - delay), centreFactor)));
    }

    for (; i + 8 <= numSamples; i += 8)
    {
        __m256 sums[1];
        filterGroupAvx<1> (older, newer, coefficient, taps, even, i, sums);
        _mm256_storeu_ps (output + i, _mm256_add_ps (sums[0], _mm256_mul_ps (_mm256_loadu_ps (odd + i - delay), centreFactor)));
    }

    return i;
}
#endif
} // namespace

HalfBandOversampler::HalfBandOversampler (int channels, bool allowAvx)
    : numChannels (juce::jmax (1, channels)),
      useAvx (VANTOR_HALF_BAND_AVX && allowAvx && juce::SystemStats::hasAVX())
{
    // The maximum-quality half-band equiripple designs of juce::dsp::Oversampling: the first
    // stage has the narrower transition band, each later one 10 dB more stopband rejection.
    auto total = 0.0f;
    size_t order = 1;

    for (size_t n = 0; n < stages.size(); ++n)
    {
        auto& stage = stages[n];
        const auto narrow = n == 0 ? 0.5f : 1.0f;
        int orderUp = 0, orderDown = 0;
        stage.up = design (0.10f * narrow, -90.0f + 10.0f * (float) n, orderUp);
        stage.down = design (0.12f * narrow, -75.0f + 10.0f * (float) n, orderDown);

        // Up: the centre tap sits at index N / 2 + 1 of the filter memory, which holds the
        // input only at even indices (N - 1 - 2 j for the sample j steps back).
        const auto nUp = orderUp + 1;
        const auto centreIndex = nUp / 2 + 1;
        stage.centreUpUsed = (centreIndex % 2) == 0;
        stage.centreOffsetUp = stage.centreUpUsed ? (nUp - 1 - centreIndex) / 2 : 0;

        // Down: the odd samples pass a delay of N / 4 + 1 steps to the centre tap.
        stage.oddDelay = (orderDown + 1) / 2 / 2 + 1;

        order *= 2;
        total += (float) (orderUp + orderDown) * 0.5f / (float) order;
    }

    latency = total;
}

HalfBandOversampler::~HalfBandOversampler() = default;

HalfBandOversampler::HalfBand HalfBandOversampler::design (float transitionWidth, float stopbandDb, int& order)
{
    const auto coefficients = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionWidth, stopbandDb);
    const auto* fir = coefficients->getRawCoefficients();
    const auto n = (int) coefficients->getFilterOrder() + 1;
    order = n - 1;

    // A half-band design has an odd length; its memory then holds samples at even indices only.
    jassert (n % 2 == 1);

    HalfBand filter;
    const auto half = n / 2;

    for (int k = 0; k < half; k += 2)
    {
        filter.olderOffset.push_back ((n - 1 - k) / 2);
        filter.newerOffset.push_back (k / 2);
        filter.coefficient.push_back (fir[k]);
    }

    filter.centre = fir[half];
    filter.history = (n - 1) / 2;
    return filter;
}

void HalfBandOversampler::prepare (int maxBlockSize)
{
    auto samples = juce::jmax (1, maxBlockSize);

    for (auto& stage : stages)
    {
        stage.upHistory.setSize (numChannels, stage.up.history + samples);
        stage.evenHistory.setSize (numChannels, stage.down.history + samples);
        stage.oddHistory.setSize (numChannels, stage.oddDelay + samples);
        stage.output.setSize (numChannels, 2 * samples);
        samples *= 2;
    }

    reset();
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        stage.upHistory.clear();
        stage.evenHistory.clear();
        stage.oddHistory.clear();
        stage.output.clear();
    }
}

float HalfBandOversampler::getLatencyInSamples() const noexcept
{
    return latency;
}

float HalfBandOversampler::filterOutput (const HalfBand& filter, const float* x, int i) noexcept
{
    auto sum = 0.0f;

    for (size_t t = 0; t < filter.coefficient.size(); ++t)
        sum += (x[i - filter.olderOffset[t]] + x[i - filter.newerOffset[t]]) * filter.coefficient[t];

    return sum;
}

void HalfBandOversampler::upsample (Stage& stage, int channel, const float* input, int numSamples, [[maybe_unused]] bool wide) noexcept
{
    auto* line = stage.upHistory.getWritePointer (channel);
    const auto keep = stage.up.history;
    auto* x = line + keep;
    auto* out = stage.output.getWritePointer (channel);

    for (int i = 0; i < numSamples; ++i)
        x[i] = 2.0f * input[i];

    const auto centre = stage.up.centre;
    const auto centreOffset = stage.centreOffsetUp;
    const auto centreUsed = stage.centreUpUsed;
    int i = 0;

#if VANTOR_HALF_BAND_SSE
    const auto centreFactor = _mm_set1_ps (centre);

    const auto storeUp = [&] (int first, __m128 even) {
        const auto odd = centreUsed ? _mm_mul_ps (_mm_loadu_ps (x + first - centreOffset), centreFactor)
                                    : _mm_mul_ps (_mm_setzero_ps(), centreFactor);
        _mm_storeu_ps (out + 2 * first, _mm_unpacklo_ps (even, odd));
        _mm_storeu_ps (out + 2 * first + 4, _mm_unpackhi_ps (even, odd));
    };

#if VANTOR_HALF_BAND_AVX
    if (wide)
        i = upsampleAvx (stage.up.olderOffset.data(), stage.up.newerOffset.data(), stage.up.coefficient.data(), stage.up.coefficient.size(), x, out, numSamples, centreUsed, centreOffset, centre);
#endif

    for (; i + 4 * wideGroups <= numSamples; i += 4 * wideGroups)
    {
        __m128 even[wideGroups];
        filterGroup<wideGroups> (stage.up.olderOffset, stage.up.newerOffset, stage.up.coefficient, x, i, even);

        for (int g = 0; g < wideGroups; ++g)
            storeUp (i + 4 * g, even[g]);
    }

    for (; i + 4 <= numSamples; i += 4)
    {
        __m128 even[1];
        filterGroup<1> (stage.up.olderOffset, stage.up.newerOffset, stage.up.coefficient, x, i, even);
        storeUp (i, even[0]);
    }
#endif

    for (; i < numSamples; ++i)
    {
        out[2 * i] = filterOutput (stage.up, x, i);
        out[2 * i + 1] = (centreUsed ? x[i - centreOffset] : 0.0f) * centre;
    }

    keepHistory (line, keep, numSamples);
}

void HalfBandOversampler::downsample (Stage& stage, int channel, float* output, int numSamples, [[maybe_unused]] bool wide) noexcept
{
    const auto* in = stage.output.getReadPointer (channel);
    auto* evenLine = stage.evenHistory.getWritePointer (channel);
    auto* oddLine = stage.oddHistory.getWritePointer (channel);
    const auto keepEven = stage.down.history;
    const auto delay = stage.oddDelay;
    auto* even = evenLine + keepEven;
    auto* odd = oddLine + delay;

    for (int i = 0; i < numSamples; ++i)
    {
        even[i] = in[2 * i];
        odd[i] = in[2 * i + 1];
    }

    const auto centre = stage.down.centre;
    int i = 0;

#if VANTOR_HALF_BAND_AVX
    if (wide)
        i = downsampleAvx (stage.down.olderOffset.data(), stage.down.newerOffset.data(), stage.down.coefficient.data(), stage.down.coefficient.size(), even, odd, output, numSamples, delay, centre);
#endif

#if VANTOR_HALF_BAND_SSE
    const auto centreFactor = _mm_set1_ps (centre);

    for (; i + 4 * wideGroups <= numSamples; i += 4 * wideGroups)
    {
        __m128 sums[wideGroups];
        filterGroup<wideGroups> (stage.down.olderOffset, stage.down.newerOffset, stage.down.coefficient, even, i, sums);

        for (int g = 0; g < wideGroups; ++g)
            _mm_storeu_ps (output + i + 4 * g, _mm_add_ps (sums[g], _mm_mul_ps (_mm_loadu_ps (odd + i + 4 * g - delay), centreFactor)));
    }

    for (; i + 4 <= numSamples; i += 4)
    {
        __m128 sums[1];
        filterGroup<1> (stage.down.olderOffset, stage.down.newerOffset, stage.down.coefficient, even, i, sums);
        _mm_storeu_ps (output + i, _mm_add_ps (sums[0], _mm_mul_ps (_mm_loadu_ps (odd + i - delay), centreFactor)));
    }
#endif

    for (; i < numSamples; ++i)
        output[i] = filterOutput (stage.down, even, i) + odd[i - delay] * centre;

    keepHistory (evenLine, keepEven, numSamples);
    keepHistory (oddLine, delay, numSamples);
}

juce::dsp::AudioBlock<float> HalfBandOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    const auto channels = juce::jmin ((int) input.getNumChannels(), numChannels);
    const auto samples = juce::jmin ((int) input.getNumSamples(), stages[0].output.getNumSamples() / 2);

    for (int ch = 0; ch < channels; ++ch)
        upsample (stages[0], ch, input.getChannelPointer ((size_t) ch), samples, useAvx);

    for (int ch = 0; ch < channels; ++ch)
        upsample (stages[1], ch, stages[0].output.getReadPointer (ch), 2 * samples, useAvx);

    return juce::dsp::AudioBlock<float> (stages[1].output).getSubsetChannelBlock (0, (size_t) channels).getSubBlock (0, (size_t) (factor * samples));
}

void HalfBandOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    const auto channels = juce::jmin ((int) output.getNumChannels(), numChannels);
    const auto samples = juce::jmin ((int) output.getNumSamples(), stages[0].output.getNumSamples() / 2);

    for (int ch = 0; ch < channels; ++ch)
        downsample (stages[1], ch, stages[0].output.getWritePointer (ch), 2 * samples, useAvx);

    for (int ch = 0; ch < channels; ++ch)
        downsample (stages[0], ch, output.getChannelPointer ((size_t) ch), samples, useAvx);
}

} // namespace vantor
