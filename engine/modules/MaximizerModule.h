#pragma once

#include "engine/modules/HalfBandOversampler.h"
#include "engine/modules/MasteringModule.h"
#include "engine/modules/MaximizerMode.h"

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
    four times the host rate. Its look-ahead and oversampling filters are the
    plug-in's only latency, which it keeps while bypassed. */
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

    /** Sliding minimum of the limiter's required gain over the last `size` pushes,
        in amortised constant time and a preallocated ring. */
    class PeakWindow
    {
    public:
        /** Room for numEntries entries (at least 1), then empty. Allocates. */
        void resize (int numEntries);

        /** Empties the window and restarts its sample counter. */
        void reset() noexcept;

        /** Adds this sample's required gain; returns the smallest gain of this sample and the size - 1 before it. */
        float push (float requiredGain) noexcept
        {
            // Each push ages the entries by one, so at most the oldest one leaves the window.
            if (tail != head && counter - entries[head & mask].counter >= size)
                ++head;

            // An older entry that is not below the new gain can never be the minimum again.
            while (tail != head && entries[(tail - 1) & mask].gain >= requiredGain)
                --tail;

            entries[tail & mask] = { requiredGain, counter };
            ++tail;
            ++counter;

            return entries[head & mask].gain;
        }

        /** push for each of numSamples gains; minima[i] is what push would return for gains[i]. */
        void pushBlock (const float* gains, float* minima, int numSamples) noexcept;

    private:
        struct PeakWindowEntry
        {
            float gain;
            std::uint32_t counter;
        };

        // A power-of-two ring indexed by free-running 32-bit positions: masks instead of
        // divisions, and differences of the counters stay right when they wrap, since no
        // entry outlives the window.
        std::vector<PeakWindowEntry> entries { PeakWindowEntry { 1.0f, 0 } };
        std::uint32_t mask = 0;
        std::uint32_t size = 1;
        std::uint32_t head = 0;
        std::uint32_t tail = 0;
        std::uint32_t counter = 0;
    };

    /** With allowWidePaths false the clippers and the oversampler keep to their four-wide paths
        even where the processor has AVX (for tests: every path gives the same samples). */
    explicit MaximizerModule (bool allowWidePaths = true);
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
    void runBypassDelay (float* const* channels, int numChannels, int numSamples, bool bypassed) noexcept;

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
    juce::SmoothedValue<float> smoothedDrive;
    juce::SmoothedValue<float> smoothedCeiling;
    juce::AudioBuffer<float> lookAheadBuffer;
    juce::AudioBuffer<float> latencyBuffer;
    PeakWindow peakWindow;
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
    // Takes the downsampled limiter output while bypassed, so the limiter keeps
    // running on the live input and comes back without stale audio.
    juce::AudioBuffer<float> bypassedOutput;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MaximizerModule)
};

} // namespace vantor
