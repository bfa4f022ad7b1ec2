#pragma once

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace testsupport
{

/** Sets a processor's parameter to a value in its own units, as a host would; fails the test
    when the processor has no parameter with that ID. */
inline void setParameter (juce::AudioProcessor& processor, const juce::String& id, float value)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            return ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));

    FAIL() << "no parameter " << id;
}

} // namespace testsupport
