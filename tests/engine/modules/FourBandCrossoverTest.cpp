/*
 * Checks a crossover that splits audio into four bands, sample by sample or in blocks, against
 * computed responses and against JUCE's Linkwitz-Riley filters. The tests turn its output into
 * spectra, tone amplitudes or band sums; the four bands together have to keep the level of the
 * input at every frequency and may change only its phase. A crossover is prepared first and given
 * its frequencies next, and only then fed with audio. Filter states carry over from call to call,
 * so a test that reuses an object resets or prepares it again. The limits on the frequencies are
 * tested separately, through a static function.
 */
#include "engine/modules/FourBandCrossover.h"
#include "CrossoverReference.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using crossoverref::Complex;
using crossoverref::Crossovers;

// Preparing comes first because the filter coefficients depend on the sample rate as well as on
// the frequencies set afterwards.
void prepare (vantor::FourBandCrossover& crossover, double sampleRate, const Crossovers& x, int channels = 2)
{
    crossover.prepare ({ sampleRate, 512, (juce::uint32) channels });
    crossover.setCrossoverFrequencies ((float) x.lowMidHz, (float) x.midHighHz, (float) x.highHz);
}

/** Impulse responses of the four bands, one vector per band. */
std::array<std::vector<float>, 4> bandImpulseResponses (vantor::FourBandCrossover& crossover, int length)
{
    std::array<std::vector<float>, 4> h;

    for (auto& band : h)
        band.resize ((size_t) length);

    // A single 1 followed by zeros makes each output the impulse response of its band. The filters
    // are used as they stand, so the crossover has to arrive with cleared states.
    for (int i = 0; i < length; ++i)
    {
        float bands[4];
        crossover.processSample (0, i == 0 ? 1.0f : 0.0f, bands);

        for (size_t b = 0; b < 4; ++b)
            h[b][(size_t) i] = bands[b];
    }

    return h;
}

/** Naive DFT of h at frequency f. */
Complex spectrumAt (const std::vector<float>& h, double f, double sampleRate)
{
    Complex sum = 0.0;
    // The phase advance per sample: 1000 Hz at 48 kHz gives 2 pi / 48, one full turn in 48
    // samples.
    const auto w = juce::MathConstants<double>::twoPi * f / sampleRate;

    // Each term is summed directly, so f need not fall on a bin of an FFT. The result equals the
    // filter's response only if h has decayed by its end, because whatever is cut off is missing
    // from the sum.
    for (size_t n = 0; n < h.size(); ++n)
        sum += (double) h[n] * std::polar (1.0, -w * (double) n);

    return sum;
}

// Both ends are included and neighbours differ by a constant ratio. From 20 to 20000 Hz in 61
// points that ratio is about 1.122, or 20 steps per decade. The count has to be at least 2, since
// count - 1 is the divisor.
std::vector<double> logSpacedFrequencies (double from, double to, int count)
{
    std::vector<double> f;

    for (int i = 0; i < count; ++i)
        f.push_back (from * std::pow (to / from, (double) i / (count - 1)));

    return f;
}

struct ResponseCase
{
    const char* name;
    double sampleRate;
    Crossovers crossovers;
};

class CrossoverResponseTest : public ::testing::TestWithParam<ResponseCase>
{
};
} // namespace

// The bands must follow the Linkwitz-Riley responses, add up flat, and meet at
// -6.02 dB at each crossover (the two outputs of a split are in phase).
TEST_P (CrossoverResponseTest, BandsFollowTheLinkwitzRileyResponsesAndSumFlat)
{
    const auto& c = GetParam();
    vantor::FourBandCrossover crossover;
    prepare (crossover, c.sampleRate, c.crossovers);

    // The lowest pole (at the low-mid crossover) has decayed far below float
    // precision after this many samples.
    const auto h = bandImpulseResponses (crossover, 16384);

    for (const auto f : logSpacedFrequencies (20.0, 20000.0, 61))
    {
        const auto expected = crossoverref::bandResponses (f, c.crossovers, c.sampleRate);
        Complex sum = 0.0;

        for (size_t b = 0; b < 4; ++b)
        {
            const auto measured = spectrumAt (h[b], f, c.sampleRate);
            // Complex values are compared, so the phase has to match too. Magnitudes alone would
            // accept an inverted or delayed band.
            EXPECT_LT (std::abs (measured - expected[b]), 1.0e-4) << "band " << b << " at " << f << " Hz";
            sum += measured;
        }

        // The summed bands may shift the phase, so only the magnitude is held to 0 dB. The margin
        // of 0.001 dB is about 0.01 percent in amplitude.
        EXPECT_NEAR (crossoverref::toDb (std::abs (sum)), 0.0, 0.001) << f << " Hz";
    }

    const double edges[] = { c.crossovers.lowMidHz, c.crossovers.midHighHz, c.crossovers.highHz };

    // Crossover number edge separates bands edge and edge + 1, so the first one, at low-mid, is
    // measured in bands 0 and 1.
    for (size_t edge = 0; edge < 3; ++edge)
    {
        // The split's own response is exactly half amplitude there; the other two
        // crossovers, an octave or more away, take off less than 0.05 dB.
        for (const auto band : { edge, edge + 1 })
            EXPECT_NEAR (crossoverref::toDb (std::abs (spectrumAt (h[band], edges[edge], c.sampleRate))), -6.0206, 0.05)
                << "band " << band << " at " << edges[edge] << " Hz";
    }
}

// The three frequencies are low-mid, mid-high and high. Neighbours lie at least two octaves apart
// in each case, and the -6.02 dB check relies on wide spacing: a closer crossover would take off
// more than its margin allows.
INSTANTIATE_TEST_SUITE_P (FourBandCrossover,
                          CrossoverResponseTest,
                          ::testing::Values (ResponseCase { "defaults44k", 44100.0, { 200.0, 2000.0, 8000.0 } },
                                             ResponseCase { "defaults48k", 48000.0, { 200.0, 2000.0, 8000.0 } },
                                             ResponseCase { "defaults96k", 96000.0, { 200.0, 2000.0, 8000.0 } },
                                             ResponseCase { "analysis48k", 48000.0, { 120.0, 1400.0, 6000.0 } },
                                             ResponseCase { "wide44k", 44100.0, { 80.0, 1000.0, 15000.0 } }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (FourBandCrossover, SinesAtAndBetweenTheAnalysisCrossovers)
{
    constexpr double fs = 48000.0;
    constexpr int length = 48000;
    vantor::FourBandCrossover crossover;
    prepare (crossover, fs, { 120.0, 1400.0, 6000.0 });

    const auto run = [&] (double f) {
        // Clears the ringing left by the previous tone. The frequencies set above have to survive
        // the reset, as they are not set again.
        crossover.reset();
        const auto input = testsignals::sine (1, length, f, fs);
        std::array<std::vector<float>, 4> out;

        for (auto& band : out)
            band.resize ((size_t) length);

        for (int i = 0; i < length; ++i)
        {
            float bands[4];
            crossover.processSample (0, input.getSample (0, i), bands);

            for (size_t b = 0; b < 4; ++b)
                out[b][(size_t) i] = bands[b];
        }

        // Amplitudes over the second half: whole periods, long after the start.
        std::array<double, 4> amplitudes {};

        // Half a second holds 700 periods at 1400 Hz and 200 at 400 Hz, so no partial period
        // disturbs the amplitudes.
        for (size_t b = 0; b < 4; ++b)
            amplitudes[b] = crossoverref::toneAmplitude (out[b].data(), length / 2, length / 2, f, fs);

        return amplitudes;
    };

    const auto atCrossover = run (1400.0);
    // At a crossover frequency the two bands next to it each carry half the amplitude, which is
    // -6.02 dB.
    EXPECT_NEAR (atCrossover[1], 0.5, 0.005);
    EXPECT_NEAR (atCrossover[2], 0.5, 0.005);

    // 400 Hz lies more than one and a half octaves from both 120 and 1400 Hz, so nearly the whole
    // tone has to land in band 1.
    const auto inLowMid = run (400.0);
    EXPECT_GT (inLowMid[1], 0.98);
}

TEST (FourBandCrossover, BandSumIsTheInputThroughThreeAllPasses)
{
    constexpr double fs = 44100.0;
    const Crossovers x { 150.0, 2500.0, 9000.0 };
    vantor::FourBandCrossover crossover;
    prepare (crossover, fs, x);

    const auto input = testsignals::noise (1, 20000, 3u, 0.5);
    // The two outputs of one Linkwitz-Riley split add up to an all-pass at its crossover, so three
    // crossovers leave three all-passes in series. Comparing samples with that chain checks level
    // and phase together.
    const auto reference = crossoverref::AllPassChain::filter (input.getReadPointer (0), input.getNumSamples(), x, fs);

    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        float bands[4];
        crossover.processSample (0, input.getSample (0, i), bands);
        ASSERT_NEAR (bands[0] + bands[1] + bands[2] + bands[3], reference[(size_t) i], 2.0e-6) << i;
    }
}

TEST (FourBandCrossover, MovingACrossoverKeepsTheSumFlatWithoutAClick)
{
    constexpr double fs = 48000.0;
    constexpr double toneHz = 1000.0;
    constexpr int half = 24000;
    const Crossovers before { 200.0, 2000.0, 8000.0 };
    const Crossovers after { 700.0, 1500.0, 5000.0 };

    vantor::FourBandCrossover crossover;
    prepare (crossover, fs, before);

    const auto input = testsignals::sine (1, 2 * half, toneHz, fs, 0.5);
    std::vector<float> sum, low;

    for (int i = 0; i < 2 * half; ++i)
    {
        // The frequencies jump between two samples, with neither a reset nor a gradual move on the
        // caller's side.
        if (i == half)
            crossover.setCrossoverFrequencies ((float) after.lowMidHz, (float) after.midHighHz, (float) after.highHz);

        float bands[4];
        crossover.processSample (0, input.getSample (0, i), bands);
        sum.push_back (bands[0] + bands[1] + bands[2] + bands[3]);
        low.push_back (bands[0]);
    }

    // A cleared filter memory would restart the output from 0 in the middle of
    // the tone, a jump of the order of its amplitude (0.5). With the memory kept,
    // the output moves between two samples by no more than the tone itself does
    // (its largest step), plus the phase change of this large move.
    const auto maxSineStep = 2.0 * 0.5 * std::sin (juce::MathConstants<double>::pi * toneHz / fs);

    // The largest step of the tone is sin (pi / 48), about 0.065, so the limit is about 0.131. The
    // window opens 100 samples before the move and covers 2000 samples after it, where the filters
    // adapt.
    for (int i = half - 100; i < half + 2000; ++i)
        ASSERT_LT (std::abs (sum[(size_t) i] - sum[(size_t) i - 1]), 2.0 * maxSineStep) << i;

    // Flat before and after, and the bands follow the new frequencies.
    EXPECT_NEAR (crossoverref::toneAmplitude (sum.data(), half / 2, half / 2, toneHz, fs), 0.5, 1.0e-4);
    // This measurement starts 12000 samples after the move, when the transient of the changed
    // filters has died away.
    EXPECT_NEAR (crossoverref::toneAmplitude (sum.data(), half + half / 2, half / 2, toneHz, fs), 0.5, 1.0e-4);
    // The low-mid crossover went from 200 to 700 Hz, so the low band now carries more of the 1000
    // Hz tone. Its level has to match the response for the new frequencies, which a crossover that
    // ignored the move would miss.
    EXPECT_NEAR (crossoverref::toneAmplitude (low.data(), half + half / 2, half / 2, toneHz, fs),
                 0.5 * std::abs (crossoverref::bandResponses (toneHz, after, fs)[0]),
                 1.0e-4);
}

TEST (FourBandCrossover, TinyMovesChangeNothingAndPrepareForcesARecompute)
{
    const Crossovers x { 300.0, 3000.0, 10000.0 };
    vantor::FourBandCrossover a, b;
    prepare (a, 48000.0, x);
    prepare (b, 48000.0, x);

    const auto input = testsignals::noise (1, 4000, 8u);

    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        // Within 0.0001 Hz of the values in use: no new coefficients.
        if (i % 100 == 0)
            b.setCrossoverFrequencies (300.00005f, 3000.0f, 10000.0f);

        // Only b receives the tiny moves. 300.00005f is a different float from 300, since floats
        // lie about 0.00003 apart there, so a plain test for equality would see a change; the
        // outputs still have to stay bit-identical.
        float bandsA[4], bandsB[4];
        a.processSample (0, input.getSample (0, i), bandsA);
        b.processSample (0, input.getSample (0, i), bandsB);

        for (size_t k = 0; k < 4; ++k)
            ASSERT_EQ (bandsA[k], bandsB[k]) << i;
    }

    // The same frequencies after preparing at another rate must be computed anew
    // for that rate.
    prepare (a, 96000.0, x);
    // This object has already filtered 4000 samples of noise, so a usable impulse response also
    // depends on prepare having cleared its states.
    const auto h = bandImpulseResponses (a, 16384);
    // Coefficients made for 48 kHz and run at 96 kHz would double each crossover, moving 3000 Hz
    // to 6000 Hz. The spectrum at 3000 Hz therefore tells a stale design from a new one.
    const auto expected = crossoverref::bandResponses (x.midHighHz, x, 96000.0);

    for (size_t band = 0; band < 4; ++band)
        EXPECT_LT (std::abs (spectrumAt (h[band], x.midHighHz, 96000.0) - expected[band]), 1.0e-4) << band;
}

TEST (FourBandCrossover, ChannelsAreIndependent)
{
    const Crossovers x { 200.0, 2000.0, 8000.0 };
    vantor::FourBandCrossover both, single;
    prepare (both, 48000.0, x);
    prepare (single, 48000.0, x);

    const auto input = testsignals::noise (2, 3000, 4u);

    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        float b0[4], b1[4], s0[4];
        // Channel 1 is processed before channel 0, so any state shared between them would already
        // be altered when channel 0 is compared with the crossover that only ever saw one channel.
        both.processSample (1, input.getSample (1, i), b1);
        both.processSample (0, input.getSample (0, i), b0);
        single.processSample (0, input.getSample (0, i), s0);

        for (size_t k = 0; k < 4; ++k)
            ASSERT_EQ (b0[k], s0[k]) << i;
    }
}

TEST (FourBandCrossover, ANonFiniteSampleIsSplitAsSilenceAndOnlyItsChannelRestarts)
{
    const Crossovers x { 200.0, 2000.0, 8000.0 };
    vantor::FourBandCrossover crossover, clean;
    prepare (crossover, 48000.0, x);
    prepare (clean, 48000.0, x);

    constexpr int n = 4800;
    const auto tone = testsignals::sine (2, n, 440.0, 48000.0, 0.5);
    // The input differs from the tone in two neighbouring samples of channel 0 only. The untouched
    // tone feeds the second crossover, which supplies the expected bands for channel 1.
    auto input = tone;
    input.setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
    input.setSample (0, 1001, std::numeric_limits<float>::infinity());

    vantor::FourBandCrossover::BandBuffers bands, cleanBands;
    // The caller owns the band buffers and sizes them before splitBlock writes to them.
    vantor::FourBandCrossover::setBandBufferSize (bands, 2, n);
    vantor::FourBandCrossover::setBandBufferSize (cleanBands, 2, n);
    crossover.splitBlock (input, bands, 2, n);
    clean.splitBlock (tone, cleanBands, 2, n);

    juce::AudioBuffer<float> sum (2, n);
    // With all four gains at 1 the sum is the rebuilt signal, so a fault in any band of channel 0
    // would show up in it.
    vantor::FourBandCrossover::sumBands (bands, { 1.0f, 1.0f, 1.0f, 1.0f }, sum, 2, n);

    for (int i = 0; i < n; ++i)
        ASSERT_TRUE (std::isfinite (sum.getSample (0, i))) << i;

    // An exact 0 takes more than replacing the sample: the filter memory has to be cleared as
    // well, or the tone from before would still ring on into these two outputs.
    EXPECT_EQ (sum.getSample (0, 1000), 0.0f);
    EXPECT_EQ (sum.getSample (0, 1001), 0.0f);

    // The tone is back at full level once the restarted filters have settled.
    EXPECT_NEAR (crossoverref::toneAmplitude (sum.getReadPointer (0), 2400, 2400, 440.0, 48000.0), 0.5, 1.0e-3);

    // The other channel never noticed.
    for (size_t b = 0; b < 4; ++b)
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (bands[b].getSample (1, i), cleanBands[b].getSample (1, i)) << b << "/" << i;
}

namespace
{
// Three requested crossovers and a sample rate, with the three frequencies that have to result.
struct LimitCase
{
    const char* name;
    float lowMidHz, midHighHz, highHz;
    double sampleRate;
    float expectedLowMid, expectedMidHigh, expectedHigh;
};

class CrossoverLimitTest : public ::testing::TestWithParam<LimitCase>
{
};
} // namespace

// Crossovers stay 20 Hz apart and at most 0.45 of the rate, lower bounds first.
TEST_P (CrossoverLimitTest, KeepsCrossoversApartAndBelowTheLimit)
{
    const auto& c = GetParam();
    // The function is static and works on plain values, so unusual rates such as 0 can be tried
    // without preparing a crossover.
    const auto f = vantor::FourBandCrossover::limitFrequencies (c.lowMidHz, c.midHighHz, c.highHz, c.sampleRate);
    EXPECT_FLOAT_EQ (f.lowMidHz, c.expectedLowMid);
    EXPECT_FLOAT_EQ (f.midHighHz, c.expectedMidHigh);
    EXPECT_FLOAT_EQ (f.highHz, c.expectedHigh);
}

// When 500 Hz is asked for above a low-mid of 1000 Hz, it is raised to 1020. At a rate of 2 kHz
// the top limit is 900 Hz, and the 20 Hz gaps push the others down to 880 and 860. At a rate of 0
// the upper limit leaves no room, so the lower bounds of 20, 40 and 60 Hz win.
INSTANTIATE_TEST_SUITE_P (FourBandCrossover,
                          CrossoverLimitTest,
                          ::testing::Values (LimitCase { "inRange", 200.0f, 2000.0f, 8000.0f, 48000.0, 200.0f, 2000.0f, 8000.0f },
                                             LimitCase { "crossedLowMidAndMidHigh", 1000.0f, 500.0f, 8000.0f, 48000.0, 1000.0f, 1020.0f, 8000.0f },
                                             LimitCase { "highBelowMidHigh", 200.0f, 3000.0f, 2000.0f, 48000.0, 200.0f, 3000.0f, 3020.0f },
                                             LimitCase { "highAboveTheLimitAt8k", 200.0f, 2000.0f, 8000.0f, 8000.0, 200.0f, 2000.0f, 3600.0f },
                                             LimitCase { "allSqueezedAt2k", 1000.0f, 5000.0f, 15000.0f, 2000.0, 860.0f, 880.0f, 900.0f },
                                             LimitCase { "belowTwentyHz", 5.0f, 10.0f, 15.0f, 48000.0, 20.0f, 40.0f, 60.0f },
                                             LimitCase { "noRateGivesTheSixtyHertzFloor", 200.0f, 2000.0f, 8000.0f, 0.0, 20.0f, 40.0f, 60.0f },
                                             LimitCase { "notANumberTakesTheLowerBound",
                                                         std::numeric_limits<float>::quiet_NaN(),
                                                         std::numeric_limits<float>::quiet_NaN(),
                                                         std::numeric_limits<float>::quiet_NaN(),
                                                         48000.0,
                                                         20.0f,
                                                         40.0f,
                                                         60.0f }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
namespace
{
// The crossover written the slow way, one channel, one sample and one filter at a time with
// JUCE's own Linkwitz-Riley filter: the split at mid-high, each branch through the other
// branch's crossover as an all-pass, then split again. In double it is the accuracy yardstick.
template <typename Sample>
class ScalarCrossover
{
public:
    // Each filter keeps separate states per channel, so all five are prepared for the full channel
    // count. The cutoffs are set separately and have to be in place before process is called.
    ScalarCrossover (double sampleRate, int numChannels)
    {
        for (auto& filter : filters)
            filter.prepare ({ sampleRate, 512, (juce::uint32) numChannels });
    }

    void setFrequencies (float lowMidHz, float midHighHz, float highHz)
    {
        // The order has to match the indices in process: 0 splits at mid-high, 1 splits the low
        // branch at low-mid, 2 splits the high branch at high, 3 is the all-pass at high and 4 the
        // all-pass at low-mid.
        const float cutoffs[] = { midHighHz, lowMidHz, highHz, highHz, lowMidHz };

        for (size_t i = 0; i < filters.size(); ++i)
            filters[i].setCutoffFrequency ((Sample) cutoffs[i]);
    }

    // The caller provides room for four values in bands, which are filled from the lowest band to
    // the highest.
    void process (int channel, Sample x, Sample* bands)
    {
        Sample low = 0, high = 0, a = 0, b = 0;
        filters[0].processSample (channel, x, low, high);
        // Adding both outputs of a split leaves an all-pass. It gives the low branch the phase
        // shift that the high branch gets from its own split at high; without it the four bands
        // would not add up flat.
        filters[3].processSample (channel, low, a, b);
        const auto lowBranch = a + b;
        // The same correction the other way round: the high branch takes on the phase of the low
        // branch's split at low-mid.
        filters[4].processSample (channel, high, a, b);
        const auto highBranch = a + b;
        filters[1].processSample (channel, lowBranch, bands[0], bands[1]);
        filters[2].processSample (channel, highBranch, bands[2], bands[3]);
    }

private:
    std::array<juce::dsp::LinkwitzRileyFilter<Sample>, 5> filters;
};

} // namespace

TEST (FourBandCrossover, BlockSplitMatchesTheScalarLinkwitzRileyChain)
{
    constexpr double fs = 48000.0;
    constexpr int total = 48000;

    // The arguments are energies, sums of squares, hence the factor 10 and not 20. The tiny
    // constant turns an error of zero into -3000 dB instead of minus infinity.
    const auto relativeDb = [] (double error, double signal) { return 10.0 * std::log10 (error / signal + 1.0e-300); };

    // Mono, stereo and an odd third channel; blocks of odd sizes; the crossovers move halfway.
    // The split is compared with JUCE's filters in float, and both with them in double: the
    // regrouped sums may round differently, but not worse.
    for (const auto channels : { 1, 2, 3 })
    {
        const auto input = testsignals::noiseThenSweep (channels, total, fs, 41u, 0.5);

        vantor::FourBandCrossover crossover;
        vantor::FourBandCrossover::BandBuffers bands;
        // The band buffers are handed over here and not sized separately. The longest block below
        // has 511 samples, within the 512 announced.
        crossover.prepareForModule (fs, 512, channels, bands);
        // In the mono case the reference filters are prepared for two channels, and the second one
        // stays idle.
        ScalarCrossover<float> reference (fs, juce::jmax (2, channels));
        ScalarCrossover<double> exact (fs, juce::jmax (2, channels));

        // The first error compares the module with JUCE in float, the second the module with the
        // double version, and the third JUCE in float with the double version. Each is summed per
        // band over all samples and channels.
        std::array<double, 4> signalEnergy {}, errorEnergy {}, ownRounding {}, juceRounding {};
        int start = 0;

        for (int block = 0; start < total; ++block)
        {
            // Block lengths cycle through 511, 97 and 97, with the last one cut to fit. Neither is
            // a multiple of two, so code that works on groups of samples also has to deal with
            // leftovers.
            const auto n = juce::jmin (total - start, block % 3 == 0 ? 511 : 97);
            const auto moved = start >= total / 2;
            const auto lowMid = moved ? 180.0f : 120.0f, midHigh = moved ? 2500.0f : 1000.0f, high = moved ? 9000.0f : 6000.0f;
            // The frequencies are set before every block, though they change only once, at the
            // first block starting at or after sample 24000. All three versions switch at the same
            // sample, or the comparison would measure the delay between them.
            crossover.setCrossoverFrequencies (lowMid, midHigh, high);
            reference.setFrequencies (lowMid, midHigh, high);
            exact.setFrequencies (lowMid, midHigh, high);

            juce::AudioBuffer<float> piece (channels, n);

            for (int ch = 0; ch < channels; ++ch)
                piece.copyFrom (ch, 0, input, ch, start, n);

            crossover.splitBlock (piece, bands, channels, n);

            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < channels; ++ch)
                {
                    float expected[4];
                    double truth[4];
                    // The two references run one sample at a time. Going through the channels
                    // inside the sample loop is fine because each channel has its own filter
                    // states, which still see their samples in order.
                    reference.process (ch, piece.getSample (ch, i), expected);
                    exact.process (ch, (double) piece.getSample (ch, i), truth);

                    for (size_t b = 0; b < 4; ++b)
                    {
                        const auto own = (double) bands[b].getSample (ch, i);
                        signalEnergy[b] += truth[b] * truth[b];
                        errorEnergy[b] += juce::square (own - (double) expected[b]);
                        ownRounding[b] += juce::square (own - truth[b]);
                        juceRounding[b] += juce::square ((double) expected[b] - truth[b]);
                    }
                }

            start += n;
        }

        for (size_t b = 0; b < 4; ++b)
        {
            // With no signal in a band the relative figures below would mean nothing, so the test
            // ends here in that case.
            ASSERT_GT (signalEnergy[b], 0.0);
            // -100 dB in energy is a ratio of 1e-10, or about 1e-5 of the signal in amplitude.
            EXPECT_LT (relativeDb (errorEnergy[b], signalEnergy[b]), -100.0) << channels << " channels, band " << b;
            // The margin of 1 dB allows about 26 percent more error energy than JUCE's float
            // filters show against the double version.
            EXPECT_LT (relativeDb (ownRounding[b], signalEnergy[b]), relativeDb (juceRounding[b], signalEnergy[b]) + 1.0)
                << channels << " channels, band " << b;
        }

        // Writes the figures for band 1 to the test report without checking anything. The channel
        // count is part of the key because GoogleTest keeps only the last value recorded under a
        // key.
        RecordProperty ("roundingDb" + std::to_string (channels),
                        juce::String (relativeDb (ownRounding[1], signalEnergy[1]), 1).toStdString() + " own, "
                            + juce::String (relativeDb (juceRounding[1], signalEnergy[1]), 1).toStdString() + " JUCE float (LowMid)");
    }
}
