#include "engine/modules/FourBandCrossover.h"

#include "engine/DspHelpers.h"

namespace vantor
{

namespace
{
// Lower bound tested first: when the range is empty (lo above hi) the lower
// bound wins, and a NaN falls back to it as well.
float limitLowerFirst (float value, float lo, float hi) noexcept
{
    if (! (value >= lo))
        return lo;

    return value > hi ? hi : value;
}

using Simd = juce::dsp::SIMDRegister<float>;
static_assert (Simd::size() == 4, "the crossover lays its filters out in four lanes");

const float r2 = (float) std::sqrt (2.0);

// One second-order section's coefficients for one lane (float) or four (Simd): g is the
// prewarped tan (pi fc / fs), h = 1 / (1 + sqrt2 g + g^2), and the products the recursion uses.
template <typename T>
struct SectionCoefficients
{
    T g, twoG, gSquared, h, hTimesR2PlusG;
};

// One second-order Butterworth low-pass in the state-variable form of
// juce::dsp::LinkwitzRileyFilter, on the same two states, with its sums regrouped so that
// each state's update is a short chain of operations. Returns the low-pass output; yH and yB
// are the high- and band-pass outputs.
template <typename T>
inline T butterworthLowPass (T x, const SectionCoefficients<T>& c, T& s1, T& s2, T& yH, T& yB) noexcept
{
    yH = c.h * (x - s2) - c.hTimesR2PlusG * s1;
    yB = s1 + c.g * yH;

    const auto gs1 = c.g * s1;
    const auto u = c.gSquared * yH;
    const auto yL = (s2 + gs1) + u;

    s1 = s1 + c.twoG * yH;
    s2 = yL + (gs1 + u);
    return yL;
}

// One fourth-order Linkwitz-Riley split: two Butterworth low-passes in a row give low, and
// high is the split's all-pass response minus low, so low + high is that all-pass.
template <typename T>
inline void splitLinkwitzRiley (T x, const SectionCoefficients<T>& c, T& s1, T& s2, T& s3, T& s4, T& low, T& high) noexcept
{
    T yH, yB, secondH, secondB;
    const auto yL = butterworthLowPass (x, c, s1, s2, yH, yB);
    low = butterworthLowPass (yL, c, s3, s4, secondH, secondB);
    high = ((yL - T (r2) * yB) + yH) - low;
}

// The all-pass a split's two outputs add up to, (s^2 - sqrt2 s + 1) / (s^2 + sqrt2 s + 1):
// only the first low-pass is needed, the second cancels out of the sum.
template <typename T>
inline T allPassLinkwitzRiley (T x, const SectionCoefficients<T>& c, T& s1, T& s2) noexcept
{
    T yH, yB;
    const auto yL = butterworthLowPass (x, c, s1, s2, yH, yB);
    return (yL - T (r2) * yB) + yH;
}

// x0 and x1 in lanes 0 and 1, zero in lanes 2 and 3.
inline Simd pairOf (float x0, float x1) noexcept
{
#if JUCE_USE_SIMD && (defined(__SSE2__) || defined(_M_X64))
    return Simd::fromNative (_mm_unpacklo_ps (_mm_set_ss (x0), _mm_set_ss (x1)));
#else
    Simd result (0.0f);
    result.set (0, x0);
    result.set (1, x1);
    return result;
#endif
}

// Lanes 0, 1 of a and lanes 0, 1 of b, in that order.
inline Simd lowHalves (Simd a, Simd b) noexcept
{
#if JUCE_USE_SIMD && (defined(__SSE2__) || defined(_M_X64))
    return Simd (_mm_movelh_ps (a.value, b.value));
#else
    Simd result;
    result.set (0, a.get (0));
    result.set (1, a.get (1));
    result.set (2, b.get (0));
    result.set (3, b.get (1));
    return result;
#endif
}

// Bit n set when lane n of a or of b is NaN or infinite.
inline int nonFiniteLanes (Simd a, Simd b) noexcept
{
#if JUCE_USE_SIMD && (defined(__SSE2__) || defined(_M_X64))
    // x * 0 is 0 for every finite x and NaN otherwise.
    const auto zero = _mm_setzero_ps();
    const auto probe = _mm_add_ps (_mm_mul_ps (a.value, zero), _mm_mul_ps (b.value, zero));
    return _mm_movemask_ps (_mm_cmpunord_ps (probe, probe));
#else
    int bits = 0;

    for (size_t lane = 0; lane < Simd::size(); ++lane)
        if (! std::isfinite (a.get (lane)) || ! std::isfinite (b.get (lane)))
            bits |= 1 << lane;

    return bits;
#endif
}

// Masks that keep every lane but those of the channels in the index: channel 0 has lanes 0
// and 2, channel 1 lanes 1 and 3.
alignas (16) const juce::uint32 keepChannelLanes[4][4] = { { ~0u, ~0u, ~0u, ~0u },
                                                           { 0u, ~0u, 0u, ~0u },
                                                           { ~0u, 0u, ~0u, 0u },
                                                           { 0u, 0u, 0u, 0u } };

// Writes rows of four lanes, one row per sample, to four channel buffers (lane n to dest[n],
// skipping null ones).
void scatterLanes (const float (*rows)[4], int numRows, float* const* dest, int offset) noexcept
{
    int i = 0;

#if JUCE_USE_SIMD && (defined(__SSE2__) || defined(_M_X64))
    if (dest[0] != nullptr && dest[1] != nullptr && dest[2] != nullptr && dest[3] != nullptr)
    {
        for (; i + 4 <= numRows; i += 4)
        {
            auto r0 = _mm_load_ps (rows[i]);
            auto r1 = _mm_load_ps (rows[i + 1]);
            auto r2Row = _mm_load_ps (rows[i + 2]);
            auto r3 = _mm_load_ps (rows[i + 3]);
            _MM_TRANSPOSE4_PS (r0, r1, r2Row, r3);
            _mm_storeu_ps (dest[0] + offset + i, r0);
            _mm_storeu_ps (dest[1] + offset + i, r1);
            _mm_storeu_ps (dest[2] + offset + i, r2Row);
            _mm_storeu_ps (dest[3] + offset + i, r3);
        }
    }
#endif

    for (size_t lane = 0; lane < 4; ++lane)
        if (auto* d = dest[lane]; d != nullptr)
            for (int k = i; k < numRows; ++k)
                d[offset + k] = rows[k][lane];
}
} // namespace

FourBandCrossover::FourBandCrossover() = default;

FourBandCrossover::~FourBandCrossover() = default;

void FourBandCrossover::prepare (const juce::dsp::ProcessSpec& spec)
{
    numChannels = (int) spec.numChannels;
    pairStates.resize ((size_t) (numChannels + 1) / 2);
    sampleRate = spec.sampleRate;

    reset();

    lowMidHz = -1.0f;
    midHighHz = -1.0f;
    highHz = -1.0f;
}

void FourBandCrossover::prepareForModule (double rate, int maxBlockSize, int moduleChannels, BandBuffers& bands)
{
    const auto channels = juce::jmax (2, moduleChannels);
    const auto samples = juce::jmax (1, maxBlockSize);

    prepare ({ rate, (juce::uint32) samples, (juce::uint32) channels });
    setBandBufferSize (bands, channels, samples);
}

void FourBandCrossover::reset() noexcept
{
    for (auto& pair : pairStates)
        pair = {};
}

void FourBandCrossover::resetLanes (PairState& state, int lane) noexcept
{
    // The channel's lane in the first stage, and both of its lanes in the other two.
    for (int stage = 0; stage < numStages; ++stage)
    {
        for (const auto l : { lane, lane + 2 })
        {
            if (stage == 0 && l != lane)
                continue;

            auto& s = state[(size_t) stage];
            s.s1[(size_t) l] = 0.0f;
            s.s2[(size_t) l] = 0.0f;
            s.s3[(size_t) l] = 0.0f;
            s.s4[(size_t) l] = 0.0f;
        }
    }
}

void FourBandCrossover::resetChannel (int channel) noexcept
{
    resetLanes (pairStates[(size_t) channel / 2], channel % 2);
}

void FourBandCrossover::setCrossoverFrequencies (float newLowMidHz, float newMidHighHz, float newHighHz)
{
    // Each cutoff costs a tangent; owners call this every block.
    constexpr float toleranceHz = 0.0001f;

    if (std::abs (newLowMidHz - lowMidHz) <= toleranceHz
        && std::abs (newMidHighHz - midHighHz) <= toleranceHz
        && std::abs (newHighHz - highHz) <= toleranceHz)
        return;

    lowMidHz = newLowMidHz;
    midHighHz = newMidHighHz;
    highHz = newHighHz;

    // The coefficients of juce::dsp::LinkwitzRileyFilter, computed the way it computes them.
    const auto setLane = [this] (int stage, int lane, float cutoffHz) {
        const auto g = (float) std::tan (juce::MathConstants<double>::pi * cutoffHz / sampleRate);
        auto& c = coefficients[(size_t) stage];
        const auto h = (float) (1.0 / (1.0 + r2 * g + g * g));
        c.g[(size_t) lane] = g;
        c.twoG[(size_t) lane] = 2.0f * g;
        c.gSquared[(size_t) lane] = g * g;
        c.h[(size_t) lane] = h;
        c.hTimesR2PlusG[(size_t) lane] = h * (r2 + g);
    };

    // The filter memory stays as it is: clearing it would click.
    for (int lane = 0; lane < numLanes; ++lane)
    {
        setLane (0, lane, midHighHz);
        setLane (1, lane, lane < 2 ? highHz : lowMidHz);
        setLane (2, lane, lane < 2 ? lowMidHz : highHz);
    }
}

void FourBandCrossover::processSample (int channel, float input, float* bands) noexcept
{
    auto& pair = pairStates[(size_t) channel / 2];
    const auto lane = (size_t) (channel % 2);

    const auto coefficientsOf = [this] (int stage, size_t l) {
        const auto& c = coefficients[(size_t) stage];
        return SectionCoefficients<float> { c.g[l], c.twoG[l], c.gSquared[l], c.h[l], c.hTimesR2PlusG[l] };
    };

    const auto split = [&] (int stage, size_t l, float x, float& low, float& high) {
        auto& s = pair[(size_t) stage];
        splitLinkwitzRiley (x, coefficientsOf (stage, l), s.s1[l], s.s2[l], s.s3[l], s.s4[l], low, high);
    };

    const auto allPass = [&] (size_t l, float x) {
        auto& s = pair[1];
        return allPassLinkwitzRiley (x, coefficientsOf (1, l), s.s1[l], s.s2[l]);
    };

    float low = 0.0f, high = 0.0f;
    split (0, lane, input, low, high);

    const auto lowBranch = allPass (lane, low);
    const auto highBranch = allPass (lane + 2, high);

    split (2, lane, lowBranch, bands[0], bands[1]);
    split (2, lane + 2, highBranch, bands[2], bands[3]);
}

void FourBandCrossover::splitPair (PairState& state, const float* in0, const float* in1, float* const* const* out, int pairIndex, int numSamples) noexcept
{
    const auto ch0 = 2 * pairIndex;
    const auto hasSecond = in1 != nullptr;

    // Without a second channel its lanes run on silence; its memory is put back afterwards,
    // so that it goes on where it stopped.
    const auto saved = state;

    SectionCoefficients<Simd> c[numStages];
    Simd s1[numStages], s2[numStages], s3[numStages], s4[numStages];

    for (size_t k = 0; k < (size_t) numStages; ++k)
    {
        const auto& stage = coefficients[k];
        c[k] = { Simd::fromRawArray (stage.g.data()),
                 Simd::fromRawArray (stage.twoG.data()),
                 Simd::fromRawArray (stage.gSquared.data()),
                 Simd::fromRawArray (stage.h.data()),
                 Simd::fromRawArray (stage.hTimesR2PlusG.data()) };
        s1[k] = Simd::fromRawArray (state[k].s1.data());
        s2[k] = Simd::fromRawArray (state[k].s2.data());
        s3[k] = Simd::fromRawArray (state[k].s3.data());
        s4[k] = Simd::fromRawArray (state[k].s4.data());
    }

    // The last split leaves Low and HighMid in the lanes of low (channel 0, channel 1, channel 0,
    // channel 1) and LowMid and High in those of high.
    const auto second = [&] (int band) { return hasSecond ? out[band][ch0 + 1] : nullptr; };
    float* const lowDest[] = { out[0][ch0], second (0), out[2][ch0], second (2) };
    float* const highDest[] = { out[1][ch0], second (1), out[3][ch0], second (3) };
    const auto checkedLanes = hasSecond ? 0xf : 0x5;

    // The recursion runs a chunk at a time into these rows; they are then written out band by band.
    constexpr int chunkSize = 32;
    alignas (16) float lowRows[chunkSize][numLanes];
    alignas (16) float highRows[chunkSize][numLanes];

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const auto n = juce::jmin (chunkSize, numSamples - start);

        for (int i = 0; i < n; ++i)
        {
            const auto x = pairOf (in0[start + i], hasSecond ? in1[start + i] : 0.0f);

            Simd low, high;
            splitLinkwitzRiley (x, c[0], s1[0], s2[0], s3[0], s4[0], low, high);

            const auto branches = allPassLinkwitzRiley (lowHalves (low, high), c[1], s1[1], s2[1]);
            splitLinkwitzRiley (branches, c[2], s1[2], s2[2], s3[2], s4[2], low, high);

            // Once a NaN or infinity is inside the filters it would stay there: that channel's
            // bands give 0 for this sample and its memory restarts.
            if (const auto bad = nonFiniteLanes (low, high) & checkedLanes; bad != 0)
            {
                const auto keep = Simd::vMaskType::fromRawArray (keepChannelLanes[(bad | (bad >> 2)) & 3]);
                low = low & keep;
                high = high & keep;

                for (size_t k = 0; k < (size_t) numStages; ++k)
                {
                    s1[k] = s1[k] & keep;
                    s2[k] = s2[k] & keep;
                    s3[k] = s3[k] & keep;
                    s4[k] = s4[k] & keep;
                }
            }

            low.copyToRawArray (lowRows[i]);
            high.copyToRawArray (highRows[i]);
        }

        scatterLanes (lowRows, n, lowDest, start);
        scatterLanes (highRows, n, highDest, start);
    }

    for (size_t k = 0; k < (size_t) numStages; ++k)
    {
        s1[k].copyToRawArray (state[k].s1.data());
        s2[k].copyToRawArray (state[k].s2.data());
        s3[k].copyToRawArray (state[k].s3.data());
        s4[k].copyToRawArray (state[k].s4.data());
    }

    if (! hasSecond)
    {
        for (size_t k = 0; k < (size_t) numStages; ++k)
        {
            for (const size_t l : { (size_t) 1, (size_t) 3 })
            {
                state[k].s1[l] = saved[k].s1[l];
                state[k].s2[l] = saved[k].s2[l];
                state[k].s3[l] = saved[k].s3[l];
                state[k].s4[l] = saved[k].s4[l];
            }
        }
    }
}

void FourBandCrossover::splitBlock (const juce::AudioBuffer<float>& input, BandBuffers& bands, int channelsToSplit, int numSamples) noexcept
{
    channelsToSplit = juce::jmin (channelsToSplit, getNumChannels(), input.getNumChannels());

    if (numSamples <= 0)
        return;

    const auto* const* in = input.getArrayOfReadPointers();
    std::array<float* const*, numBands> out {};

    for (size_t b = 0; b < (size_t) numBands; ++b)
        out[b] = bands[b].getArrayOfWritePointers();

    // Two channels at a time, side by side in the lanes; an odd last channel leaves its
    // partner's lanes running on silence.
    for (int pair = 0; 2 * pair < channelsToSplit; ++pair)
    {
        const auto hasSecond = 2 * pair + 1 < channelsToSplit;
        splitPair (pairStates[(size_t) pair], in[2 * pair], hasSecond ? in[2 * pair + 1] : nullptr, out.data(), pair, numSamples);
    }
}

FourBandCrossover::Frequencies FourBandCrossover::limitFrequencies (float lowMidHz, float midHighHz, float highHz, double sampleRate) noexcept
{
    // 0.45 of the rate keeps every cutoff clear of the bilinear warping near
    // Nyquist; 60 Hz leaves room for three crossovers 20 Hz apart.
    const auto maxHz = juce::jmax (0.45f * (float) sampleRate, 60.0f);
    constexpr float minHz = 20.0f;
    constexpr float gapHz = 20.0f;

    Frequencies f {};
    f.lowMidHz = limitLowerFirst (lowMidHz, minHz, juce::jmax (maxHz - 2.0f * gapHz, minHz));
    f.midHighHz = limitLowerFirst (midHighHz, juce::jmin (f.lowMidHz + gapHz, maxHz - gapHz), maxHz - gapHz);
    f.highHz = limitLowerFirst (highHz, juce::jmin (f.midHighHz + gapHz, maxHz), maxHz);
    return f;
}

void FourBandCrossover::setBandBufferSize (BandBuffers& bands, int channels, int numSamples)
{
    for (auto& band : bands)
        band.setSize (channels, numSamples, false, true, true);
}

void FourBandCrossover::ensureBandBufferSize (BandBuffers& bands, int channels, int numSamples)
{
    auto& first = bands.front();

    if (first.getNumChannels() >= channels && first.getNumSamples() >= numSamples)
        return;

    // The band buffers are overwritten by every split, so nothing needs keeping.
    setBandBufferSize (bands, juce::jmax (channels, first.getNumChannels()), juce::jmax (numSamples, first.getNumSamples()));
}

void FourBandCrossover::sumBands (const BandBuffers& bands, const std::array<float, numBands>& gains, juce::AudioBuffer<float>& output, int channels, int numSamples) noexcept
{
    for (int ch = 0; ch < channels; ++ch)
    {
        auto* out = output.getWritePointer (ch);
        juce::FloatVectorOperations::copyWithMultiply (out, bands[0].getReadPointer (ch), gains[0], numSamples);

        for (size_t b = 1; b < (size_t) numBands; ++b)
            juce::FloatVectorOperations::addWithMultiply (out, bands[b].getReadPointer (ch), gains[b], numSamples);

        zeroNonFinite (out, numSamples);
    }
}

} // namespace vantor
