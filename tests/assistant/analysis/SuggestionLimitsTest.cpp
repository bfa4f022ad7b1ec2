/*
 * Checks what applySuggestionLimits does to a mastering record in its two limit sets, chosen by a
 * flag: the automatic set (false) and the reference set (true). Helpers build band levels and
 * records filled with one value, and a test then limits the record in place and reads its fields
 * back. Very low band levels take the level-dependent threshold floors out of play, so the fixed
 * limits show alone, while other tests use realistic levels to bring the floors in. The last test
 * limits a record twice, because the equalizer smoothing and the ratio easing act again on their
 * own output.
 */
#include "assistant/analysis/SuggestionLimits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
using Bands = std::array<float, 4>;

// Sets only the validity flag and the four band levels; everything else in the features stays at
// its default. A test that varies the levels through this helper therefore varies just the input
// of the threshold floors.
vantor::MixFeatures featuresWithBandRms (Bands rmsDb)
{
    vantor::MixFeatures f;
    f.valid = true;
    f.crossoverRmsDb = rmsDb;
    return f;
}

// Silent crossover bands: every threshold floor lies far below its limits.
const auto silentBands = featuresWithBandRms ({ { -100.0f, -100.0f, -100.0f, -100.0f } });

// Leaves the crossovers, the maximizer mode and the valid flag at their defaults, so a test that
// watches those must set them itself. The equalizer curve comes out flat, which smoothing does not
// change, so an extreme value reaches the gain limit undiluted.
vantor::MasteringParameters recordWithEveryField (float value)
{
    vantor::MasteringParameters r;
    r.eqGainDb.fill (value);
    r.dynamicEqThresholdDb.fill (value);
    r.dynamicEqRangeDb.fill (value);

    for (auto& band : r.compressorBands)
        band = { value, value, value, value };

    r.stereoWidth.fill (value);
    r.outputGain = value;
    r.maximizerThresholdDb = value;
    r.maximizerCeilingDb = value;
    r.maximizerReleaseMs = value;
    return r;
}

// A NaN fails EXPECT_NEAR, so this also catches a field that was not made finite. The default
// tolerance leaves room for float rounding in the eased ratios and the computed floors.
void expectBands (const Bands& actual, const Bands& expected, const char* what, float tolerance = 1.0e-5f)
{
    for (size_t b = 0; b < 4; ++b)
        EXPECT_NEAR (actual[b], expected[b], tolerance) << what << " band " << b;
}

// Gathers one member of the four band structs into an array, so compressor fields can be compared
// with the same helpers as the fields already stored per band. The member pointer selects which
// one.
Bands compressorField (const vantor::MasteringParameters& r, float vantor::MasteringParameters::CompressorBand::*field)
{
    Bands out {};
    for (size_t b = 0; b < 4; ++b)
        out[b] = r.compressorBands[b].*field;
    return out;
}

//==============================================================================
// Every field far above and far below its range reads back the two ends of
// each row of the limit sets.
struct LimitRowsCase
{
    // The rows below fill this struct by position, so a field added or moved here shifts the
    // meaning of every number in them. The name becomes the suffix of the test's name and must be
    // unique and alphanumeric.
    const char* name;
    bool referenceMode;
    float value;
    float eqGainDb;
    Bands dynamicEqThresholdDb, dynamicEqRangeDb;
    Bands compressorThresholdDb, ratio, attackMs, releaseMs;
    Bands width;
    float maximizerThresholdDb, maximizerCeilingDb, maximizerReleaseMs, outputGain;
};

class SuggestionLimitRows : public ::testing::TestWithParam<LimitRowsCase>
{
};

// Works for the upper and the lower end alike: with the value at 1000 or -1000 each limited field
// lands on one end of its range. The silent bands put the dynamic threshold floors near -94 dB,
// far under the -48 dB limit, so they cannot hide it.
TEST_P (SuggestionLimitRows, ExtremeRecordsReadBackTheLimits)
{
    const auto& c = GetParam();
    auto r = recordWithEveryField (c.value);
    // These crossovers are far from usable values, and mode and flag are set by hand, so any clamp
    // or reset applied to them would show in the checks at the end.
    r.crossoverHz = { { 1.0f, 2.0f, 3.0f } };
    r.maximizerMode = 2;
    r.valid = true;

    vantor::applySuggestionLimits (r, silentBands, c.referenceMode);

    for (const auto gain : r.eqGainDb)
        EXPECT_FLOAT_EQ (gain, c.eqGainDb);

    expectBands (r.dynamicEqThresholdDb, c.dynamicEqThresholdDb, "dynamic threshold");
    expectBands (r.dynamicEqRangeDb, c.dynamicEqRangeDb, "dynamic range");
    expectBands (compressorField (r, &vantor::MasteringParameters::CompressorBand::thresholdDb), c.compressorThresholdDb, "threshold");
    expectBands (compressorField (r, &vantor::MasteringParameters::CompressorBand::ratio), c.ratio, "ratio");
    expectBands (compressorField (r, &vantor::MasteringParameters::CompressorBand::attackMs), c.attackMs, "attack");
    expectBands (compressorField (r, &vantor::MasteringParameters::CompressorBand::releaseMs), c.releaseMs, "release");
    expectBands (r.stereoWidth, c.width, "width");
    EXPECT_FLOAT_EQ (r.maximizerThresholdDb, c.maximizerThresholdDb);
    EXPECT_FLOAT_EQ (r.maximizerCeilingDb, c.maximizerCeilingDb);
    EXPECT_FLOAT_EQ (r.maximizerReleaseMs, c.maximizerReleaseMs);
    EXPECT_NEAR (r.outputGain, c.outputGain, 1.0e-6f);

    // Never touched.
    EXPECT_EQ (r.crossoverHz, (std::array<float, 3> { { 1.0f, 2.0f, 3.0f } }));
    EXPECT_EQ (r.maximizerMode, 2);
    EXPECT_TRUE (r.valid);
}

// The lowest output gain in both sets: -4 dB as a linear factor, 10^(-4/20), about 0.631.
const auto minus4Db = std::pow (10.0f, -0.2f);

// The reference set is wider in the dynamic range caps, ratio caps, stereo widths, lowest
// maximizer threshold, highest ceiling and shortest maximizer release. Dynamic and compressor
// thresholds, attack, compressor release and output gain share the same limits. In the reference
// rows the equalizer expects the input value itself, 1000 or -1000, since that set does not limit
// it.
INSTANTIATE_TEST_SUITE_P (
    SuggestionLimits,
    SuggestionLimitRows,
    ::testing::Values (
        LimitRowsCase { "automaticHigh", false, 1000.0f, 2.8f, { { -6.0f, -6.0f, -6.0f, -6.0f } }, { { 2.6f, 3.0f, 3.2f, 2.6f } }, { { -5.0f, -5.0f, -5.0f, -5.0f } }, { { 1.46f, 1.40f, 1.34f, 1.28f } }, { { 50.0f, 40.0f, 20.0f, 12.0f } }, { { 240.0f, 220.0f, 180.0f, 160.0f } }, { { 0.92f, 1.08f, 1.16f, 1.24f } }, -0.4f, -0.55f, 190.0f, 1.0f },
        LimitRowsCase { "automaticLow", false, -1000.0f, -2.8f, { { -48.0f, -48.0f, -48.0f, -48.0f } }, { { 0.0f, 0.0f, 0.0f, 0.0f } }, { { -22.0f, -22.0f, -22.0f, -22.0f } }, { { 1.0f, 1.0f, 1.0f, 1.0f } }, { { 28.0f, 18.0f, 7.0f, 4.0f } }, { { 155.0f, 130.0f, 105.0f, 90.0f } }, { { 0.55f, 0.90f, 0.96f, 1.00f } }, -5.2f, -1.2f, 115.0f, minus4Db },
        LimitRowsCase { "referenceHigh", true, 1000.0f, 1000.0f, { { -6.0f, -6.0f, -6.0f, -6.0f } }, { { 3.4f, 3.8f, 4.0f, 3.2f } }, { { -5.0f, -5.0f, -5.0f, -5.0f } }, { { 1.65f, 1.58f, 1.48f, 1.38f } }, { { 50.0f, 40.0f, 20.0f, 12.0f } }, { { 240.0f, 220.0f, 180.0f, 160.0f } }, { { 0.95f, 1.12f, 1.20f, 1.28f } }, -0.4f, -0.45f, 190.0f, 1.0f },
        LimitRowsCase { "referenceLow", true, -1000.0f, -1000.0f, { { -48.0f, -48.0f, -48.0f, -48.0f } }, { { 0.0f, 0.0f, 0.0f, 0.0f } }, { { -22.0f, -22.0f, -22.0f, -22.0f } }, { { 1.0f, 1.0f, 1.0f, 1.0f } }, { { 28.0f, 18.0f, 7.0f, 4.0f } }, { { 155.0f, 130.0f, 105.0f, 90.0f } }, { { 0.50f, 0.88f, 0.94f, 0.98f } }, -6.0f, -1.2f, 105.0f, minus4Db }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST (SuggestionLimits, DefaultRecordThroughBothSets)
{
    const vantor::MasteringParameters defaults;

    auto automatic = defaults;
    vantor::applySuggestionLimits (automatic, silentBands, false);
    // The Low width is raised to the set's lower end, 0.55 here and 0.5 in the reference set. The
    // second band lies inside both ranges. The third is cut to 1.16 here but passes at 1.18 under
    // the reference limit of 1.20, and the fourth is cut to 1.24 or 1.28.
    expectBands (automatic.stereoWidth, { { 0.55f, 0.95f, 1.16f, 1.24f } }, "width");
    // No cap is reached here, as 1.42 is under 1.46; the values show the easing toward 1:1. The
    // part above 1 is 0.42 here against 0.45 in the reference set, and the other bands keep that
    // same proportion, so the automatic set eases more strongly.
    expectBands (compressorField (automatic, &vantor::MasteringParameters::CompressorBand::ratio), { { 1.42f, 1.294f, 1.21f, 1.168f } }, "ratio");

    auto reference = defaults;
    vantor::applySuggestionLimits (reference, silentBands, true);
    expectBands (reference.stereoWidth, { { 0.5f, 0.95f, 1.18f, 1.28f } }, "width");
    expectBands (compressorField (reference, &vantor::MasteringParameters::CompressorBand::ratio), { { 1.45f, 1.315f, 1.225f, 1.18f } }, "ratio");

    // Every other field is already inside both sets.
    for (const auto* limited : { &automatic, &reference })
    {
        EXPECT_EQ (limited->eqGainDb, defaults.eqGainDb);
        EXPECT_EQ (limited->dynamicEqThresholdDb, defaults.dynamicEqThresholdDb);
        EXPECT_EQ (limited->dynamicEqRangeDb, defaults.dynamicEqRangeDb);
        EXPECT_EQ (compressorField (*limited, &vantor::MasteringParameters::CompressorBand::thresholdDb), (Bands { { -18.0f, -16.0f, -14.0f, -12.0f } }));
        EXPECT_EQ (compressorField (*limited, &vantor::MasteringParameters::CompressorBand::attackMs), (Bands { { 30.0f, 20.0f, 8.0f, 5.0f } }));
        EXPECT_EQ (compressorField (*limited, &vantor::MasteringParameters::CompressorBand::releaseMs), (Bands { { 180.0f, 150.0f, 120.0f, 100.0f } }));
        EXPECT_EQ (limited->maximizerThresholdDb, -2.0f);
        EXPECT_EQ (limited->maximizerCeilingDb, -1.0f);
        EXPECT_EQ (limited->maximizerReleaseMs, 120.0f);
        EXPECT_FLOAT_EQ (limited->outputGain, 1.0f);
        EXPECT_FALSE (limited->valid);
    }
}

TEST (SuggestionLimits, EqualizerIsSmoothedThenLimited)
{
    vantor::MasteringParameters tiny;
    // A flat curve passes through the smoothing unchanged, so the exact zeros show that gains this
    // small are dropped altogether.
    tiny.eqGainDb.fill (0.02f);
    vantor::applySuggestionLimits (tiny, silentBands, false);
    for (const auto gain : tiny.eqGainDb)
        EXPECT_EQ (gain, 0.0f);

    // Two passes of 0.18 / 0.64 / 0.18 spread a lone +6 dB over two
    // neighbours on each side: 6 x (0.0324, 0.2304, 0.4744, 0.2304, 0.0324).
    vantor::MasteringParameters peak;
    peak.eqGainDb[7] = 6.0f;
    // The order matters: the smoothed centre is 6 x 0.4744 = 2.846 and is then cut to 2.8.
    // Limiting before smoothing would leave only 2.8 x 0.4744 = 1.33 there.
    vantor::applySuggestionLimits (peak, silentBands, false);
    const std::array<float, 15> expectedPeak { { 0, 0, 0, 0, 0, 0.1944f, 1.3824f, 2.8f, 1.3824f, 0.1944f, 0, 0, 0, 0, 0 } };
    for (size_t i = 0; i < 15; ++i)
        EXPECT_NEAR (peak.eqGainDb[i], expectedPeak[i], 1.0e-4f) << "band " << i;

    // At the edge 0.78 / 0.22: 3.888 limited to 2.8, then 1.5336 and 0.1944.
    vantor::MasteringParameters edge;
    edge.eqGainDb[0] = 6.0f;
    // The first pass gives 4.68 and 1.08. The second gives 0.78 x 4.68 + 0.22 x 1.08 = 3.888 at
    // the edge, 0.18 x 4.68 + 0.64 x 1.08 = 1.5336 next to it and 0.18 x 1.08 = 0.1944 after that.
    vantor::applySuggestionLimits (edge, silentBands, false);
    EXPECT_NEAR (edge.eqGainDb[0], 2.8f, 1.0e-5f);
    EXPECT_NEAR (edge.eqGainDb[1], 1.5336f, 1.0e-4f);
    EXPECT_NEAR (edge.eqGainDb[2], 0.1944f, 1.0e-4f);
    EXPECT_EQ (edge.eqGainDb[3], 0.0f);

    // The reference set leaves the equalizer to the tone fit.
    vantor::MasteringParameters untouched;
    untouched.eqGainDb[7] = 6.0f;
    untouched.eqGainDb[3] = 0.02f;
    const auto before = untouched.eqGainDb;
    vantor::applySuggestionLimits (untouched, silentBands, true);
    EXPECT_EQ (untouched.eqGainDb, before);
}

TEST (SuggestionLimits, ThresholdFloorsFollowTheBandLevels)
{
    const auto f = featuresWithBandRms ({ { -24.0f, -20.0f, -16.0f, -12.0f } });

    for (const auto referenceMode : { false, true })
    {
        SCOPED_TRACE (referenceMode);
        auto r = recordWithEveryField (0.0f);
        // Both kinds of threshold start at their lowest limit, so whatever is read back above it
        // comes from the floor.
        r.dynamicEqThresholdDb.fill (-48.0f);
        r.dynamicEqRangeDb = { { 2.0f, 10.0f, 0.0f, 1.0f } };
        for (auto& band : r.compressorBands)
            band.thresholdDb = -22.0f;

        vantor::applySuggestionLimits (r, f, referenceMode);

        // The floor uses the range after its cap: 5.8 dB above the band RMS less 0.3 dB per dB of range.
        const auto cap = referenceMode ? 3.8f : 3.0f;
        // Only the second band exceeds its cap: its range of 10 counts as 3.0 or 3.8, giving -15.1
        // or -15.34 dB. Using the uncapped 10 would give -17.2 dB.
        expectBands (r.dynamicEqThresholdDb, { { -24.0f + 5.8f - 0.6f, -20.0f + 5.8f - 0.3f * cap, -16.0f + 5.8f, -12.0f + 5.8f - 0.3f } }, "dynamic threshold");
        // The compressor floors sit 4.0, 4.2, 4.5 and 4.8 dB above the band levels, from Low
        // upwards, in both modes and whatever the dynamic range.
        expectBands (compressorField (r, &vantor::MasteringParameters::CompressorBand::thresholdDb), { { -20.0f, -15.8f, -11.5f, -7.2f } }, "threshold");
    }

    // A threshold already above its floor stays where it is.
    auto high = recordWithEveryField (0.0f);
    high.dynamicEqThresholdDb.fill (-7.0f);
    for (auto& band : high.compressorBands)
        band.thresholdDb = -6.0f;
    vantor::applySuggestionLimits (high, f, false);
    // With a range of 0 the top band's floor is -12 + 5.8 = -6.2 dB, so -7 is raised there; the
    // other floors, -10.2 dB and lower, do not reach it.
    expectBands (high.dynamicEqThresholdDb, { { -7.0f, -7.0f, -7.0f, -6.2f } }, "dynamic threshold");
    expectBands (compressorField (high, &vantor::MasteringParameters::CompressorBand::thresholdDb), { { -6.0f, -6.0f, -6.0f, -6.0f } }, "threshold");

    // A loud Low band pushes both Low thresholds to their upper limits.
    vantor::MasteringParameters loudLow;
    // The upper limit wins over the floor. The compressor floor would be -8 + 4 = -4 dB but stops
    // at -5, and the dynamic floor, at least -8 + 5.8 - 0.3 x 2.6 = -2.98 dB, stops at -6.
    vantor::applySuggestionLimits (loudLow, featuresWithBandRms ({ { -8.0f, -100.0f, -100.0f, -100.0f } }), false);
    EXPECT_FLOAT_EQ (loudLow.dynamicEqThresholdDb[0], -6.0f);
    EXPECT_FLOAT_EQ (loudLow.compressorBands[0].thresholdDb, -5.0f);
}

TEST (SuggestionLimits, RatiosGainsAndCeilingsAtTheirEdges)
{
    struct Case
    {
        float ratio, outputGain, ceilingDb;
        bool referenceMode;
        float expectedRatio, expectedGain, expectedCeilingDb;
    };

    // A gain of 0 or below has no decibel value, yet must end at the -4 dB limit. The last row
    // lies inside its limits (0.8 is about -1.9 dB) and must come back unaltered. Ratios below 1
    // become exactly 1, and easing leaves a ratio of 1 where it is.
    for (const auto& c : { Case { 0.5f, 0.0f, -0.3f, false, 1.0f, minus4Db, -0.55f },
                           Case { 0.5f, -1.0f, -0.3f, true, 1.0f, minus4Db, -0.45f },
                           Case { 1.0f, 2.0f, -2.0f, false, 1.0f, 1.0f, -1.2f },
                           Case { 1.0f, 0.8f, -0.8f, true, 1.0f, 0.8f, -0.8f } })
    {
        vantor::MasteringParameters r;
        for (auto& band : r.compressorBands)
            band.ratio = c.ratio;
        r.outputGain = c.outputGain;
        r.maximizerCeilingDb = c.ceilingDb;

        vantor::applySuggestionLimits (r, silentBands, c.referenceMode);

        for (const auto& band : r.compressorBands)
            EXPECT_EQ (band.ratio, c.expectedRatio);
        EXPECT_NEAR (r.outputGain, c.expectedGain, 1.0e-6f);
        EXPECT_FLOAT_EQ (r.maximizerCeilingDb, c.expectedCeilingDb);
    }
}

TEST (SuggestionLimits, NonFiniteFieldsEndInsideTheLimits)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    for (const auto referenceMode : { false, true })
    {
        auto r = recordWithEveryField (nan);
        // NaN compares false with both ends of a range, so std::clamp alone would pass it on. The
        // NaN band level adds a second route, through the floors of both Low thresholds.
        vantor::applySuggestionLimits (r, featuresWithBandRms ({ { nan, -20.0f, -20.0f, -20.0f } }), referenceMode);

        EXPECT_TRUE (std::isfinite (r.outputGain));
        EXPECT_TRUE (std::isfinite (r.maximizerThresholdDb));
        for (size_t b = 0; b < 4; ++b)
        {
            EXPECT_TRUE (std::isfinite (r.dynamicEqThresholdDb[b]));
            EXPECT_TRUE (std::isfinite (r.dynamicEqRangeDb[b]));
            EXPECT_TRUE (std::isfinite (r.compressorBands[b].thresholdDb));
            EXPECT_TRUE (std::isfinite (r.compressorBands[b].ratio));
            EXPECT_TRUE (std::isfinite (r.compressorBands[b].attackMs));
            EXPECT_TRUE (std::isfinite (r.stereoWidth[b]));
        }
        // The reference set does not write the equalizer, so a NaN put there stays and finiteness
        // can be asked only of the automatic set.
        if (! referenceMode)
        {
            for (const auto gain : r.eqGainDb)
                EXPECT_TRUE (std::isfinite (gain));
        }
    }
}

// The clamps and floors are a fixed point: limiting a limited record again
// changes nothing. Two steps deliberately move every time they run: the
// equalizer smoothing and the easing of ratios toward 1:1. A record whose
// curve is flat and whose ratios are 1:1 is therefore unchanged as a whole.
TEST (SuggestionLimits, LimitedRecordIsAFixedPointOfTheClampsAndFloors)
{
    const auto f = featuresWithBandRms ({ { -14.0f, -18.0f, -21.0f, -9.0f } });

    for (const auto referenceMode : { false, true })
    {
        SCOPED_TRACE (referenceMode);
        auto r = recordWithEveryField (0.0f);
        r.eqGainDb = { { 4.0f, -3.0f, 0.5f, 0.0f, 6.0f, -6.0f, 1.0f, 0.03f, -0.02f, 2.0f, 3.0f, -1.0f, 0.0f, 5.0f, -4.0f } };
        // Low shows why the floor must use the capped range. In the automatic set its range of 5
        // becomes 2.6 and the floor -14 + 5.8 - 0.78 = -8.98 dB. From the uncapped range the first
        // run would give -9.7 dB, and the second would move it to -8.98.
        r.dynamicEqThresholdDb = { { -40.0f, -5.0f, -12.0f, -30.0f } };
        r.dynamicEqRangeDb = { { 5.0f, 1.0f, -1.0f, 2.9f } };
        r.compressorBands = { { { -30.0f, 3.0f, 10.0f, 300.0f }, { -10.0f, 1.2f, 25.0f, 100.0f }, { -4.0f, 0.9f, 30.0f, 150.0f }, { -16.0f, 1.5f, 2.0f, 120.0f } } };
        r.stereoWidth = { { 0.2f, 1.0f, 1.5f, 1.1f } };
        r.outputGain = 0.7f;
        r.maximizerThresholdDb = -7.0f;
        r.maximizerCeilingDb = -0.1f;
        r.maximizerReleaseMs = 300.0f;

        vantor::applySuggestionLimits (r, f, referenceMode);
        auto again = r;
        vantor::applySuggestionLimits (again, f, referenceMode);

        EXPECT_EQ (again.dynamicEqThresholdDb, r.dynamicEqThresholdDb);
        EXPECT_EQ (again.dynamicEqRangeDb, r.dynamicEqRangeDb);
        EXPECT_EQ (compressorField (again, &vantor::MasteringParameters::CompressorBand::thresholdDb), compressorField (r, &vantor::MasteringParameters::CompressorBand::thresholdDb));
        EXPECT_EQ (compressorField (again, &vantor::MasteringParameters::CompressorBand::attackMs), compressorField (r, &vantor::MasteringParameters::CompressorBand::attackMs));
        EXPECT_EQ (compressorField (again, &vantor::MasteringParameters::CompressorBand::releaseMs), compressorField (r, &vantor::MasteringParameters::CompressorBand::releaseMs));
        EXPECT_EQ (again.stereoWidth, r.stereoWidth);
        EXPECT_EQ (again.maximizerThresholdDb, r.maximizerThresholdDb);
        EXPECT_EQ (again.maximizerCeilingDb, r.maximizerCeilingDb);
        EXPECT_EQ (again.maximizerReleaseMs, r.maximizerReleaseMs);
        EXPECT_FLOAT_EQ (again.outputGain, r.outputGain);

        // Ratios stay inside their caps and only ease further toward 1.
        for (size_t b = 0; b < 4; ++b)
        {
            // Only an inequality can hold: the 3:1 band leaves the first run at its cap, and the
            // second run eases it again from there.
            EXPECT_LE (again.compressorBands[b].ratio, r.compressorBands[b].ratio);
            EXPECT_GE (again.compressorBands[b].ratio, 1.0f);
        }

        // The equalizer stays inside the largest gain; the reference set never touches it.
        for (size_t i = 0; i < 15; ++i)
        {
            if (referenceMode)
            {
                EXPECT_EQ (again.eqGainDb[i], r.eqGainDb[i]);
            }
            else
            {
                // Another smoothing pass changes the gains, so only the bound is checked. Each new
                // gain is a weighted average with weights summing to 1, so it cannot leave the
                // range its inputs were in.
                EXPECT_LE (std::abs (again.eqGainDb[i]), 2.8f);
            }
        }

        // Starts from the limited record and neutralises just the two moving steps. The smoothing
        // weights sum to 1 (0.18 + 0.64 + 0.18, and 0.78 + 0.22 at the edges), so a flat 1.5 dB
        // stays 1.5 up to rounding, hence the float comparison.
        auto flat = again;
        flat.eqGainDb.fill (1.5f);
        for (auto& band : flat.compressorBands)
            band.ratio = 1.0f;
        auto flatAgain = flat;
        vantor::applySuggestionLimits (flatAgain, f, referenceMode);
        for (size_t i = 0; i < 15; ++i)
            EXPECT_FLOAT_EQ (flatAgain.eqGainDb[i], 1.5f);
        for (auto& band : flatAgain.compressorBands)
            EXPECT_EQ (band.ratio, 1.0f);
    }
}
} // namespace
