#pragma once

#include "engine/modules/FourBandCrossover.h"
#include "engine/modules/MasteringModule.h"

#include <array>
#include <optional>

namespace vantor
{

/** "Multiband Comp": four Linkwitz-Riley bands, each compressed with its own
    threshold, ratio, attack and release (channels linked) and its own make-up
    gain, then added back together. */
class MultibandCompressorModule : public MasteringModule
{
public:
    MultibandCompressorModule();
    ~MultibandCompressorModule() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Adds "LowMidX", "MidHighX" and "HighX" in Hz; the stereo imager splits its
        bands with the same three parameters. */
    static void addCrossoverParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);

    /** The three crossover parameters of a value tree state, read on the audio thread. */
    class CrossoverParameters
    {
    public:
        explicit CrossoverParameters (juce::AudioProcessorValueTreeState& state);

        /** The current crossovers, limited for the sample rate (FourBandCrossover::limitFrequencies). */
        FourBandCrossover::Frequencies read (double sampleRate) const noexcept;

    private:
        std::atomic<float>* lowMid = nullptr;
        std::atomic<float>* midHigh = nullptr;
        std::atomic<float>* high = nullptr;
    };

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;

    using MasteringModule::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    juce::AudioProcessorParameter* getBypassParameter() const override;

    /** The module's knob editor, for the rack's frame. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    juce::AudioProcessorValueTreeState parameters;

private:
    struct BandSettings
    {
        float thresholdDb;
        float ratio;
        float attackMs;
        float releaseMs;
    };

    struct BandCompressor
    {
        float thresholdDb = -10.0f;
        float slope = -0.5f; // 1 / ratio - 1: 0 for no compression, -0.95 at ratio 20
        float attackCoeff = 0.0f;
        float releaseCoeff = 0.0f;
        float oneMinusAttack = 1.0f;
        float oneMinusRelease = 1.0f;
        float envelope = 0.0f; // detected level, linear
        float kneeStartGain = 0.0f; // envelope at which the knee begins; below it the gain is 1

        /** Gain for a detected level: a 4.5 dB soft knee around the threshold. */
        float computeGain (float level) const noexcept;

        /** computeGain for the envelopes of a pass, without library calls or branches (so that
            it vectorises); envelopes must be finite. */
        void computeGains (const float* envelopes, float* gains, int numSamples) const noexcept;
    };

    struct BandParameters
    {
        std::atomic<float>* threshold = nullptr;
        std::atomic<float>* ratio = nullptr;
        std::atomic<float>* attack = nullptr;
        std::atomic<float>* release = nullptr;
        std::atomic<float>* gain = nullptr;
    };

    // Samples per pass of the band processing: the levels and gains of a pass stay in L1 cache.
    static constexpr int passSize = 64;

    void updateParameters();
    void compressPass (int start, int numChannels, int numSamples) noexcept;
    void compressBandExactly (juce::AudioBuffer<float>& band, BandCompressor& compressor, int numChannels, int start, int numSamples) noexcept;

    FourBandCrossover crossover;
    FourBandCrossover::BandBuffers bandBuffers;
    std::array<std::optional<BandSettings>, FourBandCrossover::numBands> appliedSettings;
    std::array<BandCompressor, FourBandCrossover::numBands> bandCompressors;
    double coefficientSampleRate = 0.0;

    // Raw values read on the audio thread, looked up once here (a lookup by ID builds strings).
    CrossoverParameters crossoverParameters;
    std::atomic<float>* bypass = nullptr;
    std::array<BandParameters, FourBandCrossover::numBands> bandParameters;
    juce::AudioProcessorParameter* bypassParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultibandCompressorModule)
};

} // namespace vantor
