#pragma once

// Driving a module with a value tree state the way the chain does: play
// configuration, preparation, parameter writes and block-wise processing.
#include "support/AllocationCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <vector>

namespace moduletest
{

/** One parameter as a host sees it. */
struct ParameterSpec
{
    juce::String id;
    juce::String name;
    float minimum, maximum, step, skew, defaultValue;
};

/** Checks the module's parameters, their order and their ranges against a table;
    the last one must be the "Bypass" switch. */
inline void expectLayout (juce::AudioProcessor& module, const std::vector<ParameterSpec>& expected)
{
    const auto& params = module.getParameters();
    ASSERT_EQ (params.size(), (int) expected.size() + 1);

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (params[(int) i]);
        ASSERT_NE (p, nullptr) << i;
        EXPECT_EQ (p->getParameterID(), e.id) << i;
        EXPECT_EQ (p->getName (100), e.name) << e.id;
        EXPECT_EQ (p->getLabel(), juce::String()) << e.id;
        EXPECT_FLOAT_EQ (p->range.start, e.minimum) << e.id;
        EXPECT_FLOAT_EQ (p->range.end, e.maximum) << e.id;
        EXPECT_FLOAT_EQ (p->range.interval, e.step) << e.id;
        EXPECT_FLOAT_EQ (p->range.skew, e.skew) << e.id;
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (p)->getDefaultValue()), e.defaultValue) << e.id;
    }

    auto* bypass = dynamic_cast<juce::AudioParameterBool*> (params.getLast());
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getParameterID(), "Bypass");
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_FALSE (bypass->get());
    EXPECT_EQ (module.getBypassParameter(), bypass);
}

/** Every sample of actual equals the one of expected, bit for bit. */
inline void expectIdentical (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels());
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());

    for (int ch = 0; ch < actual.getNumChannels(); ++ch)
        for (int i = 0; i < actual.getNumSamples(); ++i)
            ASSERT_EQ (actual.getSample (ch, i), expected.getSample (ch, i)) << ch << "/" << i;
}

/** Owns one module and drives it. */
template <typename Module>
struct Harness
{
    void prepare (double rate, int blockSize, int channels = 2)
    {
        sampleRate = rate;
        module.setPlayConfigDetails (channels, channels, rate, blockSize);
        module.prepareToPlay (rate, blockSize);
    }

    void set (const juce::String& id, float value)
    {
        auto* p = module.parameters.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    /** Runs input through the module in blocks whose sizes cycle through blockSizes. */
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, std::initializer_list<int> blockSizes = { 512 })
    {
        auto output = input;
        const std::vector<int> sizes (blockSizes);
        size_t next = 0;

        for (int position = 0; position < output.getNumSamples();)
        {
            const auto n = juce::jmin (sizes[next++ % sizes.size()], output.getNumSamples() - position);
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), position, n);
            module.processBlock (block, midi);
            position += n;
        }

        return output;
    }

    /** Input processed in the prepared block size and, after preparing afresh, in
        blocks both smaller and larger than prepared must give the same samples. */
    void expectSameOutputForAnyBlockSize (const juce::AudioBuffer<float>& input, int preparedBlockSize = 512)
    {
        prepare (sampleRate, preparedBlockSize, input.getNumChannels());
        const auto reference = run (input, { preparedBlockSize });

        prepare (sampleRate, preparedBlockSize, input.getNumChannels());
        expectIdentical (run (input, { 1, 7, 64, preparedBlockSize + 1, 0, 4 * preparedBlockSize }), reference);
    }

    /** Heap allocations made while processing input in odd block sizes. */
    std::size_t allocationsWhileProcessing (const juce::AudioBuffer<float>& input)
    {
        std::size_t allocations = 0;
        auto buffer = input;

        for (const auto size : { 512, 1, 7, 64, 333, 512, 0, 100 })
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), size);
            const testsupport::ScopedAllocationCounter counter;
            module.processBlock (block, midi);
            allocations += counter.getCount();
        }

        return allocations;
    }

    Module module;
    juce::MidiBuffer midi;
    double sampleRate = 48000.0;
};

/** Values that hosts or broken upstream code can send. */
struct BadSample
{
    const char* name;
    float value;
    bool audioComesBack; // false for finite extremes, which a compressor may legitimately hold down
};

inline std::vector<BadSample> badSamples()
{
    return { { "nan", std::numeric_limits<float>::quiet_NaN(), true },
             { "plusInfinity", std::numeric_limits<float>::infinity(), true },
             { "minusInfinity", -std::numeric_limits<float>::infinity(), true },
             { "largestFloat", std::numeric_limits<float>::max(), false },
             { "huge", 1.0e30f, false } };
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;

    return true;
}

} // namespace moduletest
