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

bool allFinite (const float* values) noexcept
{
    return std::isfinite (values[0]) && std::isfinite (values[1]) && std::isfinite (values[2]) && std::isfinite (values[3]);
}

using Simd = juce::dsp::SIMDRegister<float>;
static_assert (Simd::size() == 4, "the crossover lays its filters out in four lanes");

const float r2 = (float) std::sqrt (2.0);

// One fourth-order Linkwitz-Riley split, written as juce::dsp::LinkwitzRileyFilter writes it (the
// same operations in the same order), for one lane (float) or four (Simd) at a time. high is the
// all-pass response minus low, so low + high is the section's all-pass.
template <typename T>
inline void splitLinkwitzRiley (T x, T g, T r2PlusG, T h, T& s1, T& s2, T& s3, T& s4, T& low, T& high) noexcept
{
    const auto yH = (x - r2PlusG * s1 - s2) * h;

    const auto yB = g * yH + s1;
    s1 = g * yH + yB;

    const auto yL = g * yB + s2;
    s2 = g * yB + yL;

    const auto yH2 = (yL - r2PlusG * s3 - s4) * h;

    const auto yB2 = g * yH2 + s3;
    s3 = g * yH2 + yB2;

    const auto yL2 = g * yB2 + s4;
    s4 = g * yB2 + yL2;

    low = yL2;
    high = yL - T (r2) * yB + yH - yL2;
}

// The two outputs of a split add up to the section's all-pass response.
template <typename T>
inline T allPassLinkwitzRiley (T x, T g, T r2PlusG, T h, T& s1, T& s2, T& s3, T& s4) noexcept
{
    T low, high;
    splitLinkwitzRiley (x, g, r2PlusG, h, s1, s2, s3, s4, low, high);
    return low + high;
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
        c.g[(size_t) lane] = g;
        c.r2PlusG[(size_t) lane] = r2 + g;
        c.h[(size_t) lane] = (float) (1.0 / (1.0 + r2 * g + g * g));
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

    const auto run = [&] (int stage, size_t l, float x, float& low, float& high) {
        const auto& c = coefficients[(size_t) stage];
        auto& s = pair[(size_t) stage];
        splitLinkwitzRiley (x, c.g[l], c.r2PlusG[l], c.h[l], s.s1[l], s.s2[l], s.s3[l], s.s4[l], low, high);
    };

    float low = 0.0f, high = 0.0f, a = 0.0f, b = 0.0f;
    run (0, lane, input, low, high);

    run (1, lane, low, a, b);
    const auto lowBranch = a + b;

    run (1, lane + 2, high, a, b);
    const auto highBranch = a + b;

    run (2, lane, lowBranch, bands[0], bands[1]);
    run (2, lane + 2, highBranch, bands[2], bands[3]);
}

void FourBandCrossover::splitPair (PairState& state, const float* in0, const float* in1, float* const* const* out, int pairIndex, int numSamples) noexcept
{
    const auto ch0 = 2 * pairIndex;
    const auto hasSecond = in1 != nullptr;

    // Without a second channel its lanes run on silence; its memory is put back afterwards,
    // so that it goes on where it stopped.
    const auto saved = state;

    Simd g[numStages], r2PlusG[numStages], h[numStages];
    Simd s1[numStages], s2[numStages], s3[numStages], s4[numStages];

    for (size_t k = 0; k < (size_t) numStages; ++k)
    {
        g[k] = Simd::fromRawArray (coefficients[k].g.data());
        r2PlusG[k] = Simd::fromRawArray (coefficients[k].r2PlusG.data());
        h[k] = Simd::fromRawArray (coefficients[k].h.data());
        s1[k] = Simd::fromRawArray (state[k].s1.data());
        s2[k] = Simd::fromRawArray (state[k].s2.data());
        s3[k] = Simd::fromRawArray (state[k].s3.data());
        s4[k] = Simd::fromRawArray (state[k].s4.data());
    }

    alignas (16) float x[numLanes] = {};
    alignas (16) float lows[numLanes];
    alignas (16) float highs[numLanes];

    for (int i = 0; i < numSamples; ++i)
    {
        x[0] = in0[i];
        x[1] = in1 != nullptr ? in1[i] : 0.0f;

        Simd low, high;
        splitLinkwitzRiley (Simd::fromRawArray (x), g[0], r2PlusG[0], h[0], s1[0], s2[0], s3[0], s4[0], low, high);

        const auto branches = allPassLinkwitzRiley (lowHalves (low, high), g[1], r2PlusG[1], h[1], s1[1], s2[1], s3[1], s4[1]);

        splitLinkwitzRiley (branches, g[2], r2PlusG[2], h[2], s1[2], s2[2], s3[2], s4[2], low, high);
        low.copyToRawArray (lows);
        high.copyToRawArray (highs);

        // Lanes 0, 1: Low and LowMid; lanes 2, 3: HighMid and High.
        for (int c = 0; c < (hasSecond ? 2 : 1); ++c)
        {
            float split[numBands] = { lows[c], highs[c], lows[c + 2], highs[c + 2] };

            // Once a NaN or infinity is inside the filters it would stay there.
            if (! allFinite (split))
            {
                std::fill (std::begin (split), std::end (split), 0.0f);

                for (size_t k = 0; k < (size_t) numStages; ++k)
                {
                    for (const auto l : { c, c + 2 })
                    {
                        if (k == 0 && l != c)
                            continue;

                        s1[k].set ((size_t) l, 0.0f);
                        s2[k].set ((size_t) l, 0.0f);
                        s3[k].set ((size_t) l, 0.0f);
                        s4[k].set ((size_t) l, 0.0f);
                    }
                }
            }

            for (size_t b = 0; b < (size_t) numBands; ++b)
                out[b][ch0 + c][i] = split[b];
        }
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
