#pragma once

#include "engine/modules/HalfBandOversampler.h"
#include "engine/modules/MasteringModule.h"
#include "engine/modules/MaximizerMode.h"
#include "engine/modules/SlidingMinimum.h"
#include "engine/modules/TruePeakLimiter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vantor
{

/** Oversampled look-ahead peak limiter with a drive stage: drive from "Threshold",
    a soft pre-clipper, a 5 ms look-ahead limiter with instant attack and a
    program-dependent release, and a final soft clipper under "Ceiling", all at
    four times the host rate; then, at the host rate, a true-peak stage that holds
    what the downsampling filter lets rise over "Ceiling". Its look-aheads and
    oversampling filters are the plug-in's only latency, which it keeps while
    bypassed. */
class MaximizerModule : public MasteringModule
{
public:
    /** What a mode changes: clipper shoulders, release behaviour and peak weighting. */
    struct ModeTuning
    {
        float shoulderOffsetDb; // dB added to the pre-clipper headroom
        float kneeFraction; // pre-clipper knee as a fraction of the headroom in dB
        float releaseScale; // factor on "Release"
        float releaseDepth; // release-time factor at full gain reduction
        float peakScale; // factor on the detected peak
        float finalKneeFraction; // output clipper knee as a fraction of the ceiling
    };

    /** The pre-clipper's shoulder as linear factors on the working ceiling. */
    struct ShoulderGains
    {
        float ceilingGain; // where the pre-clipper saturates
        float kneeGain; // where it starts to bend
    };

    /** Sliding minimum of the limiter's required gain over the look-ahead window. */
    using PeakWindow = SlidingMinimum;

    /** The limiter's release coefficient exp (-1 / time constant in samples) as a function of its
        gain, for one effective release, mode and rate: a table over gains 0 to 1 of one minus the
        coefficient, computed in double precision and interpolated linearly, so that the serial
        gain loop needs neither a division nor an exponential. One minus the coefficient keeps its
        full relative precision in the table; the coefficient itself is rounded once, at the end. */
    class ReleaseCurve
    {
    public:
        static constexpr int numSteps = 1024;

        /** Fills the table (no allocation) for releaseTimeMs's time at each gain and a rate in Hz. */
        void prepare (float effectiveReleaseMs, const ModeTuning& tuning, double rate) noexcept;

        /** Whether the table was prepared for this release, mode and rate. */
        bool isPreparedFor (float effectiveReleaseMs, const ModeTuning& tuning, double rate) const noexcept
        {
            return effectiveReleaseMs == preparedReleaseMs && tuning.releaseDepth == preparedDepth && rate == preparedRate;
        }

        /** The coefficient at a limiter gain in [0, 1]. */
        float coefficient (float gain) const noexcept
        {
            // Below floorGain the time is the 1 ms floor, where the table's step holds on to the
            // curve above it; truncation is the floor for gains from 0 on, and the unsigned
            // comparison sends anything outside the table to its last step.
            const auto position = (gain > floorGain ? gain : floorGain) * static_cast<float> (numSteps);
            auto index = static_cast<unsigned> (static_cast<int> (position));
            index = index < static_cast<unsigned> (numSteps) ? index : static_cast<unsigned> (numSteps);
            const auto fraction = position - static_cast<float> (index);
            const auto& step = steps[index];
            return 1.0f - (step.oneMinusCoefficient + fraction * step.slope);
        }

    private:
        // Step i starts at gain i / numSteps, with its value and the difference to the next step's;
        // the last step, at gain 1, is flat.
        struct Step
        {
            float oneMinusCoefficient, slope;
        };

        std::array<Step, numSteps + 1> steps {};
        float floorGain = 0.0f; // the gain below which the release time is the 1 ms floor, or 0
        float preparedReleaseMs = -1.0f;
        float preparedDepth = -1.0f;
        double preparedRate = -1.0;
    };

    /** With allowWidePaths false the clippers and the oversamplers keep to their four-wide paths
        even where the processor has AVX (for tests: every path gives the same samples). With
        holdTruePeak false the output stage only delays: what comes out is the oversampled
        limiter's own output, in time with the whole path's (for tests). */
    explicit MaximizerModule (bool allowWidePaths = true, bool holdTruePeak = true);
    ~MaximizerModule() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;

    using MasteringModule::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    juce::AudioProcessorParameter* getBypassParameter() const override;

    /** The module's knob editor, for the rack's frame. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    /** Drive, pre-clipper, look-ahead limiter and output clipper, in place on a
        block that is already at the oversampled rate (one or two channels). */
    void processOversampled (const juce::dsp::AudioBlock<float>& block) noexcept;

    /** The tuning of a mode index; anything but 1 or 2 gets the "Transparent" tuning. */
    static const ModeTuning& getModeTuning (int mode) noexcept;

    /** Pre-clipper shoulder for a linear drive gain and an effective release in ms. */
    static ShoulderGains computeShoulderGains (float driveGain, float effectiveReleaseMs, const ModeTuning& tuning) noexcept;

    /** Release time in ms at the current limiter gain: the deeper the reduction, the faster. */
    static float releaseTimeMs (float limiterGain, float effectiveReleaseMs, const ModeTuning& tuning) noexcept;

    /** Passes |x| up to the knee unchanged and bends it smoothly (tanh) into the ceiling; linear amplitudes.
        Defined here so that the per-sample loops inline it; the comparisons send a NaN knee, ceiling
        or result to the safe side. */
    static float softClip (float x, float knee, float ceiling) noexcept
    {
        const auto c = ceiling > 1.0e-5f ? ceiling : 1.0e-5f;
        const auto highestKnee = c - 1.0e-6f;
        const auto k = knee < 0.0f ? 0.0f : (knee < highestKnee ? knee : highestKnee);
        const auto magnitude = std::abs (x);

        if (magnitude <= k || k >= c)
            return x;

        const auto width = c - k;
        const auto bent = k + width * saturate ((magnitude - k) / (width > 1.0e-6f ? width : 1.0e-6f));
        return std::copysign (bent < c ? bent : c, x);
    }

    juce::AudioProcessorValueTreeState parameters;

private:
    static constexpr int maxChannels = 2;

    /** tanh (u) for u >= 0, through exp: driven hard, both clippers bend every oversampled sample
        and the library's tanh costs several times as much. Within 1e-7 of tanh; from u = 9 on,
        tanh is 1 in single precision. */
    static float saturate (float u) noexcept
    {
        if (! (u < 9.0f))
            return 1.0f;

        return 1.0f - 2.0f / (std::exp (2.0f * u) + 1.0f);
    }

    void updateParameters() noexcept;
    void resetState() noexcept;
    void resetPeakWindow (int numEntries);
    void processChunk (float* const* channels, int numChannels, int numSamples, bool bypassed) noexcept;
    void processLimiterChunk (float* const* samples, int numChannels, int numSamples, const ModeTuning& tuning, float effectiveReleaseMs, ShoulderGains blockShoulders) noexcept;
    void fillChunkSettings (int numSamples, const ModeTuning& tuning, float effectiveReleaseMs, ShoulderGains blockShoulders) noexcept;
    void computeChunkGains (int numSamples, const ModeTuning& tuning, float effectiveReleaseMs) noexcept;
    void runBypassDelay (float* const* channels, int numChannels, int numSamples, bool bypassed, float* const* delayed) noexcept;
    void restartFromBypassDelay (int numChannels) noexcept;
    void crossfadeFromDelayedInput (float* const* channels, int numChannels, int numSamples) noexcept;

    std::atomic<float>* thresholdValue = nullptr;
    std::atomic<float>* ceilingValue = nullptr;
    std::atomic<float>* releaseValue = nullptr;
    std::atomic<float>* modeValue = nullptr;
    std::atomic<float>* bypassValue = nullptr;

    float appliedThresholdDb = -100.0f;
    float appliedReleaseMs = -1.0f;
    float appliedCeilingDb = -100.0f;
    std::int32_t appliedMode = -1;
    float limiterGain = 1.0f;
    std::int32_t lookAheadSamples = 1;
    std::int32_t oversampledLookAheadSamples = 4;
    // Delay of the look-ahead line at the oversampled rate: the look-ahead
    // plus the quarter samples that make the whole path a whole host-sample delay.
    std::int32_t lookAheadDelaySamples = 4;
    std::int32_t latencySamples = 0;
    std::int32_t lookAheadWritePosition = 0;
    std::int32_t delayWritePosition = 0;
    double sampleRate = 44100.0;
    double oversampledRate = 44100.0;
    HalfBandOversampler oversampling;
    TruePeakLimiter truePeakLimiter;
    float outputCeiling = 1.0f; // the true-peak stage's ceiling, linear
    std::int32_t outputCeilingHoldSamples = 0; // how long a lower ceiling still waits
    juce::SmoothedValue<float> smoothedDrive;
    juce::SmoothedValue<float> smoothedCeiling;
    juce::AudioBuffer<float> lookAheadBuffer;
    juce::AudioBuffer<float> latencyBuffer;
    PeakWindow peakWindow;
    ReleaseCurve releaseCurve;
    std::array<float, maxChannels> previousSamples {};

    // The limiter runs over pieces of at most this many oversampled samples, each in passes that
    // keep the serial part (window minimum and gain) apart from the work per channel and sample,
    // which runs four samples at a time. The look-ahead line holds one piece more than its delay,
    // so a piece is written whole before its delayed samples are read.
    static constexpr int limiterChunkSize = 256;

    // Per-sample values of one piece; `clipped` holds each channel's previous pre-clipped sample,
    // then the piece's.
    struct LimiterScratch
    {
        std::array<float, limiterChunkSize> drive, clipKnee, clipCeiling, ceiling, finalKnee, required, gain, work;
        std::array<std::array<float, limiterChunkSize + 1>, maxChannels> clipped;
    };

    LimiterScratch scratch {};

    // The clippers' eight-wide path: AVX2 is there and allowed.
    bool useAvx2 = false;

    // Blocks are cut to the prepared size, which the oversampler's buffers hold.
    int preparedBlockSize = 0;
    // Channels of the last block; a change restarts the limiter from silence.
    int activeChannels = 0;
    // Set when the upsampled signal held a non-finite value: the filters are reset after the block.
    bool oversamplerWentNonFinite = false;

    // While bypassed only the bypass delay runs. It keeps the last latency's worth of input and
    // the oversampling filters' span before it, so that switching back starts the limiter afresh
    // from that input (its filters, look-ahead line and peak window as if it had run all along)
    // and crossfades from the delayed input to the limiter's output over one latency.
    bool limiterStopped = false;
    std::int32_t bypassHistorySamples = 0; // kept beyond the latency
    std::int32_t crossfadeLength = 0;
    std::int32_t crossfadePosition = 0; // samples of the crossfade done; crossfadeLength when none runs
    // The delayed input while the crossfade runs, and the input the restart replays.
    juce::AudioBuffer<float> bypassScratch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MaximizerModule)
};

} // namespace vantor
