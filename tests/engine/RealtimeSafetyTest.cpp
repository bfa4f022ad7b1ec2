#include "ProcessorHarness.h"
#include "TestSignals.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace
{
template <typename SampleType>
void expectNoAllocationWhileProcessing (juce::AudioProcessor::ProcessingPrecision precision, int channels)
{
    constexpr int maxBlock = 512;
    VantorAudioProcessor processor;
    testsupport::prepareProcessor (processor, channels, 48000.0, maxBlock, precision);

    auto input = testsignals::noise<SampleType> (channels, maxBlock, 5u, 0.9);
    juce::MidiBuffer midi;

    // A first block outside the counter lets lazily built host-side state settle.
    {
        auto warmUp = input;
        processor.processBlock (warmUp, midi);
    }

    std::size_t allocations = 0;

    for (const auto size : { maxBlock, 1, 7, 64, 333, maxBlock, 0 })
    {
        juce::AudioBuffer<SampleType> block (channels, maxBlock);
        block.makeCopyOf (input, true);
        juce::AudioBuffer<SampleType> view (block.getArrayOfWritePointers(), channels, size);

        testsupport::ScopedAllocationCounter counter;
        processor.processBlock (view, midi);
        processor.processBlockBypassed (view, midi);
        allocations += counter.getCount();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_GT (processor.captureRing.numCaptured, 0);
    EXPECT_GT (processor.outputFifo.getNumReady(), 0);
}
} // namespace

TEST (RealtimeSafety, FloatProcessingNeverAllocates)
{
    expectNoAllocationWhileProcessing<float> (juce::AudioProcessor::singlePrecision, 2);
    expectNoAllocationWhileProcessing<float> (juce::AudioProcessor::singlePrecision, 1);
}

TEST (RealtimeSafety, DoubleProcessingNeverAllocates)
{
    expectNoAllocationWhileProcessing<double> (juce::AudioProcessor::doublePrecision, 2);
    expectNoAllocationWhileProcessing<double> (juce::AudioProcessor::doublePrecision, 1);
}

TEST (RealtimeSafety, TheCounterSeesAnAllocation)
{
    testsupport::ScopedAllocationCounter counter;
    auto p = std::make_unique<int> (1);
    EXPECT_EQ (counter.getCount(), 1u);

#if defined(__SANITIZE_ADDRESS__)
    // JUCE's buffers allocate with malloc, not operator new.
    juce::HeapBlock<float> block (16);
    EXPECT_EQ (counter.getCount(), 2u);
#endif
}
