#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** A host parameter that mirrors one module parameter: it stores no value,
    writes host changes into the module parameter without echoing them back,
    and passes the module parameter's own changes and gestures to the host. */
class ForwardParameter : public juce::AudioProcessorParameterWithID,
                         private juce::AudioProcessorParameter::Listener
{
public:
    ForwardParameter (const juce::String& parameterId, const juce::String& parameterName, juce::RangedAudioParameter* targetParameter);
    ~ForwardParameter() override;

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;

    /** Stops listening to the module parameter and forgets it; afterwards the
        parameter reads 0 and ignores host changes. */
    void detach();

    juce::RangedAudioParameter* getTarget() const noexcept { return target; }

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    juce::RangedAudioParameter* target = nullptr;
    std::atomic<bool> forwarding { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ForwardParameter)
};
