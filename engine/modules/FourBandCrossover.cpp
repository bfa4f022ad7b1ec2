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
} // namespace

FourBandCrossover::FourBandCrossover() = default;

FourBandCrossover::~FourBandCrossover() = default;

void FourBandCrossover::prepare (const juce::dsp::ProcessSpec& spec)
{
    channelFilters.resize (spec.numChannels);
    const juce::dsp::ProcessSpec oneChannel { spec.sampleRate, spec.maximumBlockSize, 1 };

    for (auto& set : channelFilters)
        for (auto& filter : set)
            filter.prepare (oneChannel);

    reset();

    lowMidHz = -1.0f;
    midHighHz = -1.0f;
    highHz = -1.0f;
}

void FourBandCrossover::prepareForModule (double sampleRate, int maxBlockSize, int moduleChannels, BandBuffers& bands)
{
    const auto channels = juce::jmax (2, moduleChannels);
    const auto samples = juce::jmax (1, maxBlockSize);

    prepare ({ sampleRate, (juce::uint32) samples, (juce::uint32) channels });
    setBandBufferSize (bands, channels, samples);
}

void FourBandCrossover::reset() noexcept
{
    for (int ch = 0; ch < getNumChannels(); ++ch)
        resetChannel (ch);
}

void FourBandCrossover::resetChannel (int channel) noexcept
{
    for (auto& filter : channelFilters[(size_t) channel])
        filter.reset();
}

void FourBandCrossover::setCrossoverFrequencies (float newLowMidHz, float newMidHighHz, float newHighHz)
{
    // Each cutoff costs a tangent per filter; owners call this every block.
    constexpr float toleranceHz = 0.0001f;

    if (std::abs (newLowMidHz - lowMidHz) <= toleranceHz
        && std::abs (newMidHighHz - midHighHz) <= toleranceHz
        && std::abs (newHighHz - highHz) <= toleranceHz)
        return;

    lowMidHz = newLowMidHz;
    midHighHz = newMidHighHz;
    highHz = newHighHz;

    // The filter memory stays as it is: clearing it would click.
    for (auto& filters : channelFilters)
    {
        filters[0].setCutoffFrequency (midHighHz);
        filters[1].setCutoffFrequency (lowMidHz);
        filters[2].setCutoffFrequency (highHz);
        filters[3].setCutoffFrequency (highHz);
        filters[4].setCutoffFrequency (lowMidHz);
    }
}

void FourBandCrossover::processSample (int channel, float input, float* bands) noexcept
{
    auto& filters = channelFilters[(size_t) channel];

    float low = 0.0f, high = 0.0f;
    filters[0].processSample (0, input, low, high);

    // The two outputs of a split add up to the filter's all-pass response.
    float a = 0.0f, b = 0.0f;
    filters[3].processSample (0, low, a, b);
    const auto lowBranch = a + b;

    filters[4].processSample (0, high, a, b);
    const auto highBranch = a + b;

    filters[1].processSample (0, lowBranch, bands[0], bands[1]);
    filters[2].processSample (0, highBranch, bands[2], bands[3]);
}

void FourBandCrossover::splitBlock (const juce::AudioBuffer<float>& input, BandBuffers& bands, int channelsToSplit, int numSamples) noexcept
{
    channelsToSplit = juce::jmin (channelsToSplit, getNumChannels(), input.getNumChannels());

    const auto* const* in = input.getArrayOfReadPointers();
    std::array<float* const*, numBands> out {};

    for (size_t b = 0; b < (size_t) numBands; ++b)
        out[b] = bands[b].getArrayOfWritePointers();

    // Channels interleaved sample by sample: each channel's filters form one long
    // dependency chain, and two independent chains side by side run almost as
    // fast as one.
    for (int i = 0; i < numSamples; ++i)
    {
        for (int ch = 0; ch < channelsToSplit; ++ch)
        {
            float split[numBands];
            processSample (ch, in[ch][i], split);

            // Once a NaN or infinity is inside the filters it would stay there.
            if (! allFinite (split))
            {
                std::fill (std::begin (split), std::end (split), 0.0f);
                resetChannel (ch);
            }

            for (size_t b = 0; b < (size_t) numBands; ++b)
                out[b][ch][i] = split[b];
        }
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
