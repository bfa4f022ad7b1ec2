/*
 * Exercises the ring that keeps the newest input audio, first on its own and then as the processor
 * fills it. The first tests call prepare, write, copy and clear directly and read the ring's
 * fields to see what each call left behind. The later ones push blocks through processBlock and
 * compare the ring with the input peaks and the two fifos, which are fed by the same call. Storage
 * exists only after prepare, so each test prepares before it expects any samples back.
 */
#include "ProcessorHarness.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

namespace
{
struct CapacityCase
{
    // Becomes the suffix of the generated test name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    double sampleRate;
    int expectedCapacity;
};

class CaptureCapacityTest : public ::testing::TestWithParam<CapacityCase>
{
};
} // namespace

TEST_P (CaptureCapacityTest, HoldsSixtySecondsAndAtLeast4096Samples)
{
    const auto c = GetParam();
    CaptureRing ring;
    ring.prepare (c.sampleRate, 2);

    EXPECT_EQ (ring.capacity, c.expectedCapacity);
    // The capacity field and the buffer's real length are separate values and have to agree.
    EXPECT_EQ (ring.buffer.getNumSamples(), c.expectedCapacity);
    EXPECT_EQ (ring.buffer.getNumChannels(), 2);
    // The rate is kept unrounded even where the capacity is rounded, so 8000.01 must come back
    // exactly.
    EXPECT_EQ (ring.sampleRate, c.sampleRate);
}

// The expected capacity is sixty seconds of samples, rounded to nearest, with a floor of 4096. At
// 8000.01 Hz that is 480000.6, so 480001, where truncation would give 480000. At 50 Hz it is only
// 3000, so the floor applies.
INSTANTIATE_TEST_SUITE_P (CaptureRing,
                          CaptureCapacityTest,
                          ::testing::Values (CapacityCase { "rate48k", 48000.0, 48000 * 60 },
                                             CapacityCase { "rate44k1", 44100.0, 44100 * 60 },
                                             CapacityCase { "roundsToNearest", 8000.01, 480001 },
                                             CapacityCase { "rate50", 50.0, 4096 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (CaptureRing, KeepsTheNewestSamplesOldestFirstAcrossTheWrapPoint)
{
    CaptureRing ring;
    ring.prepare (50.0, 2); // capacity 4096

    const auto input = testsignals::ramp (2, 5000);

    // 333 does not divide 4096, so a block has to straddle the end of the storage. Twelve blocks
    // fill 3996 samples, and the thirteenth puts 100 at the end and 233 at the start. The last
    // block holds just 5 samples.
    for (int start = 0; start < 5000; start += 333)
    {
        const auto n = juce::jmin (333, 5000 - start);
        juce::AudioBuffer<float> block (2, n);
        block.copyFrom (0, 0, input, 0, start, n);
        block.copyFrom (1, 0, input, 1, start, n);
        ring.write (block);
    }

    // The count stops at the capacity, while the write position wraps to 904.
    EXPECT_EQ (ring.numCaptured, 4096);
    EXPECT_EQ (ring.writePosition, 5000 - 4096);

    double rate = 0.0;
    const auto copy = ring.copy (&rate);
    EXPECT_EQ (rate, 50.0);
    ASSERT_EQ (copy.getNumChannels(), 2);
    ASSERT_EQ (copy.getNumSamples(), 4096);

    // Input sample 904 is the oldest one left and sits right at the write position. The copy must
    // start there and unroll the ring, so copy index i matches input index 904 + i.
    for (int i = 0; i < 4096; ++i)
    {
        ASSERT_EQ (copy.getSample (0, i), input.getSample (0, 5000 - 4096 + i)) << i;
        ASSERT_EQ (copy.getSample (1, i), input.getSample (1, 5000 - 4096 + i)) << i;
    }

    // The expected peak is taken over all 5000 samples written, not just the 4096 still held.
    EXPECT_FLOAT_EQ (ring.getPeak(), juce::jmax (input.getMagnitude (0, 0, 5000), input.getMagnitude (1, 0, 5000)));
}

TEST (CaptureRing, EmptyOrUnpreparedRingCopiesNothing)
{
    CaptureRing ring;
    ring.write (testsignals::ramp (2, 16)); // no storage yet: ignored

    // Starts at a value the ring would not report, so the 44100 below proves that copy fills in
    // the rate even when it has no audio to return.
    double rate = 0.0;
    const auto copy = ring.copy (&rate);
    EXPECT_EQ (copy.getNumChannels(), 0);
    EXPECT_EQ (copy.getNumSamples(), 0);
    EXPECT_EQ (rate, 44100.0);

    ring.prepare (48000.0, 2);
    ring.write (testsignals::ramp (2, 16));
    // Clearing drops the audio and the peak but keeps the prepared capacity, so the ring can be
    // written again without another prepare.
    ring.clear();
    EXPECT_EQ (ring.copy (nullptr).getNumSamples(), 0);
    EXPECT_EQ (ring.getPeak(), 0.0f);
    EXPECT_EQ (ring.capacity, 48000 * 60);
}

TEST (ProcessorCapture, MonoInputFillsBothCaptureChannelsAndBothMeters)
{
    VantorAudioProcessor processor;
    testsupport::prepareProcessor (processor, 1, 48000.0, 256);

    auto block = testsignals::sine (1, 256, 1000.0, 48000.0, 0.5);
    // processBlock works in place, so the dry signal must be saved first. The ring is filled ahead
    // of the chain and has to match this copy exactly.
    const auto input = block;
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);

    EXPECT_EQ (processor.captureRing.numChannels, 1);
    EXPECT_EQ (processor.captureRing.numCaptured, 256);

    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ (processor.captureRing.buffer.getSample (0, i), input.getSample (0, i));
        // The storage has two channels even for a mono bus, and the second repeats the first.
        ASSERT_EQ (processor.captureRing.buffer.getSample (1, i), input.getSample (0, i));
    }

    EXPECT_EQ (processor.inputPeakLeft.load(), input.getMagnitude (0, 0, 256));
    EXPECT_EQ (processor.inputPeakRight.load(), processor.inputPeakLeft.load());

    const auto copy = processor.copyCapturedAudio (nullptr);
    // The copy follows the ring's channel count, not its two-channel storage, so the duplicate is
    // left out.
    EXPECT_EQ (copy.getNumChannels(), 1);
    EXPECT_EQ (copy.getNumSamples(), 256);
}

TEST (ProcessorCapture, BusyLockSkipsTheCaptureButNotTheMetersOrFifos)
{
    VantorAudioProcessor processor;
    testsupport::prepareProcessor (processor, 2, 48000.0, 2048);
    juce::MidiBuffer midi;

    auto first = testsignals::sine (2, 128, 500.0, 48000.0, 0.25);
    processor.processBlock (first, midi);

    // Longer than the chain's latency, so the processed block carries the loud sine.
    auto second = testsignals::sine (2, 2048, 500.0, 48000.0, 0.75);
    // With this limit more than 200 samples of the loud sine leave the chain within the block. One
    // cycle is 96 samples, so the output contains full crests.
    ASSERT_LT (processor.getLatencySamples(), 2048 - 200);
    {
        // The audio thread only try-locks: holding the lock here makes the next block miss the ring.
        const juce::SpinLock::ScopedLockType holder (processor.captureRing.lock);
        // juce::SpinLock is not re-entrant, so a try-lock fails here even though the same thread
        // holds the lock.
        processor.processBlock (second, midi);
    }

    // All three ring values still describe the first block alone: 128 samples with a peak of 0.25.
    EXPECT_EQ (processor.captureRing.numCaptured, 128);
    EXPECT_EQ (processor.captureRing.writePosition, 128);
    EXPECT_NEAR (processor.captureRing.getPeak(), 0.25f, 1.0e-3f);
    EXPECT_NEAR (processor.inputPeakLeft.load(), 0.75f, 1.0e-3f);
    // The chain's defaults compress and delay a sine this loud, so the output
    // meter is held to the processed block itself.
    EXPECT_EQ (processor.outputPeakRight.load(), second.getMagnitude (1, 0, 2048));
    EXPECT_GT (processor.outputPeakRight.load(), 0.5f);
    // Both fifos hold 2176 samples, so they advance whether or not the ring could be locked.
    EXPECT_EQ (processor.inputFifo.getNumReady(), 128 + 2048);
    EXPECT_EQ (processor.outputFifo.getNumReady(), 128 + 2048);
}

TEST (ProcessorCapture, PreparingAgainEmptiesWithoutReallocating)
{
    VantorAudioProcessor processor;
    testsupport::prepareProcessor (processor, 2, 48000.0, 512);

    juce::MidiBuffer midi;
    auto block = testsignals::noise (2, 512, 7u, 0.5);
    processor.processBlock (block, midi);
    ASSERT_EQ (processor.captureRing.numCaptured, 512);
    ASSERT_GT (processor.inputFifo.getNumReady(), 0);

    // The rate and layout stay the same below, so the required capacity does too and the same
    // memory can be reused.
    const auto* storage = processor.captureRing.buffer.getReadPointer (0);
    processor.prepareToPlay (48000.0, 512);

    EXPECT_EQ (processor.captureRing.buffer.getReadPointer (0), storage);
    EXPECT_EQ (processor.captureRing.numCaptured, 0);
    EXPECT_EQ (processor.captureRing.writePosition, 0);
    EXPECT_EQ (processor.captureRing.getPeak(), 0.0f);
    // Looks at the whole storage, because resetting the counters alone would leave old samples in
    // it.
    EXPECT_EQ (processor.captureRing.buffer.getMagnitude (0, 0, processor.captureRing.capacity), 0.0f);
    EXPECT_EQ (processor.inputFifo.getNumReady(), 0);
    EXPECT_EQ (processor.outputFifo.getNumReady(), 0);
}
