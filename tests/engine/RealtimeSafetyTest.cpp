#include "ProcessorHarness.h"
#include "TestSignals.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <thread>

//==============================================================================
// The counter itself: each way of reaching the heap must count exactly once, or
// the allocation tests could pass whatever the code does.
namespace
{
// Stores every pointer so the compiler cannot prove an allocation unused and drop it.
void* volatile sink = nullptr;

struct AllocationCase
{
    const char* name;
    void (*allocateAndRelease)();
};

class AllocationCounterTest : public ::testing::TestWithParam<AllocationCase>
{
};

const AllocationCase allocationCases[] = {
    { "malloc", [] { sink = std::malloc (40); std::free (sink); } },
    { "calloc", [] { sink = std::calloc (10, 4); std::free (sink); } },
    { "realloc", [] { sink = std::realloc (nullptr, 40); std::free (sink); } },
    { "posixMemalign", [] {
         void* p = nullptr;
         if (posix_memalign (&p, 64, 40) == 0)
             sink = p;
         std::free (sink);
     } },
    { "alignedAlloc", [] { sink = std::aligned_alloc (64, 128); std::free (sink); } },
    { "operatorNew", [] { sink = ::operator new (40); ::operator delete (sink); } },
    { "operatorNewArray", [] { sink = ::operator new[] (40); ::operator delete[] (sink); } },
    { "alignedOperatorNew", [] { sink = ::operator new (40, std::align_val_t { 64 }); ::operator delete (sink, std::align_val_t { 64 }); } },
    { "juceHeapBlock", [] { juce::HeapBlock<float> block (16); sink = block.get(); } },
    { "juceAudioBuffer", [] { juce::AudioBuffer<float> buffer (2, 64); sink = buffer.getWritePointer (0); } },
};
} // namespace

TEST_P (AllocationCounterTest, CountsEachAllocationOnce)
{
    ASSERT_TRUE (testsupport::allocationCounterSeesMalloc());

#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime (GCC 12) calls the malloc hook from its malloc, calloc, realloc and
    // operator new, not from posix_memalign or aligned_alloc. The AddressSanitizer build, which
    // runs every test too, counts these two.
    const std::string name = GetParam().name;

    if (name == "posixMemalign" || name == "alignedAlloc")
        GTEST_SKIP() << "not reported to the malloc hook under ThreadSanitizer";
#endif

    const testsupport::ScopedAllocationCounter counter;
    GetParam().allocateAndRelease();
    EXPECT_EQ (counter.getCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P (RealtimeSafety,
                          AllocationCounterTest,
                          ::testing::ValuesIn (allocationCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (AllocationCounter, CountsOnlyItsOwnThreadAndOnlyWhileAlive)
{
    std::size_t counted = 0;
    {
        const testsupport::ScopedAllocationCounter counter;
        std::thread other ([] { sink = std::malloc (16); std::free (sink); });
        other.join(); // the thread's own start-up allocates on this thread
        const auto afterThread = counter.getCount();

        sink = std::malloc (16);
        std::free (sink);
        counted = counter.getCount() - afterThread;
    }

    EXPECT_EQ (counted, 1u);

    const testsupport::ScopedAllocationCounter later;
    EXPECT_EQ (later.getCount(), 0u);
}

//==============================================================================
// Blocks of any size, the host's announced one or not: no allocation, and the
// same samples as the same audio in blocks of the announced size.
namespace
{
constexpr int preparedSize = 256;

struct BlockSizeCase
{
    const char* name;
    int blockSize;
};

const BlockSizeCase blockSizeCases[] = {
    { "one", 1 },
    { "preparedMinusOne", preparedSize - 1 },
    { "prepared", preparedSize },
    { "preparedPlusOne", preparedSize + 1 },
    { "twelveTimesPrepared", 12 * preparedSize },
};

/** Settings under which every module works: boosts and cuts, compression, a
    widened image and a limiter in gain reduction. */
void setBusySettings (VantorAudioProcessor& processor)
{
    juce::Random random (11);
    testsupport::randomiseHostParameters (processor, random);
}

/** Runs input through a freshly prepared processor in blocks of blockSize;
    counts the allocations of every processBlock call. */
template <typename SampleType>
juce::AudioBuffer<SampleType> runInBlocks (const juce::AudioBuffer<SampleType>& input, int blockSize, bool settingsMoving, std::size_t& allocations)
{
    VantorAudioProcessor processor;
    const auto precision = std::is_same_v<SampleType, double> ? juce::AudioProcessor::doublePrecision : juce::AudioProcessor::singlePrecision;

    // Set before preparing, no parameter ramp is under way; set after, every smoothed
    // value glides during the run. Ramps advance block by block, so while they move
    // only blocks that are whole multiples of the prepared size give the same samples.
    if (! settingsMoving)
        setBusySettings (processor);

    testsupport::prepareProcessor (processor, input.getNumChannels(), 48000.0, preparedSize, precision);

    if (settingsMoving)
        setBusySettings (processor);

    auto output = input;
    juce::MidiBuffer midi;
    allocations = 0;

    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<SampleType> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, juce::jmin (blockSize, output.getNumSamples() - start));
        const testsupport::ScopedAllocationCounter counter;
        processor.processBlock (block, midi);
        allocations += counter.getCount();
    }

    // The host's bypass runs the chain on a copy: an oversized block there must not allocate either.
    auto bypassed = input;
    const testsupport::ScopedAllocationCounter counter;
    processor.processBlockBypassed (bypassed, midi);
    allocations += counter.getCount();

    return output;
}

template <typename SampleType>
void expectAnyBlockSizeIsSafeAndExact (int blockSize, int channels)
{
    // Long enough for two of the largest blocks.
    const auto input = testsignals::noise<SampleType> (channels, 24 * preparedSize + 5, 7u, 0.9);

    for (const auto settingsMoving : { false, true })
    {
        if (settingsMoving && blockSize % preparedSize != 0)
            continue;

        std::size_t referenceAllocations = 0, allocations = 0;
        const auto reference = runInBlocks (input, preparedSize, settingsMoving, referenceAllocations);
        const auto output = runInBlocks (input, blockSize, settingsMoving, allocations);

        EXPECT_EQ (allocations, 0u) << channels << " channels";

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (ch, i), reference.getSample (ch, i))
                    << channels << " channels, channel " << ch << ", sample " << i << (settingsMoving ? ", settings moving" : "");
    }
}

class ProcessorBlockSizeTest : public ::testing::TestWithParam<BlockSizeCase>
{
};
} // namespace

TEST_P (ProcessorBlockSizeTest, FloatNeverAllocatesAndMatchesPreparedBlocks)
{
    for (const auto channels : { 2, 1 })
        expectAnyBlockSizeIsSafeAndExact<float> (GetParam().blockSize, channels);
}

TEST_P (ProcessorBlockSizeTest, DoubleNeverAllocatesAndMatchesPreparedBlocks)
{
    for (const auto channels : { 2, 1 })
        expectAnyBlockSizeIsSafeAndExact<double> (GetParam().blockSize, channels);
}

INSTANTIATE_TEST_SUITE_P (RealtimeSafety,
                          ProcessorBlockSizeTest,
                          ::testing::ValuesIn (blockSizeCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (RealtimeSafety, AnEmptyBlockNeitherAllocatesNorChangesTheMeters)
{
    for (const auto channels : { 2, 1 })
    {
        VantorAudioProcessor processor;
        testsupport::prepareProcessor (processor, channels, 48000.0, preparedSize);

        juce::AudioBuffer<float> empty (channels, 0);
        juce::MidiBuffer midi;
        const testsupport::ScopedAllocationCounter counter;
        processor.processBlock (empty, midi);
        processor.processBlockBypassed (empty, midi);
        EXPECT_EQ (counter.getCount(), 0u);
        EXPECT_EQ (processor.inputPeakLeft.load(), 0.0f);
        EXPECT_EQ (processor.outputPeakRight.load(), 0.0f);
    }
}
