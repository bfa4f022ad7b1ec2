/*
 * Stands between the host and a module parameter, asking the target for its value, text and step
 * data on each call. Host changes go down through setValue, and changes made in the module come
 * back through the listener callbacks. The forwarding flag separates the two directions, and a
 * null target turns each call into a harmless default.
 */
#include "engine/ForwardParameter.h"

ForwardParameter::ForwardParameter (const juce::String& parameterId, const juce::String& parameterName, juce::RangedAudioParameter* targetParameter)
    : AudioProcessorParameterWithID (juce::ParameterID { parameterId, 1 },
                                     parameterName,
                                     juce::AudioProcessorParameterWithIDAttributes().withLabel (targetParameter != nullptr ? targetParameter->getLabel() : juce::String())),
      target (targetParameter)
{
    // Registration is undone in detach, which the destructor also calls, so the target is not left
    // with a dangling listener. A second detach finds null and does nothing.
    if (target != nullptr)
        target->addListener (this);
}

ForwardParameter::~ForwardParameter()
{
    detach();
}

void ForwardParameter::detach()
{
    if (target != nullptr)
    {
        target->removeListener (this);
        target = nullptr;
    }
}

float ForwardParameter::getValue() const
{
    return target != nullptr ? target->getValue() : 0.0f;
}

void ForwardParameter::setValue (float newValue)
{
    if (target == nullptr)
        return;

    // The module parameter's listeners include this object: the flag keeps
    // the host's own change from being reported back to it.
    forwarding.exchange (true);
    // Setting the value does not by itself tell the target's listeners, so they are notified
    // explicitly. That call is synchronous, which is why the flag can be cleared straight after
    // it.
    target->setValue (newValue);
    target->sendValueChangedMessageToListeners (newValue);
    forwarding.exchange (false);
}

float ForwardParameter::getDefaultValue() const
{
    return target != nullptr ? target->getDefaultValue() : 0.0f;
}

int ForwardParameter::getNumSteps() const
{
    return target != nullptr ? target->getNumSteps() : 0;
}

bool ForwardParameter::isDiscrete() const
{
    return target != nullptr && target->isDiscrete();
}

bool ForwardParameter::isBoolean() const
{
    return target != nullptr && target->isBoolean();
}

juce::String ForwardParameter::getText (float normalisedValue, int maximumStringLength) const
{
    return target != nullptr ? target->getText (normalisedValue, maximumStringLength) : juce::String();
}

float ForwardParameter::getValueForText (const juce::String& text) const
{
    return target != nullptr ? target->getValueForText (text) : 0.0f;
}

void ForwardParameter::parameterValueChanged (int, float newValue)
{
    if (forwarding.load())
        return;

    // Passes on the normalised value without storing it, as getValue reads the target anyway.
    sendValueChangedMessageToListeners (newValue);
}

void ForwardParameter::parameterGestureChanged (int, bool gestureIsStarting)
{
    // Gestures are relayed one for one, so the host sees the same begin and end pairs as the
    // module parameter.
    if (gestureIsStarting)
        beginChangeGesture();
    else
        endChangeGesture();
}
