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

/** One parameter as a host sees it: a float with its range (the default), a
    choice with its choices, or an on/off switch (its default in defaultValue). */
struct ParameterSpec
{
    enum class Kind
    {
        real,
        choice,
        toggle
    };

    juce::String id;
    juce::String name;
    float minimum = 0.0f, maximum = 1.0f, step = 0.0f, skew = 1.0f, defaultValue = 0.0f;
    Kind kind = Kind::real;
    juce::StringArray choices {};
};

/** The "Bypass" switch every module with a value tree state has, off by default. */
inline ParameterSpec bypassSpec()
{
    return { "Bypass", "Bypass", 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, ParameterSpec::Kind::toggle };
}

/** Checks a fresh module's whole parameter list, in order, against a table. */
inline void expectParameters (juce::AudioProcessor& module, const std::vector<ParameterSpec>& expected)
{
    const auto& params = module.getParameters();
    ASSERT_EQ (params.size(), (int) expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[(int) i]);
        ASSERT_NE (withId, nullptr) << i;
        EXPECT_EQ (withId->getParameterID(), e.id) << i;
        EXPECT_EQ (withId->getName (100), e.name) << e.id;
        EXPECT_EQ (withId->getLabel(), juce::String()) << e.id;

        switch (e.kind)
        {
            case ParameterSpec::Kind::real:
            {
                auto* p = dynamic_cast<juce::AudioParameterFloat*> (withId);
                ASSERT_NE (p, nullptr) << e.id;
                EXPECT_FLOAT_EQ (p->range.start, e.minimum) << e.id;
                EXPECT_FLOAT_EQ (p->range.end, e.maximum) << e.id;
                EXPECT_FLOAT_EQ (p->range.interval, e.step) << e.id;
                EXPECT_FLOAT_EQ (p->range.skew, e.skew) << e.id;
                // A fresh module holds its default; the host's normalised default maps back to it
                // within float rounding of the normalised scale.
                EXPECT_FLOAT_EQ (p->get(), e.defaultValue) << e.id;
                EXPECT_NEAR (p->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (p)->getDefaultValue()), e.defaultValue, 1.0e-6f * (e.maximum - e.minimum)) << e.id;
                break;
            }

            case ParameterSpec::Kind::choice:
            {
                auto* p = dynamic_cast<juce::AudioParameterChoice*> (withId);
                ASSERT_NE (p, nullptr) << e.id;
                EXPECT_EQ (p->choices, e.choices) << e.id;
                EXPECT_EQ (p->getIndex(), (int) e.defaultValue) << e.id;
                break;
            }

            case ParameterSpec::Kind::toggle:
            {
                auto* p = dynamic_cast<juce::AudioParameterBool*> (withId);
                ASSERT_NE (p, nullptr) << e.id;
                EXPECT_EQ (p->get(), e.defaultValue > 0.5f) << e.id;
                break;
            }
        }
    }
}

/** Checks the module's parameters, their order and their ranges against a table;
    the last one must be the "Bypass" switch, which is the module's bypass parameter. */
inline void expectLayout (juce::AudioProcessor& module, const std::vector<ParameterSpec>& expected)
{
    auto withBypass = expected;
    withBypass.push_back (bypassSpec());
    expectParameters (module, withBypass);

    const auto& params = module.getParameters();

    if (! params.isEmpty())
    {
        EXPECT_EQ (module.getBypassParameter(), params.getLast());
    }
}

/** Heap allocations made by the module's processBlock, in both precisions, over odd block
    sizes: an empty block, blocks smaller than prepared and blocks up to twelve times the
    prepared size. Each block holds input (repeated as needed) with a NaN and an infinity in
    it. change (step) runs before each block, outside the count, so that the module has
    settings to follow. */
template <typename Change>
std::size_t countProcessingAllocations (juce::AudioProcessor& module, const juce::AudioBuffer<float>& input, Change&& change)
{
    const auto prepared = juce::jmax (1, module.getBlockSize());
    const auto channels = input.getNumChannels();
    const int sizes[] = { prepared, 1, 7, 64, prepared - 1, 0, prepared + 1, 2 * prepared, 12 * prepared, prepared };

    juce::AudioBuffer<float> block (channels, 12 * prepared);
    juce::AudioBuffer<double> doubleBlock (channels, 12 * prepared);
    juce::MidiBuffer midi;
    std::size_t allocations = 0;
    int step = 0;

    for (const auto size : sizes)
    {
        change (step++);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < size; ++i)
                block.setSample (ch, i, input.getSample (ch, i % input.getNumSamples()));

        if (size > 5)
        {
            block.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
            block.setSample (channels - 1, 5, std::numeric_limits<float>::infinity());
        }

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < size; ++i)
                doubleBlock.setSample (ch, i, (double) block.getSample (ch, i));

        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), channels, size);
        juce::AudioBuffer<double> doubleView (doubleBlock.getArrayOfWritePointers(), channels, size);

        const testsupport::ScopedAllocationCounter counter;
        module.processBlock (view, midi);
        module.processBlock (doubleView, midi);
        allocations += counter.getCount();
    }

    return allocations;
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

    /** Heap allocations made while processing input in odd block sizes, the prepared one and larger ones among them. */
    std::size_t allocationsWhileProcessing (const juce::AudioBuffer<float>& input)
    {
        return countProcessingAllocations (module, input, [] (int) {});
    }

    Module module;
    juce::MidiBuffer midi;
    double sampleRate = 48000.0;
};

/** A sample that no audio should hold, as hosts or broken upstream code can send it,
    on a mono or stereo buffer. */
struct BadSample
{
    const char* name;
    float value;
    int channels;
    bool audioComesBack; // false for a finite extreme, which a dynamics module may legitimately hold down
};

/** NaN, both infinities and the largest finite value (which overflows any boost). */
inline std::vector<BadSample> badSampleCases()
{
    return { { "nanStereo", std::numeric_limits<float>::quiet_NaN(), 2, true },
             { "nanMono", std::numeric_limits<float>::quiet_NaN(), 1, true },
             { "plusInfinityStereo", std::numeric_limits<float>::infinity(), 2, true },
             { "minusInfinityMono", -std::numeric_limits<float>::infinity(), 1, true },
             { "largestFloatStereo", std::numeric_limits<float>::max(), 2, false },
             { "largestFloatMono", std::numeric_limits<float>::max(), 1, false } };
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
