#include "assistant/analysis/SuggestionRules.h"
#include "TestSignals.h"
#include "assistant/analysis/FeatureRecords.h"
#include "assistant/analysis/MixFeatureAnalysis.h"
#include "assistant/analysis/SuggestionLimits.h"
#include "support/AllocationCounter.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using vantor::Genre;
using vantor::MasteringDirection;
using vantor::MaximizerMode;

// Naming both genre and direction keeps comparisons on one fixed context. With detection, a
// changed feature could also move the genre, and the difference between two suggestions would no
// longer come from one rule.
constexpr vantor::MasteringContext rockBalanced { Genre::rock, MasteringDirection::balanced };

// The record stores the mode as a plain number, so it is cast back for comparison with the
// enumerators. The cast checks nothing; the range 0 to 2 is covered by
// expectInsideAutomaticLimits.
MaximizerMode modeOf (const vantor::MasteringParameters& r)
{
    return static_cast<MaximizerMode> (r.maximizerMode);
}

/** Checks a suggestion against the automatic limit set as the product states it. */
void expectInsideAutomaticLimits (const vantor::MasteringParameters& r, const vantor::MixFeatures& f)
{
    EXPECT_TRUE (r.valid);

    for (const auto gain : r.eqGainDb)
    {
        EXPECT_LE (std::abs (gain), 2.8f);
        // A move is either exactly zero or at least 0.025 dB. A gain of 0.01 dB would fail here,
        // because it should have been dropped to 0. The gain is printed on failure, since the loop
        // carries no band index.
        EXPECT_TRUE (gain == 0.0f || std::abs (gain) >= 0.025f) << gain;
    }

    // One cap per compressor band, from the lowest band to the highest: the higher the band, the
    // less compression is allowed.
    const std::array<float, 4> ratioCaps { { 1.46f, 1.40f, 1.34f, 1.28f } };
    for (size_t b = 0; b < 4; ++b)
    {
        EXPECT_GE (r.compressorBands[b].ratio, 1.0f);
        EXPECT_LE (r.compressorBands[b].ratio, ratioCaps[b]);
    }

    // The output stage only turns down. 10^-0.2 is about 0.631, or -4 dB as an amplitude factor,
    // and the factor 0.99999 keeps a value sitting on that floor from failing through rounding.
    EXPECT_GE (r.outputGain, std::pow (10.0f, -0.2f) * 0.99999f);
    EXPECT_LE (r.outputGain, 1.0f);
    EXPECT_GE (r.maximizerMode, 0);
    EXPECT_LE (r.maximizerMode, 2);

    EXPECT_GE (r.crossoverHz[0], 100.0f);
    EXPECT_LE (r.crossoverHz[0], 140.0f);
    EXPECT_GE (r.crossoverHz[1], 1140.0f);
    EXPECT_LE (r.crossoverHz[1], 1640.0f);
    EXPECT_GE (r.crossoverHz[2], 5400.0f);
    EXPECT_LE (r.crossoverHz[2], 6700.0f);

    // Every clamped field, thresholds against their band floors included, is
    // already where the limits would put it.
    auto again = r;
    // The limiter runs on a copy with the same features, since the band floors depend on them.
    // Exact comparison is fair because clamping leaves a value that is already in range untouched.
    // Ratios are not compared: the limits ease them toward 1, so a second pass would move them
    // again, for instance from 1.1008 to about 1.085.
    vantor::applySuggestionLimits (again, f, false);
    EXPECT_EQ (again.dynamicEqThresholdDb, r.dynamicEqThresholdDb);
    EXPECT_EQ (again.dynamicEqRangeDb, r.dynamicEqRangeDb);
    for (size_t b = 0; b < 4; ++b)
    {
        EXPECT_EQ (again.compressorBands[b].thresholdDb, r.compressorBands[b].thresholdDb);
        EXPECT_EQ (again.compressorBands[b].attackMs, r.compressorBands[b].attackMs);
        EXPECT_EQ (again.compressorBands[b].releaseMs, r.compressorBands[b].releaseMs);
    }
    EXPECT_EQ (again.stereoWidth, r.stereoWidth);
    EXPECT_EQ (again.maximizerThresholdDb, r.maximizerThresholdDb);
    EXPECT_EQ (again.maximizerCeilingDb, r.maximizerCeilingDb);
    EXPECT_EQ (again.maximizerReleaseMs, r.maximizerReleaseMs);
}

TEST (SuggestionRules, InvalidFeaturesGiveTheDefaultRecordSilently)
{
    // The capture has to exist before the suggestion is built, or a line logged by that call would
    // go unnoticed.
    const testsupport::LogCapture log;
    auto f = testrecords::neutralFeatures();
    f.valid = false;

    const auto r = vantor::buildSuggestion (f, {});
    // The expected values come from a default-constructed record instead of literals, so the test
    // follows a change of the defaults.
    const vantor::MasteringParameters defaults;

    EXPECT_FALSE (r.valid);
    EXPECT_EQ (r.eqGainDb, defaults.eqGainDb);
    EXPECT_EQ (r.stereoWidth, defaults.stereoWidth);
    EXPECT_EQ (r.maximizerThresholdDb, defaults.maximizerThresholdDb);
    EXPECT_EQ (r.outputGain, defaults.outputGain);
    EXPECT_TRUE (log.lines.isEmpty());
}

TEST (SuggestionRules, DetectedContextIsLoggedOnceAndARequestedOneIsNot)
{
    // The features sit exactly on one centroid, which makes the detected genre predictable. The
    // index is tied to the order of the centroid table: if the table is reordered, the expected
    // log text below no longer fits.
    const auto chamber = testrecords::featuresAt (vantor::getGenreCentroids()[25]);

    {
        // Each block has its own capture, so the line logged here is not counted in the block that
        // follows.
        const testsupport::LogCapture log;
        vantor::buildSuggestion (chamber, {});
        ASSERT_EQ (log.lines.size(), 1);
        EXPECT_EQ (log.lines[0], "Cadelle auto context: genre=Chamber, direction=Transparent");
    }

    {
        const testsupport::LogCapture log;
        vantor::buildSuggestion (chamber, { Genre::chamber, MasteringDirection::balanced });
        // The same mix is used with a genre that differs from the detected one. Universal together
        // with a named direction still counts as a request and must stay silent.
        vantor::buildSuggestion (chamber, { Genre::universal, MasteringDirection::warm });
        EXPECT_TRUE (log.lines.isEmpty());
    }
}

TEST (SuggestionRules, FlatUniversalMixGetsNoEqualizerMove)
{
    // Far quieter than any centroid: Universal, and calm enough for Balanced.
    auto f = testrecords::neutralFeatures();
    // Integrated loudness and level move together and the short-term maximum stays 2 above them,
    // so the record remains consistent, as a real quiet mix would be.
    f.integratedLoudness = f.levelDb = -40.0f;
    f.maxShortTermLoudness = -38.0f;

    const testsupport::LogCapture log;
    const auto r = vantor::buildSuggestion (f, {});

    // These are assertions, not expectations: lines[0] may only be read once there is a line, and
    // the checks below mean nothing if another context was detected.
    ASSERT_EQ (log.lines.size(), 1);
    ASSERT_EQ (log.lines[0], "Cadelle auto context: genre=Universal, direction=Balanced");
    for (const auto gain : r.eqGainDb)
        EXPECT_EQ (gain, 0.0f);
    // With nothing to correct, the crossovers stay at their starting points. The sign cases
    // further down move them away from there, within the ranges checked by the shared helper.
    EXPECT_EQ (r.crossoverHz, (std::array<float, 3> { { 120.0f, 1400.0f, 6000.0f } }));
    expectInsideAutomaticLimits (r, f);
}

TEST (SuggestionRules, EveryDetectedSuggestionIsValidLimitedAndNeverLoud)
{
    const testsupport::LogCapture log;

    // Four ways to disturb a centroid: leave it alone, push its peaks close to full scale, make it
    // quieter with uneven bands, or give it extreme tilts, low crest and a wide, barely correlated
    // image. The lambdas capture nothing, so they convert to plain function pointers.
    void (*variants[]) (vantor::MixFeatures&) = {
        [] (vantor::MixFeatures&) {},
        [] (vantor::MixFeatures& f) { f.truePeakDb = -0.1f; },
        [] (vantor::MixFeatures& f) {
            // Subtracting instead of assigning keeps the loudness differences between the
            // centroids. The changed features may lead to another genre than the centroid's own,
            // so only limits are checked, not the context.
            f.integratedLoudness -= 8.0f;
            f.levelDb -= 8.0f;
            f.bandResidualDb = { { 0.5f, -1.0f, 2.0f, -2.5f, 3.0f, 0.5f, -0.5f, 1.5f, -2.0f, -1.5f, 3.5f, 1.0f, -3.0f, -2.0f, 0.5f } };
            f.bandPeakShare.fill (0.6f);
            f.bandDipShare.fill (0.4f);
        },
        [] (vantor::MixFeatures& f) {
            f.lowTiltDb = -6.0f;
            f.highTiltDb = 6.0f;
            f.crestDb = 5.0f;
            f.correlation = 0.05f;
            f.sideToMid = 0.9f;
        },
    };

    for (const auto& centroid : vantor::getGenreCentroids())
    {
        for (const auto variant : variants)
        {
            // A fresh record for each variant keeps the changes from piling up.
            auto f = testrecords::featuresAt (centroid);
            variant (f);
            SCOPED_TRACE (vantor::getGenreName (centroid.genre));

            const auto r = vantor::buildSuggestion (f, {});
            expectInsideAutomaticLimits (r, f);
            // Detection must not pick the loud maximizer by itself, whatever the mix looks like.
            // LoudModeOnlyForAggressive shows which request does reach it.
            EXPECT_NE (modeOf (r), MaximizerMode::loud);
        }
    }

    // The single capture spans both loops. Every suggestion here detects its context and logs one
    // line, so each centroid adds four.
    EXPECT_EQ (log.lines.size(), static_cast<int> (vantor::getGenreCentroids().size() * std::size (variants)));
}

TEST (SuggestionRules, MeasuredWhiteNoiseIsTreatedAsBrightAndWide)
{
    // Two uncorrelated channels of white noise: far more power per octave at
    // the top than in the middle, and no correlation between the channels.
    const auto audio = testsignals::noise (2, 96000, 3u, 0.3);
    const auto f = vantor::analyseMix (audio, 48000.0, {});
    ASSERT_TRUE (f.valid);
    // These two thresholds are preconditions. If the analysis did not measure the noise as bright
    // and uncorrelated, the expectations below would test some other mix.
    ASSERT_GT (f.highTiltDb, 3.0f);
    ASSERT_LT (f.correlation, 0.15f);

    const testsupport::LogCapture log;
    const auto r = vantor::buildSuggestion (f, {});

    ASSERT_EQ (log.lines.size(), 1);
    // Only the start of the line is fixed. Which genre lies nearest to white noise is not the
    // point here and may change with the centroids.
    EXPECT_TRUE (log.lines[0].startsWith ("Cadelle auto context: genre="));
    expectInsideAutomaticLimits (r, f);
    // Gain 11 is the 6 kHz band, which must be cut, and the top crossover must fall below its
    // undisturbed 6000 Hz.
    EXPECT_LT (r.eqGainDb[11], 0.0f);
    EXPECT_LT (r.crossoverHz[2], 6000.0f);
    // An already uncorrelated top leaves little reason to widen, so the upper two bands may gain
    // at most 6 and 10 percent of width.
    EXPECT_LE (r.stereoWidth[2], 1.06f);
    EXPECT_LE (r.stereoWidth[3], 1.1f);
}

TEST (SuggestionRules, EveryRequestedContextStaysInsideTheLimits)
{
    // All pairs of the numeric values are swept except zero with zero, which leaves 27 x 6 - 1 =
    // 161 contexts. A single zero stays in. New enumerators need wider bounds here, or they go
    // untested.
    for (int genre = 0; genre <= 26; ++genre)
    {
        for (int direction = 0; direction <= 5; ++direction)
        {
            if (genre == 0 && direction == 0)
                continue;

            // The trace names the failing pair as numbers, such as "3/5", because the shared
            // helper does not know the context.
            SCOPED_TRACE (std::to_string (genre) + "/" + std::to_string (direction));
            const auto f = testrecords::neutralFeatures();
            expectInsideAutomaticLimits (vantor::buildSuggestion (f, { static_cast<Genre> (genre), static_cast<MasteringDirection> (direction) }), f);
        }
    }
}

TEST (SuggestionRules, MixLouderThanTheTargetIsTreatedGently)
{
    // Pop with Balanced aims at -9.8 LUFS: one mix 2 LU above it, one 2 LU below.
    const vantor::MasteringContext pop { Genre::pop, MasteringDirection::balanced };
    // Builds the neutral mix at a chosen loudness. The three level fields move together, so
    // loudness is the only thing that separates the two mixes compared below.
    const auto at = [] (float loudness) {
        auto f = testrecords::neutralFeatures();
        f.integratedLoudness = f.levelDb = loudness;
        f.maxShortTermLoudness = loudness + 2.0f;
        return f;
    };

    // -11.8 is 2 below the target of -9.8 and -7.8 is 2 above it, so the sign of the distance
    // decides between normal and gentle treatment.
    const auto quiet = vantor::buildSuggestion (at (-11.8f), pop);
    const auto loud = vantor::buildSuggestion (at (-7.8f), pop);

    // The relief slows every attack.
    for (size_t b = 0; b < 4; ++b)
        EXPECT_GT (loud.compressorBands[b].attackMs, quiet.compressorBands[b].attackMs) << "band " << b;

    EXPECT_GE (loud.maximizerThresholdDb, -3.8f);
    // The gentle treatment also leaves 0.1 dB more room under full scale: -0.75 instead of -0.65.
    EXPECT_FLOAT_EQ (loud.maximizerCeilingDb, -0.65f - 0.1f);
    EXPECT_FLOAT_EQ (quiet.maximizerCeilingDb, -0.65f);
}

TEST (SuggestionRules, GentleGenresKeepAShallowMaximizer)
{
    // Quiet and open: on its own the mix would be driven as deep as allowed.
    auto f = testrecords::neutralFeatures();
    f.integratedLoudness = f.levelDb = -26.0f;
    f.maxShortTermLoudness = -24.0f;
    f.truePeakDb = -8.0f;
    f.crestDb = 14.0f;

    // This is the control. The same mix as Rock gets a threshold of -5 or lower, so the shallow
    // values below are due to the genre and not to the mix.
    EXPECT_LE (vantor::buildSuggestion (f, rockBalanced).maximizerThresholdDb, -5.0f);

    // A threshold nearer to 0 means less drive, so these are lower bounds. They hold for every
    // direction value from 0 to 5, because no direction may override the genre's restraint.
    for (const auto genre : { Genre::orchestral, Genre::cinematic })
        for (int direction = 0; direction <= 5; ++direction)
            EXPECT_GE (vantor::buildSuggestion (f, { genre, static_cast<MasteringDirection> (direction) }).maximizerThresholdDb, -2.0f);

    for (const auto genre : { Genre::acoustic, Genre::acousticSolo, Genre::chamber })
        for (int direction = 0; direction <= 5; ++direction)
            EXPECT_GE (vantor::buildSuggestion (f, { genre, static_cast<MasteringDirection> (direction) }).maximizerThresholdDb, -2.5f);
}

TEST (SuggestionRules, DirectionsShapeDynamics)
{
    const auto f = testrecords::neutralFeatures();
    auto dynamic = f;
    dynamic.crestDb = 14.0f; // the shortest release, 108 ms, before the direction

    // The neutral mix and the dynamic one must both end at 140 ms or more. For the dynamic mix
    // that means Transparent has to lift 108 ms by at least 32 ms.
    for (const auto& mix : { f, dynamic })
        EXPECT_GE (vantor::buildSuggestion (mix, { Genre::pop, MasteringDirection::transparent }).maximizerReleaseMs, 140.0f);

    // Punchy lengthens the low attacks and releases by fixed amounts; the
    // quiet mix has no relief and the limits leave these values alone.
    const auto balanced = vantor::buildSuggestion (f, rockBalanced);
    // Mix and genre are the same in both calls, so the differences below are what Punchy adds. Had
    // a limit cut one of the two values, the difference would be smaller than the fixed amount.
    const auto punchy = vantor::buildSuggestion (f, { Genre::rock, MasteringDirection::punchy });
    EXPECT_NEAR (punchy.compressorBands[0].attackMs - balanced.compressorBands[0].attackMs, 5.0f, 1.0e-4f);
    EXPECT_NEAR (punchy.compressorBands[1].attackMs - balanced.compressorBands[1].attackMs, 4.0f, 1.0e-4f);
    EXPECT_NEAR (punchy.compressorBands[0].releaseMs - balanced.compressorBands[0].releaseMs, 10.0f, 1.0e-4f);
    EXPECT_NEAR (punchy.compressorBands[1].releaseMs - balanced.compressorBands[1].releaseMs, 8.0f, 1.0e-4f);
    // HighMid ends at least at 1.12 before the limits ease it by 16 % toward 1.
    EXPECT_GE (punchy.compressorBands[2].ratio, 1.12f + (1.0f - 1.12f) * 0.16f - 1.0e-5f);
}

TEST (SuggestionRules, LoudModeOnlyForAggressive)
{
    // Quiet, open, moderately dynamic: everything a loud master asks for.
    auto f = testrecords::neutralFeatures();
    f.integratedLoudness = f.levelDb = -16.0f;
    f.maxShortTermLoudness = -14.0f;
    f.crestDb = 9.0f;
    f.transientIndex = 1.0f;

    // This goes through the complete rules and shows that the loud mode can be reached at all.
    // Without it, the loop below would also pass if the mode were never chosen.
    EXPECT_EQ (modeOf (vantor::buildSuggestion (f, { Genre::pop, MasteringDirection::aggressive })), MaximizerMode::loud);

    // The values 0 to 4 are the directions other than Aggressive. A direction added after it would
    // have to be tested separately.
    for (int direction = 0; direction <= 4; ++direction)
        EXPECT_NE (modeOf (vantor::buildSuggestion (f, { Genre::pop, static_cast<MasteringDirection> (direction) })), MaximizerMode::loud)
            << direction;

    // The same scores with the aggressive direction, but one of its conditions missing.
    const auto mode = [&] (float target, float crest, bool alreadyLoud, bool dense) {
        // Calls the chooser directly with fixed scores and a mix loudness of -16, so that only the
        // four arguments vary. The gap is the target minus that loudness: -9 gives 7, while -13.5
        // gives 2.5.
        auto g = f;
        g.crestDb = crest;
        return vantor::chooseMaximizerMode (g, Genre::pop, MasteringDirection::aggressive, target, -16.0f, 5.0f, 120.0f, alreadyLoud, dense, 0.0f, 0.4f, 0.0f);
    };
    // With everything met the answer is loud, so each refusal below can be put down to the one
    // argument that changed.
    EXPECT_EQ (mode (-9.0f, 9.0f, false, false), MaximizerMode::loud);
    EXPECT_NE (mode (-13.5f, 9.0f, false, false), MaximizerMode::loud); // gap 2.5 is not enough
    EXPECT_NE (mode (-9.0f, 9.8f, false, false), MaximizerMode::loud);
    EXPECT_NE (mode (-9.0f, 9.0f, true, false), MaximizerMode::loud);
    EXPECT_NE (mode (-9.0f, 9.0f, false, true), MaximizerMode::loud);
}

TEST (SuggestionRules, SafeModeForHotWideMixes)
{
    auto f = testrecords::neutralFeatures();
    // The true peak is above full scale and the sides are stronger than the middle. The call also
    // passes a mix louder than its target, -9.0 against -9.8, so everything points away from a
    // hard-driven mode.
    f.truePeakDb = 0.5f;
    f.sideToMid = 1.2f;
    EXPECT_EQ (vantor::chooseMaximizerMode (f, Genre::pop, MasteringDirection::balanced, -9.8f, -9.0f, 1.0f, 150.0f, true, true, 0.0f, 0.0f, 0.8f),
               MaximizerMode::safe);
}

TEST (SuggestionRules, ReferenceLoudModeNeedsAConfidentSafeLouderReference)
{
    vantor::MixFeatures mix = testrecords::neutralFeatures();
    vantor::MixFeatures reference = testrecords::neutralFeatures();
    // A dense reference with strong transients and peaks below full scale is the kind that can
    // justify the loud mode. The rows below vary single values around it.
    reference.crestDb = 8.0f;
    reference.transientIndex = 1.0f;
    reference.truePeakDb = -1.0f;

    vantor::MatchConfidence confidence;
    confidence.overall = 0.9f;
    confidence.loudness = 1.1f;
    confidence.lowEndScore = 0.9f;

    struct Case
    {
        // The name identifies the failing row. The last field is the expected answer, loud or not.
        const char* name;
        float overall, risk, mixLoudness, referenceLoudness, crest;
        bool loud;
    };

    // Each row after the first changes one value of the first. The limits are strict where a row
    // sits right on them: an overall confidence of 0.62 is not enough. A gap of 3 between mix and
    // reference passes, a gap of 2 does not.
    for (const auto& c : { Case { "allMet", 0.9f, 0.1f, -12.0f, -9.0f, 8.0f, true },
                           Case { "overallAtLimit", 0.62f, 0.1f, -12.0f, -9.0f, 8.0f, false },
                           Case { "referenceNotLoudEnough", 0.9f, 0.1f, -12.0f, -9.2f, 8.0f, false },
                           Case { "gapTooSmall", 0.9f, 0.1f, -11.0f, -9.0f, 8.0f, false },
                           Case { "risky", 0.9f, 0.35f, -12.0f, -9.0f, 8.0f, false },
                           Case { "tooDynamic", 0.9f, 0.1f, -12.0f, -9.0f, 9.5f, false } })
    {
        // Copies are made for each row, so a lowered confidence or raised crest does not leak into
        // the next one.
        auto conf = confidence;
        conf.overall = c.overall;
        auto ref = reference;
        ref.crestDb = c.crest;
        const auto mode = vantor::chooseReferenceMaximizerMode (mix, ref, conf, c.risk, c.mixLoudness, c.referenceLoudness, 4.5f, 120.0f);
        // Only loud or not loud is compared. Which of the other modes a refused row falls back to
        // is left open.
        EXPECT_EQ (mode == MaximizerMode::loud, c.loud) << c.name;
    }

    // A risky match of a hot mix to a hot, wide reference with a weak low end goes safe.
    auto hot = reference;
    hot.sideToMid = 1.0f;
    hot.truePeakDb = 0.0f;
    auto weak = confidence;
    weak.lowEndScore = 0.2f;
    // The mix itself is altered only here, after the table, because the rows depend on its neutral
    // peak level. Both loudness values in the call below are -12, so there is no gap that could
    // argue for the loud mode.
    mix.truePeakDb = 1.0f;
    EXPECT_EQ (vantor::chooseReferenceMaximizerMode (mix, hot, weak, 1.0f, -12.0f, -12.0f, 2.0f, 150.0f), MaximizerMode::safe);
}

TEST (SuggestionRules, RequestedSuggestionAllocatesNothing)
{
    const auto mix = testrecords::neutralFeatures();
    auto reference = mix;
    reference.crestDb += 3.0f;
    vantor::MasteringParameters r;

    // Counting begins here. The feature records and the result are created earlier, so the count
    // covers just the three calls that follow.
    const testsupport::ScopedAllocationCounter counter;
    // The context is requested because detection would write a log line, and this test is about
    // the path without one.
    r = vantor::buildSuggestion (mix, rockBalanced);
    const auto confidence = vantor::computeMatchConfidence (mix, reference);
    // Passing true selects the other limit set, the one not used by the automatic checks, so the
    // limiter's second path is covered as well.
    vantor::applySuggestionLimits (r, reference, true);
    EXPECT_EQ (counter.getCount(), 0u);
    // The results are checked after the count has been read. They show that the calls did real
    // work and did not return early.
    EXPECT_TRUE (r.valid);
    EXPECT_GT (confidence.overall, 0.0f);
}

//==============================================================================
// The top bands of a correlated, narrow mix (each band's correlation 0.95 and
// side-to-mid 0.1) under the Pop profile, with the whole mix's correlation
// and side-to-mid set per case. A mix that is already wide or out of phase
// keeps at most 1.06 (HighMid) and 1.1 (High); any other keeps its top
// widening.
struct TopWidthCase
{
    const char* name;
    float correlation, sideToMid;
    bool capped;
};

class SuggestionTopWidths : public ::testing::TestWithParam<TopWidthCase>
{
};

TEST_P (SuggestionTopWidths, WideOrOutOfPhaseMixesKeepANarrowerTop)
{
    auto f = testrecords::neutralFeatures();
    f.crossoverCorrelation = { { 0.95f, 0.8f, 0.95f, 0.95f } };
    f.crossoverSideToMid = { { 0.05f, 0.2f, 0.1f, 0.1f } };
    f.correlation = GetParam().correlation;
    f.sideToMid = GetParam().sideToMid;

    // Pop with Balanced: a width amount of 0.12 + 0 on a quiet mix (-14 LUFS
    // against a -9.8 LUFS target), so the amount is not reduced for loudness.
    const auto amount = 0.12f + 0.0f;
    const auto wideHighMid = 1.1f + 0.07f * amount; // 1.1084, inside the limit of 1.16
    const auto wideHigh = 1.18f + 0.1f * amount; // 1.192, inside the limit of 1.24

    const auto r = vantor::buildSuggestion (f, { Genre::pop, MasteringDirection::balanced });
    EXPECT_NEAR (r.stereoWidth[2], GetParam().capped ? 1.06f : wideHighMid, 1.0e-5f);
    EXPECT_NEAR (r.stereoWidth[3], GetParam().capped ? 1.1f : wideHigh, 1.0e-5f);
}

INSTANTIATE_TEST_SUITE_P (SuggestionRules,
                          SuggestionTopWidths,
                          ::testing::Values (TopWidthCase { "correlatedAndNarrow", 0.7f, 0.3f, false },
                                             TopWidthCase { "outOfPhaseOnly", 0.1f, 0.3f, true },
                                             TopWidthCase { "wideOnly", 0.7f, 0.8f, true },
                                             TopWidthCase { "outOfPhaseAndWide", 0.1f, 0.8f, true },
                                             TopWidthCase { "correlationAtTheLimit", 0.15f, 0.3f, false },
                                             TopWidthCase { "sideToMidAtTheLimit", 0.7f, 0.7f, false }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
// One feature changed at a time on a plain Rock mix, and the sign of the
// change each rule should make to the field it drives.
struct SignCase
{
    const char* name;
    // Edits a copy of the neutral mix in place.
    void (*change) (vantor::MixFeatures&);
    // Picks one number out of the suggestion, which lets array elements and single fields share
    // the same test body.
    float (*field) (const vantor::MasteringParameters&);
    // +1 if the field must rise, -1 if it must fall. 0 is not usable, since the test demands a
    // change.
    int sign;
};

class SuggestionRuleSigns : public ::testing::TestWithParam<SignCase>
{
};

TEST_P (SuggestionRuleSigns, FieldMovesTheExpectedWay)
{
    const auto base = testrecords::neutralFeatures();
    auto changed = base;
    // The change is applied to the copy alone, and both records then go through the same context,
    // so the difference belongs to this change.
    GetParam().change (changed);

    const auto before = GetParam().field (vantor::buildSuggestion (base, rockBalanced));
    const auto after = GetParam().field (vantor::buildSuggestion (changed, rockBalanced));
    const auto delta = after - before;

    // This check is needed beside the sign check. A difference of exactly 0 counts as -1 below, so
    // a rule that did nothing would otherwise pass every case that expects a fall.
    EXPECT_GT (std::abs (delta), 1.0e-3f) << before << " -> " << after;
    EXPECT_EQ (delta > 0.0f ? 1 : -1, GetParam().sign) << before << " -> " << after;
}

// A residual is set on one band only. Index 5 is the 300 Hz band and index 10 the 4 kHz band, as
// the case names show.
void lowMidResonance (vantor::MixFeatures& f) { f.bandResidualDb[5] = 3.0f; }
void presenceResonance (vantor::MixFeatures& f) { f.bandResidualDb[10] = 3.0f; }
// Two neighbouring bands are lowered together, so this is a broad dip and not a narrow notch.
void presenceDip (vantor::MixFeatures& f) { f.bandResidualDb[8] = f.bandResidualDb[9] = -2.0f; }
void heavyLows (vantor::MixFeatures& f) { f.lowTiltDb = 4.0f; }
void thinLows (vantor::MixFeatures& f) { f.lowTiltDb = -4.0f; }
void brightTop (vantor::MixFeatures& f) { f.highTiltDb = 4.0f; }
void dullTop (vantor::MixFeatures& f) { f.highTiltDb = -4.0f; }
// This raises the share of time a band pokes out without touching its residual, so the dynamic
// range must respond to peaks that come and go.
void pokingLowBand (vantor::MixFeatures& f) { f.bandPeakShare[3] = 0.8f; }
void pokingPresenceBand (vantor::MixFeatures& f) { f.bandPeakShare[10] = 0.8f; }
void louderBands (vantor::MixFeatures& f)
{
    // Adding 6 dB to every band keeps the balance between them, so the thresholds follow level and
    // not tone.
    for (auto& level : f.crossoverRmsDb)
        level += 6.0f;
}
void peakierBands (vantor::MixFeatures& f) { f.crossoverCrestDb.fill (12.0f); }
void busierBands (vantor::MixFeatures& f) { f.crossoverFluxDb.fill (4.0f); }
// Crossover index 0 is the lowest of the four bands and 3 the highest, unlike the fifteen tone
// bands used above.
void wideLowBand (vantor::MixFeatures& f) { f.crossoverSideToMid[0] = 0.6f; }
void decorrelatedTop (vantor::MixFeatures& f) { f.crossoverCorrelation[3] = 0.1f; }
void monoTop (vantor::MixFeatures& f)
{
    // Correlation and side level are changed together, since a nearly mono band has both a high
    // correlation and weak sides.
    f.crossoverCorrelation[3] = 0.95f;
    f.crossoverSideToMid[3] = 0.1f;
}
void moreCrest (vantor::MixFeatures& f) { f.crestDb = 13.0f; }
void louderMix (vantor::MixFeatures& f)
{
    // The overall level rises while the crossover band levels stay as they were, so this case
    // concerns the maximizer's drive and not the compressor thresholds.
    f.integratedLoudness = f.levelDb = -11.0f;
    f.maxShortTermLoudness = -9.5f;
}
void hotterPeaks (vantor::MixFeatures& f) { f.truePeakDb = -1.0f; }

// The index is a template argument so that each use, such as eqGain<5>, is an ordinary function
// that fits the field pointer. A capturing lambda would not convert to one. The accessors below
// work the same way.
template <size_t i>
float eqGain (const vantor::MasteringParameters& r)
{
    return r.eqGainDb[i];
}
template <size_t i>
float crossover (const vantor::MasteringParameters& r)
{
    return r.crossoverHz[i];
}
// A larger value is a deeper range, which is why the cases named "Deepens" expect +1.
template <size_t b>
float dynamicRange (const vantor::MasteringParameters& r)
{
    return r.dynamicEqRangeDb[b];
}
template <size_t b>
float dynamicThreshold (const vantor::MasteringParameters& r)
{
    return r.dynamicEqThresholdDb[b];
}
template <size_t b>
float compressorThreshold (const vantor::MasteringParameters& r)
{
    return r.compressorBands[b].thresholdDb;
}
template <size_t b>
float ratio (const vantor::MasteringParameters& r)
{
    return r.compressorBands[b].ratio;
}
template <size_t b>
float attack (const vantor::MasteringParameters& r)
{
    return r.compressorBands[b].attackMs;
}
template <size_t b>
float width (const vantor::MasteringParameters& r)
{
    return r.stereoWidth[b];
}
float maximizerRelease (const vantor::MasteringParameters& r) { return r.maximizerReleaseMs; }
// Rising toward 0 means less drive, so a louder mix is expected to give +1.
float maximizerThreshold (const vantor::MasteringParameters& r) { return r.maximizerThresholdDb; }
float outputGain (const vantor::MasteringParameters& r) { return r.outputGain; }

// One change may appear in several rows with different fields. The 3 dB presence resonance must
// cut gain 10, deepen range 2 and lower crossover 1, each reported on its own. The names become
// test names, so they must be unique and contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (
    SuggestionRules,
    SuggestionRuleSigns,
    ::testing::Values (
        SignCase { "mudCuts300Hz", lowMidResonance, eqGain<5>, -1 },
        SignCase { "mudDeepensLowMidRange", lowMidResonance, dynamicRange<1>, 1 },
        SignCase { "harshnessCuts4k", presenceResonance, eqGain<10>, -1 },
        SignCase { "harshnessDeepensHighMidRange", presenceResonance, dynamicRange<2>, 1 },
        SignCase { "harshnessLowersMidCrossover", presenceResonance, crossover<1>, -1 },
        SignCase { "presenceDipLifts1500Hz", presenceDip, eqGain<8>, 1 },
        SignCase { "presenceDipRaisesMidCrossover", presenceDip, crossover<1>, 1 },
        SignCase { "heavyLowsCut60Hz", heavyLows, eqGain<2>, -1 },
        SignCase { "heavyLowsRaiseLowCrossover", heavyLows, crossover<0>, 1 },
        SignCase { "heavyLowsDeepenLowRange", heavyLows, dynamicRange<0>, 1 },
        SignCase { "thinLowsLift60Hz", thinLows, eqGain<2>, 1 },
        SignCase { "thinLowsLowerLowCrossover", thinLows, crossover<0>, -1 },
        SignCase { "brightTopCuts6k", brightTop, eqGain<11>, -1 },
        SignCase { "brightTopLowersHighCrossover", brightTop, crossover<2>, -1 },
        SignCase { "dullTopLifts15k", dullTop, eqGain<13>, 1 },
        SignCase { "dullTopRaisesHighCrossover", dullTop, crossover<2>, 1 },
        SignCase { "pokingLowBandDeepensLowRange", pokingLowBand, dynamicRange<0>, 1 },
        SignCase { "pokingPresenceDeepensHighMidRange", pokingPresenceBand, dynamicRange<2>, 1 },
        SignCase { "louderBandsRaiseCompressorThreshold", louderBands, compressorThreshold<0>, 1 },
        SignCase { "louderBandsRaiseDynamicThreshold", louderBands, dynamicThreshold<0>, 1 },
        SignCase { "peakierBandsRaiseRatio", peakierBands, ratio<0>, 1 },
        SignCase { "peakierBandsShortenAttack", peakierBands, attack<0>, -1 },
        SignCase { "busierBandsLowerDynamicThreshold", busierBands, dynamicThreshold<1>, -1 },
        SignCase { "wideLowBandNarrowsLows", wideLowBand, width<0>, -1 },
        SignCase { "decorrelatedTopWidensLess", decorrelatedTop, width<3>, -1 },
        SignCase { "monoTopWidensMore", monoTop, width<3>, 1 },
        SignCase { "moreCrestShortensMaximizerRelease", moreCrest, maximizerRelease, -1 },
        SignCase { "louderMixDrivesTheMaximizerLess", louderMix, maximizerThreshold, 1 },
        SignCase { "hotterPeaksLowerTheOutput", hotterPeaks, outputGain, -1 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });
} // namespace
