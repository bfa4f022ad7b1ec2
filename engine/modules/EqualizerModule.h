#pragma once

#include "engine/modules/MasteringModule.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace vantor
{

/** "Graphic EQ": fifteen peaking bells in series, lowest band first. Gain, centre and Q of every
    band glide over 35 ms; a band's coefficients are renewed once per block, and only while its
    values move. */
class EqualizerModule : public MasteringModule
{
public:
    static constexpr int numBands = 15;

    /** Default centre of each band in Hz; also the centres of the assistant's analysis bands. */
    static constexpr std::array<float, numBands> defaultFrequencies { 30.0f, 40.0f, 60.0f, 100.0f, 180.0f, 300.0f, 500.0f, 900.0f, 1500.0f, 2500.0f, 4000.0f, 6000.0f, 10000.0f, 15000.0f, 20000.0f };

    /** Default Q of each band. */
    static constexpr std::array<float, numBands> defaultQs { 0.78f, 0.84f, 0.92f, 1.02f, 1.10f, 1.16f, 1.22f, 1.28f, 1.28f, 1.22f, 1.14f, 1.05f, 0.95f, 0.84f, 0.76f };

    /** Bells are kept below Nyquist with room to spare: centres from 20 Hz up to 0.45 of the rate. */
    static constexpr float minCentreHz = 20.0f;
    static constexpr float maxCentreRatio = 0.45f;

    /** A band parameter's ID: the role ("Gain", "Freq" or "Q") and the band number, "Freq3". */
    static juce::String bandParameterId (const char* role, int band);

    EqualizerModule();
    ~EqualizerModule() override;

    /** "Bypass", then Gain0 … Gain14, then Freq0, Q0, … Freq14, Q14. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;

    using MasteringModule::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    juce::AudioProcessorParameter* getBypassParameter() const override;

    /** A new vantor::EqualizerEditor for this module and its parameters. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    /** The coefficient set that every channel of the band filters with, {b0, b1, b2, a1, a2} over a0. */
    const juce::dsp::IIR::Coefficients<float>& getBandCoefficients (int band) const;

    /** How many band designs have been computed since construction; a settled equalizer adds none. */
    int getNumCoefficientUpdates() const noexcept { return numCoefficientUpdates; }

    juce::AudioProcessorValueTreeState parameters;

private:
    // Blocks carry at most a stereo pair; further channels pass through untouched.
    static constexpr int maxChannels = 2;

    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    /** One band: a coefficient set shared by every channel, and each channel's two
        transposed-direct-form-II state variables. */
    struct BandFilter
    {
        Coefficients::Ptr coefficients;
        std::array<std::array<float, 2>, maxChannels> channelStates {};
    };

    void updateCoefficients (int numSamples);
    void processChannel (int channel, float* samples, int numSamples) noexcept;
    void runBands (int channel, float* samples, int numSamples) noexcept;
    void runBandsOnPair (float* left, float* right, int numSamples) noexcept;
    void resetChannel (int channel) noexcept;

    std::array<BandFilter, numBands> bandFilters;
    std::array<juce::SmoothedValue<float>, numBands> smoothedGainDb;
    std::array<juce::SmoothedValue<float>, numBands> smoothedFrequency;
    std::array<juce::SmoothedValue<float>, numBands> smoothedQ;
    std::array<float, numBands> appliedGainDb {};
    std::array<float, numBands> appliedFrequency {};
    std::array<float, numBands> appliedQ {};
    double coefficientSampleRate = 0.0;
    int numCoefficientUpdates = 0;

    // Raw parameter values, looked up once: a lookup by ID builds a juce::String.
    std::atomic<float>* bypass = nullptr;
    std::array<std::atomic<float>*, numBands> gainDbValues {};
    std::array<std::atomic<float>*, numBands> frequencyValues {};
    std::array<std::atomic<float>*, numBands> qValues {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqualizerModule)
};

} // namespace vantor
