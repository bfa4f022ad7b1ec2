#include "engine/BandEdgePeakDetector.h"
#include "TestSignals.h"
#include "engine/TruePeakOversampler.h"
#include "support/Ebur128Meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
using Detector = vantor::BandEdgePeakDetector;
using Oversampler = vantor::TruePeakOversampler;

/** What the true-peak stage gets from the shared interpolator and the detector for one channel:
    the points (four per input, at unit gain, phase 0 the sample) of the input delaySamples back,
    and the meter's readings, fed in blocks of the given sizes in turn; the detector's filters on
    the given path, the interpolator on its portable one (whose points do not depend on the blocks). */
struct Readings
{
    std::vector<float> points, meter;
};

Readings readAll (const std::vector<float>& input, double sampleRate, std::initializer_list<int> blockSizes = { 512 }, Oversampler::Path path = Oversampler::Path::avx512)
{
    Oversampler interpolator (Oversampler::Path::portable);
    Detector detector (interpolator, path);
    detector.prepare (sampleRate);

    constexpr int lead = Detector::delaySamples - Oversampler::latencyInSamples;
    const auto n = (int) input.size();
    std::vector<float> delayed ((size_t) n, 0.0f);

    for (int i = lead; i < n; ++i)
        delayed[(size_t) i] = input[(size_t) (i - lead)];

    Readings r { std::vector<float> ((size_t) (4 * n)), std::vector<float> ((size_t) n) };
    std::vector<float> scale { 1.0f, 1.0f / interpolator.getPhaseGain (1), 1.0f / interpolator.getPhaseGain (2), 1.0f / interpolator.getPhaseGain (3) };
    auto size = blockSizes.begin();

    for (int start = 0; start < n;)
    {
        const auto count = std::min (*size, n - start);
        auto* points = r.points.data() + 4 * start;
        interpolator.processOutputs (delayed.data() + start, points, count, true);

        for (int k = 0; k < 4 * count; ++k)
            points[k] *= scale[(size_t) (k % 4)];

        detector.process (input.data() + start, points, r.meter.data() + start, count);
        start += count;

        if (++size == blockSizes.end())
            size = blockSizes.begin();
    }

    return r;
}

std::vector<float> samplesOf (const juce::AudioBuffer<float>& buffer)
{
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}

struct ToneCase
{
    const char* name;
    double fraction; // of the sample rate
    double mostError; // of the tone's amplitude, with the tails (the long kernel's own ripple, where
        // the interpolator misses nothing: 0.02 dB at most)
    double leastErrorWithout; // and without them: what the tails are there for
};

class BandEdgeToneTest : public ::testing::TestWithParam<ToneCase>
{
};
} // namespace

// A tone close to half the rate, whose peaks fall between the samples: with the tails added, every
// point between samples is the tone's exact value there (to the long kernel's accuracy); the
// interpolator's 200 taps alone miss it by up to a few per cent of the tone's amplitude close to
// the band edge, which is up to about 1 dB at its peaks.
TEST_P (BandEdgeToneTest, PointsBetweenSamplesAreTheTonesOwnValues)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0, amplitude = 0.5, phase = 0.7;
    constexpr int length = 12000;
    const auto tone = samplesOf (testsignals::sine (1, length, c.fraction * rate, rate, amplitude, phase));
    const auto r = readAll (tone, rate, { 512, 37, 1, 256 });

    // Points whose long kernel lies wholly inside the tone, well after its start.
    auto withTails = 0.0, without = 0.0;
    Oversampler interpolator;
    const auto wholeAt = Detector::delaySamples + Detector::tailSamples + 200;

    for (int i = wholeAt; i < length - 1; ++i)
    {
        const auto s = i - Detector::delaySamples;

        for (int p = 1; p < 4; ++p)
        {
            const auto t = s + p / 4.0;
            const auto exact = amplitude * std::sin (juce::MathConstants<double>::twoPi * c.fraction * t + phase);
            const auto point = (double) r.points[(size_t) (4 * i + p)];
            withTails = std::max (withTails, std::abs (point - exact));
        }
    }

    // The interpolator alone, on the same tone, from the same reference point.
    {
        std::vector<float> outputs (4 * tone.size());
        interpolator.processOutputs (tone.data(), outputs.data(), (int) tone.size(), true);

        for (int i = wholeAt; i < length - 1; ++i)
            for (int p = 1; p < 4; ++p)
            {
                const auto t = i - Oversampler::latencyInSamples + p / 4.0;
                const auto exact = amplitude * std::sin (juce::MathConstants<double>::twoPi * c.fraction * t + phase);
                without = std::max (without, std::abs ((double) outputs[(size_t) (4 * i + p)] / interpolator.getPhaseGain (p) - exact));
            }
    }

    RecordProperty ("errorWithTails", juce::String (withTails / amplitude, 6).toStdString());
    RecordProperty ("errorWithout", juce::String (without / amplitude, 6).toStdString());
    EXPECT_LE (withTails / amplitude, c.mostError);
    EXPECT_GE (without / amplitude, c.leastErrorWithout);
}

INSTANTIATE_TEST_SUITE_P (BandEdgeDetector,
                          BandEdgeToneTest,
                          ::testing::Values (ToneCase { "at30Percent", 0.30, 1.0e-4, 0.0 },
                                             ToneCase { "at47Percent", 0.47, 2.0e-3, 0.0 },
                                             ToneCase { "at48Percent", 0.48, 2.0e-3, 1.0e-3 },
                                             ToneCase { "at49Percent", 0.49, 6.0e-3, 5.0e-2 },
                                             ToneCase { "at49Point5Percent", 0.495, 1.0e-2, 0.3 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
namespace
{
struct MeterCase
{
    const char* name;
    double sampleRate;
    int expectedFactor;
};

class BandEdgeMeterTest : public ::testing::TestWithParam<MeterCase>
{
};
} // namespace

// The meter's readings are libebur128's: on short stretches of noise and of tones near the band
// edge, the largest of the samples and the readings between them is libebur128's true peak of the
// same stretch (its 4x, 2x or no interpolation by rate), but for rounding.
TEST_P (BandEdgeMeterTest, ReadsTheTruePeakThatLibebur128Reads)
{
    const auto& c = GetParam();
    std::mt19937 rng (11u);
    std::uniform_real_distribution<double> fraction (0.40, 0.499);

    for (int trial = 0; trial < 24; ++trial)
    {
        constexpr int length = 3000;
        const auto stretch = trial % 2 == 0 ? testsignals::gaussianNoise (1, length, (unsigned) (100 + trial), 0.3)
                                            : testsignals::sine (1, length, fraction (rng) * c.sampleRate, c.sampleRate, 0.8, 0.1 * trial);

        // The stretch, then enough silence for its last readings to come out.
        auto input = samplesOf (stretch);
        input.resize ((size_t) (length + Detector::delaySamples + 64), 0.0f);

        Oversampler interpolator;
        Detector detector (interpolator);
        detector.prepare (c.sampleRate);
        ASSERT_EQ (detector.getMeterFactor(), c.expectedFactor);

        const auto r = readAll (input, c.sampleRate, { 300, 7 });
        auto ours = 0.0;

        for (auto v : r.meter)
            ours = std::max (ours, (double) v);

        for (int i = 0; i < length; ++i)
            ours = std::max (ours, (double) std::abs (input[(size_t) i]));

        juce::AudioBuffer<float> padded (1, (int) input.size());
        std::copy (input.begin(), input.end(), padded.getWritePointer (0));
        const auto theirs = testsupport::libebur128TruePeak (padded, c.sampleRate);
        ASSERT_NEAR (ours, theirs, 2.0e-6 * theirs) << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P (BandEdgeDetector,
                          BandEdgeMeterTest,
                          ::testing::Values (MeterCase { "at44k1", 44100.0, 4 },
                                             MeterCase { "at48k", 48000.0, 4 },
                                             MeterCase { "at88k2", 88200.0, 4 },
                                             MeterCase { "at96k", 96000.0, 2 },
                                             MeterCase { "at176k4", 176400.0, 2 },
                                             MeterCase { "at192k", 192000.0, 1 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
// What comes out does not depend on how the input is cut into blocks, on every path, nor on the
// instructions used but for rounding; after a reset part-way, the detector reads as a fresh one.
TEST (BandEdgePeakDetector, BlocksPathsAndResetLeaveTheReadingsAlone)
{
    constexpr double rate = 44100.0;
    const auto noise = samplesOf (testsignals::gaussianNoise (1, 9000, 5u, 0.4));
    const auto portable = readAll (noise, rate, { 9000 }, Oversampler::Path::portable);

    for (const auto path : { Oversampler::Path::portable, Oversampler::Path::avxFma, Oversampler::Path::avx512 })
    {
        const auto whole = readAll (noise, rate, { 9000 }, path);
        const auto cut = readAll (noise, rate, { 1, 7, 256, 300, 63, 1000 }, path);
        EXPECT_EQ (whole.points, cut.points) << "path " << (int) path;
        EXPECT_EQ (whole.meter, cut.meter) << "path " << (int) path;

        for (size_t k = 0; k < whole.points.size(); ++k)
            ASSERT_NEAR (whole.points[k], portable.points[k], 1.0e-6f) << "point " << k << ", path " << (int) path;

        for (size_t i = 0; i < whole.meter.size(); ++i)
            ASSERT_NEAR (whole.meter[i], portable.meter[i], 1.0e-6f) << "reading " << i << ", path " << (int) path;
    }

    // Something loud, a reset at an odd count, then the noise: as if the noise came first.
    Oversampler interpolator;
    Detector used (interpolator), fresh (interpolator);
    used.prepare (rate);
    fresh.prepare (rate);
    std::vector<float> loud (333, 0.9f), scratch (4 * loud.size(), 0.0f), loudMeter (loud.size());
    used.process (loud.data(), scratch.data(), loudMeter.data(), (int) loud.size());
    used.reset();

    std::vector<float> points (4 * noise.size(), 0.0f), freshPoints (points), meter (noise.size()), freshMeter (noise.size());
    used.process (noise.data(), points.data(), meter.data(), (int) noise.size());
    fresh.process (noise.data(), freshPoints.data(), freshMeter.data(), (int) noise.size());
    EXPECT_EQ (points, freshPoints);
    EXPECT_EQ (meter, freshMeter);
}
