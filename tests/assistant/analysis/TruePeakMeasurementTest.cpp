/*
 * Checks vantor::measureTruePeak against a windowed-sinc interpolator, against sines whose crest
 * height is known in advance, and against exact counts of its allocations and cancellation checks.
 * Synthetic signals go to both the measurement and the reference, and the reference also gets 100
 * trailing zeros so that its delayed output covers the last input samples. The expected check
 * counts rest on the same 100 zeros, so a change to the padding or to the chunk size moves both
 * groups of tests. The tests share no state; each builds its own buffers and probes.
 */
#include "assistant/analysis/TruePeakMeasurement.h"
#include "TestSignals.h"
#include "assistant/AnalysisCancelled.h"
#include "assistant/CancellationProbe.h"
#include "support/AllocationCounter.h"
#include "support/InterpolatorReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr int latencyPadding = 100; // the interpolator's latency in input samples

/** A full-scale sine at a quarter of the rate with a 45 degree phase: every
    sample is +-0.7071, the waveform's crests (1.0) fall half-way between. */
juce::AudioBuffer<float> quarterRateSine (int numChannels, int numSamples, double amplitude = 1.0)
{
    // With a frequency of 0.25 at a rate of 1.0 the phase runs 45, 135, 225, 315 degrees, so the
    // samples repeat +0.7071, +0.7071, -0.7071, -0.7071 times the amplitude.
    return testsignals::sine (numChannels, numSamples, 0.25, 1.0, amplitude, juce::MathConstants<double>::pi / 4.0);
}

enum class Shape
{
    noise,
    nearNyquistSine,
    square,
    clicks,
    quarterRate
};

juce::AudioBuffer<float> makeShape (Shape shape, int numChannels, int numSamples)
{
    switch (shape)
    {
        case Shape::noise:
            return testsignals::noise (numChannels, numSamples, 23u);
        case Shape::nearNyquistSine:
            return testsignals::sine (numChannels, numSamples, 0.45, 1.0, 0.9, 0.2);
        case Shape::square:
        {
            juce::AudioBuffer<float> buffer (numChannels, numSamples);
            // Integer division holds each level for 37 samples: 0 to 36 are positive, 37 to 73
            // negative. As 37 does not divide 1024, the edges fall at different places in
            // successive chunks.
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < numSamples; ++i)
                    buffer.setSample (ch, i, (i / 37) % 2 == 0 ? 0.95f : -0.95f);
            return buffer;
        }
        case Shape::clicks:
        {
            juce::AudioBuffer<float> buffer (numChannels, numSamples);
            buffer.clear();
            // The step of 997 is odd, so the index changes parity and the click its sign each
            // time: channel 0 has 1.0 at 0, -0.8 at 997, 1.0 at 1994. Channel 1 starts at 5, so
            // the channels do not click together. A one-sample mono buffer holds just the 1.0 at
            // index 0.
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = ch * 5; i < numSamples; i += 997)
                    buffer.setSample (ch, i, i % 2 == 0 ? 1.0f : -0.8f);
            return buffer;
        }
        case Shape::quarterRate:
            return quarterRateSine (numChannels, numSamples);
    }

    // Reached only by a value outside the enumerators, as each case above returns.
    return {};
}

struct ReferenceCase
{
    // Becomes the suffix of the generated test's name, so it must be unique within the suite and
    // hold only letters, digits and underscores.
    const char* name;
    Shape shape;
    int numChannels;
    int numSamples;
};

class TruePeakAgainstInterpolator : public ::testing::TestWithParam<ReferenceCase>
{
};
} // namespace

TEST_P (TruePeakAgainstInterpolator, EqualsJuceWindowedSincFedToTheEnd)
{
    const auto c = GetParam();
    const auto audio = makeShape (c.shape, c.numChannels, c.numSamples);
    const auto expected = testsupport::interpolatorTruePeak (audio, c.numChannels, latencyPadding);

    // The tolerance scales with the expected peak, so every shape is held to the same relative
    // accuracy of one part in a million.
    EXPECT_NEAR (vantor::measureTruePeak (audio, c.numChannels, c.numSamples, {}), expected, 1.0e-6 * expected);
}

// The lengths sit around the 1024-input chunk once the 100 zeros are added: 924 + 100 fills one
// chunk exactly, 1024 puts all the zeros into a second, and 1025 pushes one real sample there too.
// The 60-sample case ends before the interpolator's latency has passed, so its whole reading
// depends on the padding.
INSTANTIATE_TEST_SUITE_P (TruePeak,
                          TruePeakAgainstInterpolator,
                          ::testing::Values (ReferenceCase { "noise_stereo", Shape::noise, 2, 48000 },
                                             ReferenceCase { "nearNyquist_mono", Shape::nearNyquistSine, 1, 20000 },
                                             ReferenceCase { "square_stereo", Shape::square, 2, 9000 },
                                             ReferenceCase { "clicks_stereo", Shape::clicks, 2, 30000 },
                                             ReferenceCase { "quarterRate_mono", Shape::quarterRate, 1, 4096 },
                                             ReferenceCase { "oneSample", Shape::clicks, 1, 1 },
                                             ReferenceCase { "shorterThanTheLatency", Shape::noise, 1, 60 },
                                             ReferenceCase { "oneChunk", Shape::noise, 2, 1024 },
                                             ReferenceCase { "chunkPlusOne", Shape::noise, 1, 1025 },
                                             ReferenceCase { "chunkEndsInPadding", Shape::noise, 1, 924 }),
                          [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

TEST (TruePeakMeasurement, QuarterRateSineAt45DegreesPeaksThreeDecibelsAboveItsSamples)
{
    const auto audio = quarterRateSine (1, 48000);
    // Confirms the premise first: if the samples themselves reached the crest, the test below
    // would pass without any oversampling.
    ASSERT_NEAR (audio.getMagnitude (0, 0, 48000), std::sqrt (0.5), 1.0e-6);

    const auto truePeak = vantor::measureTruePeak (audio, 1, 48000, {});

    EXPECT_NEAR (truePeak, 1.0f, 0.01f);
    // 1.0 / 0.7071 is 1.414, or 3.01 dB. The 0.01 allowed above is about 0.09 dB, so both
    // tolerances agree.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (truePeak / std::sqrt (0.5f)), 3.01f, 0.1f);
}

TEST (TruePeakMeasurement, OverInTheLastSamplesIsFound)
{
    // Quiet programme, then 64 samples of the quarter-rate sine at full scale
    // ending on the last sample: its crests (1.0) lie inside the final 100
    // samples, which the interpolator reaches only after its latency.
    constexpr int n = 48000, burst = 64;
    auto audio = testsignals::noise (2, n, 31u, 0.01);
    const auto over = quarterRateSine (1, burst);
    // Fills samples 47936 to 47999 of channel 1 only; channel 0 stays quiet.
    audio.copyFrom (1, n - burst, over, 0, 0, burst);

    const auto truePeak = vantor::measureTruePeak (audio, 2, n, {});

    EXPECT_GT (truePeak, 0.95f);
    EXPECT_NEAR (truePeak, testsupport::interpolatorTruePeak (audio, 2, latencyPadding), 1.0e-6f);

    // The interpolator fed only the input stops 100 samples short and sees no
    // more than the sample peak.
    EXPECT_LT (testsupport::interpolatorTruePeak (audio, 2, 0), 0.72f);
}

TEST (TruePeakMeasurement, LargestOverEveryRequestedChannel)
{
    constexpr int n = 10000;
    auto audio = testsignals::noise (2, n, 5u, 0.1);
    const auto over = quarterRateSine (1, 200, 0.8);
    // The burst's place serves all three readings below: it is in channel 1, so a one-channel
    // measurement must miss it, and it starts at 4000, so a measurement of 3000 samples must miss
    // it too. Its samples reach only 0.566, so reading 0.8 needs the crests between them.
    audio.copyFrom (1, 4000, over, 0, 0, 200);

    EXPECT_NEAR (vantor::measureTruePeak (audio, 2, n, {}), 0.8f, 0.01f);

    // Channel 1 left out; samples past numSamples left out.
    const auto firstOnly = vantor::measureTruePeak (audio, 1, n, {});
    EXPECT_NEAR (firstOnly, testsupport::interpolatorTruePeak (audio, 1, latencyPadding), 1.0e-6f);
    EXPECT_LT (firstOnly, 0.2f);

    // The reference takes no sample count, so the first 3000 samples are copied into a buffer of
    // their own. The match then also requires zeros after sample 2999, not the audio that follows
    // in the longer buffer.
    juce::AudioBuffer<float> head (2, 3000);
    head.copyFrom (0, 0, audio, 0, 0, 3000);
    head.copyFrom (1, 0, audio, 1, 0, 3000);
    EXPECT_NEAR (vantor::measureTruePeak (audio, 2, 3000, {}), testsupport::interpolatorTruePeak (head, 2, latencyPadding), 1.0e-6f);
}

TEST (TruePeakMeasurement, NoChannelsNoSamplesOrSilenceReadZero)
{
    const auto audio = testsignals::noise (2, 1000, 8u);
    juce::AudioBuffer<float> silence (2, 5000);
    silence.clear();

    EXPECT_EQ (vantor::measureTruePeak (audio, 0, 1000, {}), 0.0f);
    EXPECT_EQ (vantor::measureTruePeak (audio, -1, 1000, {}), 0.0f);
    EXPECT_EQ (vantor::measureTruePeak (audio, 2, 0, {}), 0.0f);
    EXPECT_EQ (vantor::measureTruePeak (silence, 2, 5000, {}), 0.0f);
    // A default buffer has no channels or samples although 2 and 1000 are requested; the result
    // must be zero rather than a read beyond the buffer.
    EXPECT_EQ (vantor::measureTruePeak (juce::AudioBuffer<float>(), 2, 1000, {}), 0.0f);
}

TEST (TruePeakMeasurement, NonFiniteSamplesCountAsSilence)
{
    constexpr int n = 20000;
    auto audio = testsignals::noise (2, n, 12u, 0.5);
    // Copied before the bad samples go in, so the two buffers differ only at 5000 to 5049.
    auto zeroed = audio;

    for (int i = 5000; i < 5050; ++i)
    {
        // NaN and infinity go to separate channels so that both kinds are covered. Left in place,
        // either would spread to every output whose interpolation window touches it.
        audio.setSample (0, i, std::numeric_limits<float>::quiet_NaN());
        audio.setSample (1, i, std::numeric_limits<float>::infinity());
        zeroed.setSample (0, i, 0.0f);
        zeroed.setSample (1, i, 0.0f);
    }

    const auto truePeak = vantor::measureTruePeak (audio, 2, n, {});

    EXPECT_TRUE (std::isfinite (truePeak));
    EXPECT_NEAR (truePeak, testsupport::interpolatorTruePeak (zeroed, 2, latencyPadding), 1.0e-6f);
}

TEST (TruePeakMeasurement, HugeSamplesGiveALargeFiniteReading)
{
    auto audio = testsignals::noise (1, 2000, 13u, 1.0);
    // The samples stay finite but come close to the largest float, so a crest between them can
    // exceed what a float holds.
    audio.applyGain (std::numeric_limits<float>::max());

    const auto truePeak = vantor::measureTruePeak (audio, 1, 2000, {});

    EXPECT_TRUE (std::isfinite (truePeak));
    EXPECT_GE (truePeak, audio.getMagnitude (0, 0, 2000));
}

TEST (TruePeakMeasurement, AllocatesTheSameWhateverTheLength)
{
    const auto shortBuffer = testsignals::noise (2, 1024, 1u);
    const auto longBuffer = testsignals::noise (2, 200000, 1u);

    const auto allocationsFor = [] (const juce::AudioBuffer<float>& audio) {
        // Counts only while in scope. The audio arrives by reference, so no buffer copy enters the
        // count.
        const testsupport::ScopedAllocationCounter counter;
        vantor::measureTruePeak (audio, 2, audio.getNumSamples(), {});
        return counter.getCount();
    };

    // The first measurement in a process also reads the CPU's features, once.
    vantor::measureTruePeak (shortBuffer, 2, 1024, {});

    // Equal counts allow a fixed set of working buffers but none that grows in number with the
    // input. The two calls may be evaluated in either order, which the warm-up above makes
    // harmless.
    EXPECT_EQ (allocationsFor (longBuffer), allocationsFor (shortBuffer));
}

//==============================================================================
namespace
{
class TruePeakCancellationChecks : public ::testing::TestWithParam<testsupport::CheckCountCase>
{
};

/** Per channel: one check before every 4096 samples of the sample scan, then
    one before every chunk of 4096 outputs (1024 inputs) of the input and its
    100 trailing zeros. */
int checksPerChannel (int numSamples)
{
    // Both divisions round up. For 924 samples: 1 + 2047 / 1024 = 2 checks; for 925: 1 + 2048 /
    // 1024 = 3. Zero needs its own branch, as the padding alone would otherwise count as one
    // chunk.
    return numSamples == 0 ? 0 : (numSamples + 4095) / 4096 + (numSamples + latencyPadding + 1023) / 1024;
}
} // namespace

TEST_P (TruePeakCancellationChecks, RunEvery4096SamplesAndBeforeEveryOversamplingChunk)
{
    const auto c = GetParam();
    // Keeps the buffer non-empty even in the "empty" case, where only the requested length is 0.
    const auto audio = testsignals::noise (2, std::max (1, c.numSamples), 1u);
    const testsupport::CancellationProbe probe;

    vantor::measureTruePeak (audio, c.numChannels, c.numSamples, probe.test());

    EXPECT_EQ (probe.getCalls(), c.numChannels * checksPerChannel (c.numSamples));
}

// Worked totals: 4096 stereo samples give 2 * (1 + 5) = 12 checks, and 48000 give 2 * (12 + 47) =
// 118.
INSTANTIATE_TEST_SUITE_P (TruePeak,
                          TruePeakCancellationChecks,
                          ::testing::Values (testsupport::CheckCountCase { "noChannels", 0, 1000 },
                                             testsupport::CheckCountCase { "empty", 2, 0 },
                                             testsupport::CheckCountCase { "oneSample", 1, 1 },
                                             testsupport::CheckCountCase { "paddingFillsOneChunk", 1, 924 },
                                             testsupport::CheckCountCase { "paddingStartsAChunk", 1, 925 },
                                             testsupport::CheckCountCase { "exactly4096", 2, 4096 },
                                             testsupport::CheckCountCase { "oneSecondStereo", 2, 48000 }),
                          [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

TEST (TruePeakMeasurement, FlagSetDuringTheSecondChannelsOversamplingStopsWithinOneChunk)
{
    constexpr int n = 10 * 48000;
    const auto audio = testsignals::noise (2, n, 6u);
    // 118 checks here, followed by 469 chunks, makes 587 per channel. The calls chosen below are
    // therefore 1 and 100 in channel 0's scan, 168 in its oversampling, and 708, the third chunk
    // of channel 1's oversampling.
    const auto scanChecks = (n + 4095) / 4096;

    // Into channel 0's sample scan, its oversampling, and channel 1's oversampling.
    for (const auto cancelAt : { 1, 100, scanChecks + 50, checksPerChannel (n) + scanChecks + 3 })
    {
        const testsupport::CancellationProbe probe (cancelAt);
        EXPECT_THROW (vantor::measureTruePeak (audio, 2, n, probe.test()), vantor::AnalysisCancelled);
        // Equality shows that the check that reports the cancel is the last one made.
        EXPECT_EQ (probe.getCalls(), cancelAt);
    }
}

TEST (TruePeakMeasurement, EmptyCancellationTestNeverCancels)
{
    const auto audio = testsignals::noise (2, 30000, 2u);
    // Calling an empty std::function throws std::bad_function_call, so the measurement has to test
    // it before each use.
    const std::function<bool()> none;

    EXPECT_NO_THROW (vantor::measureTruePeak (audio, 2, 30000, none));
}
