#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace vantor
{

/** Splits a signal into the bands Low, LowMid, HighMid and High with fourth-order
    Linkwitz-Riley filters. Every band passes the same three all-pass responses, so
    the four bands add up to the input with a flat magnitude response. */
class FourBandCrossover
{
public:
    static constexpr int numBands = 4;

    /** One buffer per band, Low first, each channels x samples. */
    using BandBuffers = std::array<juce::AudioBuffer<float>, numBands>;

    /** Crossover frequencies in Hz, ascending. */
    struct Frequencies
    {
        float lowMidHz;
        float midHighHz;
        float highHz;
    };

    FourBandCrossover();
    ~FourBandCrossover();

    /** Prepares the filters for the ProcessSpec's rate and channel count, clears their
        state and forces the next setCrossoverFrequencies to recompute. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Prepares for a module's play configuration: filter state for the module's
        channels but at least two (so a stereo block after a mono preparation
        never allocates), and band buffers of that many channels and samples. */
    void prepareForModule (double sampleRate, int maxBlockSize, int moduleChannels, BandBuffers& bands);

    /** Clears the filter memory of every channel; the frequencies stay. */
    void reset() noexcept;

    /** Clears the filter memory of one channel; the other channels run on. */
    void resetChannel (int channel) noexcept;

    /** Sets the three crossovers in Hz (ascending, each above 0 and below half the
        sample rate). Moves of 0.0001 Hz or less are ignored; the filter memory is
        never cleared, so a moving crossover does not click. */
    void setCrossoverFrequencies (float lowMidHz, float midHighHz, float highHz);

    /** Splits one sample of one channel into bands[0..3] (Low, LowMid, HighMid, High). */
    void processSample (int channel, float input, float* bands) noexcept;

    /** Splits the first numSamples of channels 0..numChannels-1 of input into the
        band buffers (which must hold at least that many channels and samples).
        A sample that drives the filters non-finite gives 0 in every band and
        clears the filter memory, so the next finite input is split cleanly. */
    void splitBlock (const juce::AudioBuffer<float>& input, BandBuffers& bands, int numChannels, int numSamples) noexcept;

    /** Number of channels whose state the filters keep (0 until prepared). */
    int getNumChannels() const noexcept { return numChannels; }

    /** Limits the three crossovers for a sample rate: each at least 20 Hz above the
        one below it and none above 0.45 times the rate (lower bounds win). */
    static Frequencies limitFrequencies (float lowMidHz, float midHighHz, float highHz, double sampleRate) noexcept;

    /** Sizes every band buffer; storage is only reallocated when it is too small. */
    static void setBandBufferSize (BandBuffers& bands, int numChannels, int numSamples);

    /** Grows the band buffers when a block does not fit (only when a host sends
        more than it announced: that allocates). */
    static void ensureBandBufferSize (BandBuffers& bands, int numChannels, int numSamples);

    /** Writes the sum of the band buffers, each times its gain, into output; any
        sum that is NaN or infinite is written as 0. */
    static void sumBands (const BandBuffers& bands, const std::array<float, numBands>& gains, juce::AudioBuffer<float>& output, int numChannels, int numSamples) noexcept;

private:
    // The fourth-order Linkwitz-Riley sections of juce::dsp::LinkwitzRileyFilter (two
    // second-order state-variable stages, the same coefficients and states; the sums are
    // regrouped for short dependency chains), laid out in four lanes so that the filters of a
    // pair of channels run side by side:
    //   stage 0: the split at the mid-high frequency, lanes channel 0, channel 1 (2, 3 idle);
    //   stage 1: the all-passes, lanes 0, 1 the low branch at the high frequency and lanes 2, 3
    //            the high branch at the low-mid frequency (one state-variable stage: s3, s4 unused);
    //   stage 2: the band splits, lanes 0, 1 the low branch at low-mid (Low, LowMid) and lanes
    //            2, 3 the high branch at high (HighMid, High).
    // Every band thus carries all three crossovers' phase.
    static constexpr int numStages = 3;
    static constexpr int numLanes = 4;
    using Lanes = std::array<float, numLanes>;

    struct StageCoefficients
    {
        alignas (16) Lanes g {};
        alignas (16) Lanes twoG {};
        alignas (16) Lanes gSquared {};
        alignas (16) Lanes h {};
        alignas (16) Lanes hTimesR2PlusG {};
    };

    struct StageState
    {
        alignas (16) Lanes s1 {};
        alignas (16) Lanes s2 {};
        alignas (16) Lanes s3 {};
        alignas (16) Lanes s4 {};
    };

    using PairState = std::array<StageState, numStages>;

    void splitPair (PairState& state, const float* in0, const float* in1, float* const* const* out, int pairIndex, int numSamples) noexcept;
    void resetLanes (PairState& state, int lane) noexcept;

    std::array<StageCoefficients, numStages> coefficients {};
    std::vector<PairState> pairStates;
    int numChannels = 0;
    double sampleRate = 44100.0;
    float lowMidHz = -1.0f;
    float midHighHz = -1.0f;
    float highHz = -1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FourBandCrossover)
};

} // namespace vantor
