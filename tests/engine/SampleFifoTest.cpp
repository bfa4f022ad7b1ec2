/*
 * Checks a stereo ring buffer that a producer fills with push and a consumer empties with pull.
 * The tests compare ramp blocks with what pull returns and with the fifo's own positions and
 * arrays. The rules they hold it to: a full fifo drops new samples rather than old ones, one of
 * its 16384 slots stays unused, and data that crosses the end of the arrays comes back in order.
 */
#include "engine/SampleFifo.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
struct FifoFixture : ::testing::Test
{
    std::unique_ptr<SampleFifo> fifo = std::make_unique<SampleFifo>();
    // Both destinations have room for the largest pull and start at -1, so a slot that pull never
    // wrote does not look like silence.
    std::vector<float> left = std::vector<float> (SampleFifo::maxPullSamples, -1.0f);
    std::vector<float> right = std::vector<float> (SampleFifo::maxPullSamples, -1.0f);
};
} // namespace

TEST_F (FifoFixture, OverfullPushKeepsTheFirst16383SamplesAndDropsTheRest)
{
    const auto block = testsignals::ramp (2, 20000);
    fifo->push (block);

    EXPECT_EQ (fifo->getNumReady(), 16383);
    EXPECT_EQ (fifo->writePosition.load(), 16383);
    EXPECT_EQ (fifo->left[16382], block.getSample (0, 16382));
    EXPECT_EQ (fifo->right[16382], block.getSample (1, 16382));

    // Full: nothing more goes in and nothing already held is overwritten.
    fifo->push (testsignals::ramp (2, 10, 50000));
    EXPECT_EQ (fifo->getNumReady(), 16383);
    EXPECT_EQ (fifo->left[0], block.getSample (0, 0));

    // Once the consumer pulls, the producer may continue.
    EXPECT_EQ (fifo->pull (left.data(), right.data()), SampleFifo::maxPullSamples);
    EXPECT_EQ (left[5], block.getSample (0, 5));
    fifo->push (testsignals::ramp (2, 10, 50000));
    // The ten samples fit now: 16383 - 2048 + 10 = 14345. Writing resumes at slot 16383 and wraps
    // to slots 0 to 8, which the pull has freed.
    EXPECT_EQ (fifo->getNumReady(), 16383 - SampleFifo::maxPullSamples + 10);
}

TEST_F (FifoFixture, PushWrapsAroundTheEndOfTheArrays)
{
    // Moving both positions together keeps the fifo empty but starts the next write 384 slots
    // before the end, so 1000 samples split into 384 there and 616 at the start.
    fifo->readPosition = 16000;
    fifo->writePosition = 16000;

    const auto block = testsignals::ramp (2, 1000);
    fifo->push (block);

    EXPECT_EQ (fifo->writePosition.load(), 616);
    EXPECT_EQ (fifo->left[16000], block.getSample (0, 0));
    EXPECT_EQ (fifo->left[16383], block.getSample (0, 383));
    EXPECT_EQ (fifo->left[0], block.getSample (0, 384));
    EXPECT_EQ (fifo->right[615], block.getSample (1, 999));

    // The consumer reads them back oldest first across the wrap point.
    EXPECT_EQ (fifo->pull (left.data(), right.data()), 1000);

    for (int i = 0; i < 1000; ++i)
    {
        ASSERT_EQ (left[(size_t) i], block.getSample (0, i)) << i;
        ASSERT_EQ (right[(size_t) i], block.getSample (1, i)) << i;
    }

    EXPECT_EQ (fifo->getNumReady(), 0);
}

TEST_F (FifoFixture, MonoAndDoubleBlocksFillBothChannels)
{
    const auto mono = testsignals::ramp<double> (1, 64);
    fifo->push (mono);

    EXPECT_EQ (fifo->pull (left.data(), right.data()), 64);

    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ (left[(size_t) i], (float) mono.getSample (0, i));
        EXPECT_EQ (right[(size_t) i], (float) mono.getSample (0, i));
    }
}

TEST_F (FifoFixture, EmptyBlocksAndResetLeaveTheFifoEmpty)
{
    fifo->push (juce::AudioBuffer<float> (2, 0));
    // A block can also have samples but no channels, and then there is no channel to read from.
    fifo->push (juce::AudioBuffer<float> (0, 16));
    EXPECT_EQ (fifo->getNumReady(), 0);

    fifo->push (testsignals::ramp (2, 100));
    fifo->reset();

    EXPECT_EQ (fifo->getNumReady(), 0);
    EXPECT_EQ (fifo->writePosition.load(), 0);
    // Reset is expected to clear the stored samples too, not just the positions.
    EXPECT_EQ (fifo->left[10], 0.0f);
    EXPECT_EQ (fifo->pull (left.data(), right.data()), 0);
}

TEST_F (FifoFixture, DiscardKeepsTheNewestSamplesAcrossTheWrapPoint)
{
    fifo->readPosition = 15000;
    fifo->writePosition = 15000;

    const auto block = testsignals::ramp (2, 9000);
    fifo->push (block);

    // Keeping 2048 of 9000 moves the read position past the wrap point, to the newest samples.
    fifo->discardAllButNewest (SampleFifo::maxPullSamples);
    // The write position is 15000 + 9000 - 16384 = 7616, so the read position becomes 7616 - 2048
    // = 5568.
    EXPECT_EQ (fifo->getNumReady(), SampleFifo::maxPullSamples);
    EXPECT_EQ (fifo->pull (left.data(), right.data()), SampleFifo::maxPullSamples);
    EXPECT_EQ (left[0], block.getSample (0, 9000 - SampleFifo::maxPullSamples));
    EXPECT_EQ (right[2047], block.getSample (1, 8999));

    // Holding no more than asked for changes nothing.
    fifo->push (testsignals::ramp (2, 100));
    fifo->discardAllButNewest (SampleFifo::maxPullSamples);
    EXPECT_EQ (fifo->getNumReady(), 100);
}
