#pragma once

#include "TestSignals.h"
#include "engine/VantorAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace fuzzcheck
{

/** Restores arbitrary bytes as a saved state and checks what a host relies on
    afterwards. One processor serves every input; each input starts from the
    default settings, restored from a block saved at construction. Shared by the
    state fuzzer and the test that replays its corpus. */
class StateCheck
{
public:
    StateCheck()
    {
        processor.getStateInformation (defaultState);

        const auto stereo = juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (stereo);
        layout.outputBuses.add (stereo);
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (sampleRateHz, blockSize);
        processor.prepareToPlay (sampleRateHz, blockSize);
    }

    /** Empty when the restore left every host parameter finite and in 0..1, the
        chain with its six modules, and a few blocks of audio came out finite;
        otherwise what went wrong. */
    juce::String check (const std::uint8_t* data, size_t size)
    {
        processor.setStateInformation (defaultState.getData(), (int) defaultState.getSize());

        // An exact-size heap copy, so the sanitizer sees any read past the block.
        juce::HeapBlock<std::uint8_t> copy (juce::jmax ((size_t) 1, size));

        if (size > 0)
            std::memcpy (copy.get(), data, size);

        processor.setStateInformation (copy.get(), (int) size);

        for (auto* parameter : processor.hostParameters)
        {
            const auto value = parameter->getValue();

            if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
                return "host parameter " + parameter->getParameterID() + " is " + juce::String (value);
        }

        juce::StringArray order;

        for (const auto& node : processor.moduleNodes)
            if (node != nullptr && node->getProcessor() != nullptr)
                order.addIfNotAlreadyThere (node->getProcessor()->getName());

        if (order.size() != numModules)
            return "the chain holds " + juce::String (order.size()) + " distinct modules";

        juce::MidiBuffer midi;

        for (int block = 0; block < numBlocks; ++block)
        {
            buffer.makeCopyOf (input, true);
            processor.processBlock (buffer, midi);

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        return "non-finite output in block " + juce::String (block) + ", channel " + juce::String (ch);
        }

        return {};
    }

    static constexpr double sampleRateHz = 48000.0;
    static constexpr int blockSize = 32;
    static constexpr int numBlocks = 2;
    static constexpr int numModules = 6;

private:
    VantorAudioProcessor processor;
    juce::MemoryBlock defaultState;
    const juce::AudioBuffer<float> input = testsignals::noise (2, blockSize, 17u, 0.9);
    juce::AudioBuffer<float> buffer { 2, blockSize };
};

} // namespace fuzzcheck
