#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace vantor
{

/** Four times oversampling in two 2x half-band stages, with the equiripple FIR designs (and
    the same arithmetic, term by term) of juce::dsp::Oversampling's maximum-quality half-band
    equiripple mode, so it sounds and delays exactly as that does. The filters are polyphase:
    only the non-zero taps are computed, four outputs at a time, with no shifting of the
    filter memory. */
class HalfBandOversampler
{
public:
    static constexpr int factor = 4;

    /** Designs the filters (this allocates) for up to numChannels channels. With allowAvx false
        the filters keep to the four-wide path even where the processor has AVX (for tests: both
        paths give the same samples). */
    explicit HalfBandOversampler (int numChannels, bool allowAvx = true);
    ~HalfBandOversampler();

    /** Sizes the buffers for host blocks of up to maxBlockSize samples and clears the filters. */
    void prepare (int maxBlockSize);

    /** Clears the memory of every filter. */
    void reset() noexcept;

    /** Delay of the round trip, up and down, in host samples. */
    float getLatencyInSamples() const noexcept;

    /** Upsamples a block (at most the prepared size and channel count) and returns the four
        times longer block, which stays valid until the next call. */
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept;

    /** Downsamples what the last processSamplesUp returned (as since changed) into output,
        which has the channel count and length of that call's input. */
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept;

private:
    /** One half-band filter: the taps that are not zero, as pairs of symmetric history
        offsets and a coefficient, plus the centre tap. */
    struct HalfBand
    {
        std::vector<int> olderOffset;
        std::vector<int> newerOffset;
        std::vector<float> coefficient;
        float centre = 0.0f;
        int history = 0; // past samples a new output needs
    };

    struct Stage
    {
        HalfBand up, down;
        int centreOffsetUp = 0; // history offset of the centre tap of the up filter
        bool centreUpUsed = true; // false when that tap only ever sees zeros
        int oddDelay = 0; // delay of the odd samples in the down filter
        juce::AudioBuffer<float> output;
        juce::AudioBuffer<float> upHistory, evenHistory, oddHistory;
    };

    static HalfBand design (float transitionWidth, float stopbandDb, int& order);
    static float filterOutput (const HalfBand& filter, const float* x, int i) noexcept;
    static void upsample (Stage& stage, int channel, const float* input, int numSamples, bool wide) noexcept;
    static void downsample (Stage& stage, int channel, float* output, int numSamples, bool wide) noexcept;

    std::array<Stage, 2> stages;
    int numChannels = 0;
    float latency = 0.0f;
    bool useAvx = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalfBandOversampler)
};

} // namespace vantor
