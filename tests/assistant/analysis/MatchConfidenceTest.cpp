/*
 * Compares a mix record with a reference record and checks the result at two depths: whole records
 * go through computeMatchConfidence, and scores set by hand go straight into deriveMatchAmounts.
 * Scores come first, an overall value follows from them, and the five match amounts are derived
 * last. The record tests start from one shaped mix that is shifted in level or partly overwritten,
 * so each expected score can be worked out from the fields that differ. The last test covers the
 * log line, which prints the overall value and the amounts.
 */
#include "assistant/analysis/MatchConfidence.h"
#include "assistant/analysis/FeatureRecords.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace
{
// A mix with a shaped spectrum, so the tone curve has something to compare.
vantor::MixFeatures shapedMix()
{
    auto f = testrecords::neutralFeatures();
    f.bandLevelDb = { { 62.0f, 64.5f, 66.0f, 65.0f, 61.0f, 59.5f, 58.0f, 57.0f, 55.0f, 54.5f, 52.0f, 49.0f, 46.0f, 41.0f, 35.0f } };
    f.lowTiltDb = 1.2f;
    f.highTiltDb = -0.6f;
    f.transientIndex = 1.7f;
    f.crossoverFluxDb = { { 1.2f, 1.6f, 2.1f, 1.9f } };
    return f;
}

// The same mix played `db` louder: every level moves, no shape, crest or width does.
vantor::MixFeatures louder (vantor::MixFeatures f, float db)
{
    for (auto* level : { &f.samplePeakDb, &f.truePeakDb, &f.rmsDb, &f.levelDb, &f.integratedLoudness, &f.maxShortTermLoudness })
        *level += db;
    for (auto& level : f.bandLevelDb)
        level += db;
    for (size_t b = 0; b < 4; ++b)
    {
        // Peak and RMS of a crossover band move by the same amount, so crossoverCrestDb still fits
        // them without being touched.
        f.crossoverPeakDb[b] += db;
        f.crossoverRmsDb[b] += db;
    }
    return f;
}

// The amounts are given in the order of the log line. They are all plain floats, so two swapped
// arguments would compile and only show up as a failed comparison.
void expectAmounts (const vantor::MatchConfidence& c, float tone, float glue, float transient, float width, float loudness, float tolerance)
{
    EXPECT_NEAR (c.tone, tone, tolerance);
    EXPECT_NEAR (c.glue, glue, tolerance);
    EXPECT_NEAR (c.transient, transient, tolerance);
    EXPECT_NEAR (c.width, width, tolerance);
    EXPECT_NEAR (c.loudness, loudness, tolerance);
}

TEST (MatchConfidence, IdenticalRecordsScoreOneAndMatchFully)
{
    const auto mix = shapedMix();
    const auto c = vantor::computeMatchConfidence (mix, mix);

    for (const auto score : { c.toneScore, c.dynamicsScore, c.transientScore, c.widthScore, c.loudnessScore, c.lowEndScore, c.overall })
        EXPECT_FLOAT_EQ (score, 1.0f);

    // q = 1.14 pushes every amount to its upper limit.
    expectAmounts (c, 1.24f, 1.16f, 1.24f, 1.06f, 1.18f, 1.0e-6f);
    EXPECT_EQ (vantor::describeMatchConfidence (c),
               "Reference match confidence: overall=1.00, tone=1.24, glue=1.16, transient=1.24, width=1.06, loudness=1.18");
}

TEST (MatchConfidence, LevelShiftCostsOnlyLoudnessAndShortTermDynamics)
{
    const auto mix = shapedMix();
    // The mix comes first and the reference second; here the reference is the louder one.
    const auto c = vantor::computeMatchConfidence (mix, louder (mix, 1.0f));

    // The tone curve loses its level, so shape, transients and width still match.
    EXPECT_NEAR (c.toneScore, 1.0f, 1.0e-5f);
    // These scores depend on fields that the level shift copies unchanged, so they are compared
    // more tightly than the tone score, whose level has to be subtracted first.
    EXPECT_FLOAT_EQ (c.transientScore, 1.0f);
    EXPECT_FLOAT_EQ (c.widthScore, 1.0f);
    EXPECT_FLOAT_EQ (c.lowEndScore, 1.0f);

    // 1 dB of short-term loudness: 1 - (0.16 / 4.8) / 1.35.
    EXPECT_NEAR (c.dynamicsScore, 1.0f - (0.16f / 4.8f) / 1.35f, 1.0e-5f);
    // 1 dB of true peak and of loudness: 1 - (0.36 / 1.2 + 0.64 / 5) / 1.25 = 0.6576.
    EXPECT_NEAR (c.loudnessScore, 0.6576f, 1.0e-5f);
    // The five weights 0.36, 0.24, 0.14, 0.12 and 0.14 add up to 1, which is why identical records
    // reach an overall of exactly 1.
    EXPECT_NEAR (c.overall, 0.36f + 0.24f * c.dynamicsScore + 0.14f + 0.12f + 0.14f * 0.6576f, 1.0e-5f);

    // Two dB louder reads the loudness score at 1 - (0.6 + 0.256) / 1.25.
    EXPECT_NEAR (vantor::computeMatchConfidence (mix, louder (mix, 2.0f)).loudnessScore, 1.0f - 0.856f / 1.25f, 1.0e-5f);
    // Five dB apart is further than the score reaches.
    EXPECT_EQ (vantor::computeMatchConfidence (louder (mix, 5.0f), mix).loudnessScore, 0.0f);
}

TEST (MatchConfidence, UnrelatedRecordsScoreZeroAndMatchLeast)
{
    auto reference = shapedMix();
    // The 20 dB drop takes care of the loudness score; the overwritten fields below push tone,
    // dynamics, transients and width beyond the reach of their scores.
    auto mix = louder (shapedMix(), -20.0f);
    mix.bandLevelDb = { { 30.0f, 28.0f, 20.0f, 60.0f, 10.0f, 60.0f, 5.0f, 70.0f, 0.0f, 60.0f, 10.0f, 70.0f, 5.0f, 60.0f, 0.0f } };
    mix.lowTiltDb = -12.0f;
    mix.highTiltDb = 12.0f;
    mix.crestDb = 25.0f;
    mix.crossoverCrestDb = { { 30.0f, 30.0f, 30.0f, 30.0f } };
    mix.crossoverFluxDb = { { 6.0f, 6.0f, 6.0f, 6.0f } };
    mix.transientIndex = 6.0f;
    mix.crossoverSideToMid = { { 1.5f, 1.5f, 1.5f, 1.5f } };
    mix.correlation = -0.8f;
    mix.sideToMid = 2.0f;

    const auto c = vantor::computeMatchConfidence (mix, reference);

    for (const auto score : { c.toneScore, c.dynamicsScore, c.transientScore, c.widthScore, c.loudnessScore, c.overall })
        EXPECT_EQ (score, 0.0f);
    // The low-end score stays at 0.22 while overall is exactly 0, so it adds no share of its own
    // to overall.
    EXPECT_FLOAT_EQ (c.lowEndScore, 0.22f);

    // q = 0.64: every amount at its lower limit.
    expectAmounts (c, 0.58f, 0.34f, 0.42f, 0.22f, 0.34f, 1.0e-6f);
}

TEST (MatchConfidence, HalfScoresGiveTheMiddleAmounts)
{
    vantor::MatchConfidence scores;
    scores.toneScore = scores.dynamicsScore = scores.transientScore = scores.widthScore = scores.loudnessScore = 0.5f;
    scores.lowEndScore = 0.5f;

    // The second argument is the loudness distance in dB. Zero keeps the reduction for far
    // loudness out of the middle amounts.
    const auto c = vantor::deriveMatchAmounts (scores, 0.0f);
    EXPECT_NEAR (c.overall, 0.5f, 1.0e-6f);
    expectAmounts (c, 0.9672f, 0.7626f, 0.80399f, 0.53587f, 0.69287f, 1.0e-4f);
}

TEST (MatchConfidence, FarLoudnessOfADissimilarMixIsMatchedLess)
{
    // Loudness and transients alike, the rest set so overall lands on either side of 0.46.
    const auto withRest = [] (float rest) {
        vantor::MatchConfidence scores;
        // With the weights of the level-shift test, a rest of 0.2 gives an overall just above 0.4
        // and a rest of 0.3 one just below 0.5.
        scores.toneScore = scores.dynamicsScore = scores.widthScore = rest;
        scores.transientScore = scores.loudnessScore = 1.0f;
        scores.lowEndScore = 1.0f;
        return scores;
    };

    const auto dissimilarFar = vantor::deriveMatchAmounts (withRest (0.2f), 6.0f);
    ASSERT_LT (dissimilarFar.overall, 0.46f);
    EXPECT_FLOAT_EQ (dissimilarFar.loudness, 0.86f);

    // Same scores, only half a dB nearer: the amount is no longer held at 0.86, so the distance
    // limit lies above 5.5 dB and at or below 6 dB.
    const auto dissimilarNear = vantor::deriveMatchAmounts (withRest (0.2f), 5.5f);
    EXPECT_GT (dissimilarNear.loudness, 0.9f);

    const auto similarFar = vantor::deriveMatchAmounts (withRest (0.3f), 6.0f);
    ASSERT_GE (similarFar.overall, 0.46f);
    EXPECT_GT (similarFar.loudness, 0.9f);
}

TEST (MatchConfidence, UngatedLoudnessIsComparedByItsLevel)
{
    const auto reference = shapedMix();
    auto mix = reference;
    // -100 is the reading of a signal without any measurable loudness block, so levelDb has to
    // stand in for it.
    mix.integratedLoudness = -100.0f;
    mix.levelDb = reference.integratedLoudness;

    EXPECT_FLOAT_EQ (vantor::computeMatchConfidence (mix, reference).loudnessScore, 1.0f);

    // Only the loudness part differs: 2.5 dB of a 5 dB reach is 0.5, so the score is 1 - 0.32 /
    // 1.25 = 0.744.
    mix.levelDb = reference.integratedLoudness - 2.5f;
    EXPECT_NEAR (vantor::computeMatchConfidence (mix, reference).loudnessScore, 1.0f - (0.64f * 0.5f) / 1.25f, 1.0e-5f);
}

TEST (MatchConfidence, LogLineHasTwoFixedDecimalsPerValue)
{
    vantor::MatchConfidence c;
    c.overall = 0.5f;
    c.tone = 0.9672f;
    c.glue = 0.7626f;
    c.transient = 0.804f;
    c.width = 0.5f;
    c.loudness = 1.0f;
    c.toneScore = 0.123f; // scores are not printed

    const testsupport::LogCapture log;
    vantor::logMatchConfidence (c);

    // This has to stop the test on failure, because the next line reads the first captured entry.
    ASSERT_EQ (log.lines.size(), 1);
    EXPECT_EQ (log.lines[0], "Reference match confidence: overall=0.50, tone=0.97, glue=0.76, transient=0.80, width=0.50, loudness=1.00");
}
} // namespace
