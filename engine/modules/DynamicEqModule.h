#pragma once

#include "engine/modules/MasteringModule.h"

#include <array>

namespace vantor
{

/** "Dynamic EQ": four fixed bells that cut their region only while it is loud. A band-pass
    detector per band follows the band's level; above the band's threshold (soft knee) the bell at
    the same centre cuts by up to the band's range. With every range at 0 it changes nothing. */
class DynamicEqModule : public MasteringModule
{
public:
    static constexpr int numBands = 4;

    /** The fixed constants of one band; the word starts its parameter IDs. */
    struct BandDefinition
    {
        const char* word;
        float centreHz;
        float q;
        float attackMs;
        float releaseMs;
        float defaultThresholdDb;
    };

    static constexpr std::array<BandDefinition, numBands> bandDefinitions { {
        { "Low", 140.0f, 0.92f, 16.0f, 170.0f, -26.0f },
        { "LowMid", 380.0f, 1.04f, 11.0f, 130.0f, -28.0f },
        { "HighMid", 3200.0f, 1.12f, 4.5f, 90.0f, -30.0f },
        { "High", 9600.0f, 0.96f, 2.2f, 65.0f, -32.0f },
    } };

    /** The gain computer run every controlInterval samples. */
    static constexpr int controlInterval = 32;

    DynamicEqModule();
    ~DynamicEqModule() override;

    /** "Bypass", then per band (Low, LowMid, HighMid, High) its "Thresh" and its "Range". */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Works from getSampleRate(), which the owner sets before preparing; the arguments size
        only the double-precision conversion. */
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;

    using MasteringModule::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    juce::AudioProcessorParameter* getBypassParameter() const override;

    /** The module's knob editor, for the rack's frame. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    /** Cut in dB for a band level of levelDb: a 3.5 dB soft knee centred on thresholdDb, then
        1.35 dB of cut per dB above it, never below 0 nor above rangeDb. */
    static float computeCutDb (float levelDb, float thresholdDb, float rangeDb) noexcept;

    /** The band's detected level (linear amplitude) after the last processed sample. */
    float getEnvelope (int band) const noexcept;

    /** The cut in dB that the band's bell was last designed for. */
    float getCutDb (int band) const noexcept;

    juce::AudioProcessorValueTreeState parameters;

private:
    /** One second-order section (transposed direct form II) for up to two channels, whose
        coefficients can glide linearly to a new design. */
    struct BandFilter
    {
        std::array<float, 5> current { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f }; // b0, b1, b2, a1, a2 over a0
        std::array<float, 5> target { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
        std::array<float, 5> step {};
        std::array<float, 4> state {}; // first state of channels 0 and 1, then the second ones
        int rampRemaining = 0;
        bool settled = false;

        void reset() noexcept { state.fill (0.0f); }
        void resetChannel (int channel) noexcept;
        void setAtOnce (const std::array<float, 5>& coefficients) noexcept;
        void glideTo (const std::array<float, 5>& coefficients) noexcept;
        void advanceRamp() noexcept;
        float process (float x, int channel) noexcept;
    };

    struct BandDetector
    {
        float thresholdDb = 0.0f;
        float rangeDb = 0.0f;
        float attackCoeff = 0.0f;
        float releaseCoeff = 0.0f;
        float envelope = 0.0f;
    };

    void updateParameters() noexcept;
    /** Whether the band's bell needs a new design for its envelope; if so, writes it to
        coefficients and keeps the cut it was made for. */
    bool redesignBell (int band, float envelope, float sampleRate, std::array<float, 5>& coefficients) noexcept;

    std::array<BandFilter, numBands> detectorFilters;
    std::array<BandFilter, numBands> dynamicFilters;
    int controlCounter = 0;
    std::array<BandDetector, numBands> detectors;
    std::array<float, numBands> appliedCutDb {};
    double coefficientSampleRate = 0.0;

    // Raw parameter values, looked up once: a lookup by ID builds a juce::String.
    std::atomic<float>* bypass = nullptr;
    std::array<std::atomic<float>*, numBands> thresholdValues {};
    std::array<std::atomic<float>*, numBands> rangeValues {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynamicEqModule)
};

} // namespace vantor
