#pragma once

#include "engine/VantorAudioProcessor.h"

#include <map>
#include <memory>

namespace testsupport
{

/** Lays the processor out as a host would (mono or stereo in and out) and prepares it. */
inline void prepareProcessor (VantorAudioProcessor& processor,
                              int numChannels,
                              double sampleRate,
                              int blockSize,
                              juce::AudioProcessor::ProcessingPrecision precision = juce::AudioProcessor::singlePrecision)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    const auto accepted = processor.setBusesLayout (layout);
    jassertquiet (accepted);

    processor.setProcessingPrecision (precision);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

/** The module processor of the chain with this name, or null. */
inline juce::AudioProcessor* findModule (VantorAudioProcessor& processor, const juce::String& name)
{
    for (auto& node : processor.moduleNodes)
        if (node->getProcessor()->getName() == name)
            return node->getProcessor();

    return nullptr;
}

/** Every module parameter's normalised value, by "module_parameter", as a host would list them. */
inline std::map<juce::String, float> allParameterValues (VantorAudioProcessor& processor)
{
    std::map<juce::String, float> values;

    for (auto& node : processor.moduleNodes)
        for (auto* p : node->getProcessor()->getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                values[node->getProcessor()->getName() + "_" + withId->getParameterID()] = withId->getValue();

    return values;
}

/** Names of the chain's modules in order. */
inline juce::StringArray moduleOrder (const VantorAudioProcessor& processor)
{
    juce::StringArray names;

    for (const auto& node : processor.moduleNodes)
        names.add (node->getProcessor()->getName());

    return names;
}

} // namespace testsupport
