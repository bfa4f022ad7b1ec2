/*
 * Declares a gain processor with two parameters and one smoother shared by all channels, so that
 * each channel gets the same ramp.
 */
#pragma once

#include "engine/modules/MasteringModule.h"

namespace vantor
{

/** Output gain as a linear factor (0..2), ramped over 20 ms. */
class GainModule : public MasteringModule
{
public:
    GainModule();
    ~GainModule() override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;

    using MasteringModule::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    juce::AudioProcessorParameter* getBypassParameter() const override;

private:
    // At 48 kHz a gain change takes 960 samples.
    static constexpr double rampSeconds = 0.02;

    // Both parameters are owned by the processor's parameter list, not by these pointers.
    juce::AudioParameterFloat* gainParameter = nullptr;
    juce::AudioParameterBool* bypassParameter = nullptr;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothedGain;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainModule)
};

} // namespace vantor
