/*
 * Checks two functions that work in sequence: computeProcessingRisk turns a matched record, a
 * mix's true peak and two loudness figures into one number, and applySafetySoftening uses that
 * number to move the record in place toward gentler settings. The tests start from one mild record
 * and change a few fields, so the expected results can be worked out by hand from the weights.
 * Softening also writes a log line with the risk and the amount, so the log capture has to exist
 * before the call.
 */
#include "assistant/analysis/ProcessingRisk.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace
{
/** A gentle matched record: nothing in it counts toward the risk by itself. */
vantor::MasteringParameters mildRecord()
{
    vantor::MasteringParameters p;
    p.eqGainDb.fill (0.0f);

    for (auto& band : p.compressorBands)
    {
        band.thresholdDb = -10.0f;
        band.ratio = 1.2f;
    }

    p.stereoWidth = { { 0.5f, 1.0f, 1.0f, 1.0f } };
    // Unity gain is 0 dB, so the output gain adds nothing until a test raises it.
    p.outputGain = 1.0f;
    p.maximizerThresholdDb = -2.0f;
    // A mix with a true peak of -1 dB sits exactly at this ceiling, which the mild and louder
    // cases rely on.
    p.maximizerCeilingDb = -1.0f;
    p.maximizerReleaseMs = 120.0f;
    p.valid = true;
    return p;
}

// Sets only the true peak, as the loudness goes to computeProcessingRisk as a separate argument.
vantor::MixFeatures mixWithTruePeak (float truePeakDb)
{
    vantor::MixFeatures f;
    f.truePeakDb = truePeakDb;
    f.valid = true;
    return f;
}

constexpr float referenceLufs = -10.0f;
} // namespace

TEST (ProcessingRisk, MildRecordForAMixAtTheReferenceLoudnessHasNoRisk)
{
    // At equal loudness the term worked out in the next test would be 0.82 x (-10 + 9.45) =
    // -0.451, so an exact 0 also shows that a negative sum is not passed on.
    const auto risk = vantor::computeProcessingRisk (mildRecord(), mixWithTruePeak (-1.0f), referenceLufs, referenceLufs);
    EXPECT_EQ (risk, 0.0f);

    testsupport::LogCapture log;
    auto p = mildRecord();
    vantor::applySafetySoftening (p, risk);
    EXPECT_EQ (log.lines.size(), 0);
    const auto before = mildRecord();
    EXPECT_EQ (p.maximizerThresholdDb, before.maximizerThresholdDb);
    EXPECT_EQ (p.outputGain, before.outputGain);
    EXPECT_EQ (p.stereoWidth, before.stereoWidth);
    EXPECT_EQ (p.compressorBands[0].thresholdDb, before.compressorBands[0].thresholdDb);
}

TEST (ProcessingRisk, LouderOrHotterMixRaisesTheRisk)
{
    // Mix 2 LU louder than the reference: B = 0.82 (-8 + 9.45) = 1.189, less 0.62 of the maximizer
    // margin 0.004 x 20 + 0.35 x 0.45 = 0.2375.
    const auto louder = vantor::computeProcessingRisk (mildRecord(), mixWithTruePeak (-1.0f), -8.0f, referenceLufs);
    EXPECT_NEAR (louder, 1.189f - 0.62f * 0.2375f, 1.0e-4f);

    // Its true peak 2 dB above the ceiling adds 1.0 - (-1.0 + 0.24) - 0.18 x 0.2375.
    const auto hotter = vantor::computeProcessingRisk (mildRecord(), mixWithTruePeak (1.0f), -8.0f, referenceLufs);
    EXPECT_NEAR (hotter, louder + 1.76f - 0.18f * 0.2375f, 1.0e-4f);
    EXPECT_NEAR (hotter, 2.76f, 0.01f);
}

TEST (ProcessingRisk, EachIntensityTermCountsOnItsOwn)
{
    // Mix far above the ceiling so that the intensity term A stays positive; each change adds
    // half its weighted amount to A.
    const auto base = mildRecord();
    // The peak is 4 dB above the -1 dB ceiling. Subtracting baseRisk cancels what this adds,
    // leaving just the changed term.
    const auto mix = mixWithTruePeak (3.0f);
    const auto baseRisk = vantor::computeProcessingRisk (base, mix, referenceLufs, referenceLufs);

    auto boosted = base;
    boosted.eqGainDb[7] = 2.0f; // E = 2 / 13.46
    boosted.eqGainDb[8] = -5.0f; // cuts do not count
    EXPECT_NEAR (vantor::computeProcessingRisk (boosted, mix, referenceLufs, referenceLufs) - baseRisk, 0.5f * 0.88f * 2.0f / 13.46f, 1.0e-4f);

    auto compressed = base;
    compressed.compressorBands[1].thresholdDb = -25.0f; // 0.28 x 0.12 x 10
    compressed.compressorBands[3].ratio = 2.3f; // 0.18 x 1.0
    EXPECT_NEAR (vantor::computeProcessingRisk (compressed, mix, referenceLufs, referenceLufs) - baseRisk, 0.5f * 0.6f * (0.28f * 1.2f + 0.18f), 1.0e-4f);

    auto wide = base;
    wide.stereoWidth = { { 2.0f, 1.14f, 1.2f, 1.28f } }; // the Low width does not count
    EXPECT_NEAR (vantor::computeProcessingRisk (wide, mix, referenceLufs, referenceLufs) - baseRisk, 0.5f * (0.24f * 0.1f + 0.62f * 0.1f + 0.86f * 0.1f), 1.0e-4f);

    auto gain = base;
    // Doubling the gain is 20 log10 (2) = 6.0206 dB, so the risk rises by about 3.16.
    gain.outputGain = 2.0f;
    EXPECT_NEAR (vantor::computeProcessingRisk (gain, mix, referenceLufs, referenceLufs) - baseRisk, 0.5f * 1.05f * 6.0206f, 1.0e-3f);
}

TEST (ProcessingRisk, NeverNegative)
{
    // A quiet mix with a low peak, combined with a long release and a low threshold, pushes the
    // sum down from several sides at once.
    auto p = mildRecord();
    p.maximizerReleaseMs = 500.0f;
    p.maximizerCeilingDb = -6.0f;
    p.maximizerThresholdDb = -12.0f;
    EXPECT_GE (vantor::computeProcessingRisk (p, mixWithTruePeak (-30.0f), -30.0f, -8.8f), 0.0f);
}

TEST (SafetySoftening, PartialSoftenLogsRiskAndSoften)
{
    testsupport::LogCapture log;
    auto p = mildRecord();
    const auto risk = vantor::computeProcessingRisk (p, mixWithTruePeak (-1.0f), -8.0f, referenceLufs);
    vantor::applySafetySoftening (p, risk);

    ASSERT_EQ (log.lines.size(), 1);
    // The risk is 1.189 - 0.62 x 0.2375 = 1.04175, printed with two decimals.
    EXPECT_EQ (log.lines[0], "Reference safety softening applied: risk=1.04, soften=0.16");
}

TEST (SafetySoftening, FullSoftenMovesEveryFieldByItsAmount)
{
    testsupport::LogCapture log;
    auto p = mildRecord();
    // The expected Low width starts from 0.18 rather than 0.9, giving 0.18 - 0.05 x 0.42 = 0.159;
    // the other widths move only part of the way to their targets.
    p.stereoWidth = { { 0.9f, 1.5f, 1.5f, 1.5f } };
    p.maximizerReleaseMs = 175.0f;
    // Low enough that the full rise of 1.8 x 0.42 = 0.756 dB ends at -5.244, clear of the -0.6
    // limit tested below.
    p.maximizerThresholdDb = -6.0f;
    p.outputGain = 1.0f;

    vantor::applySafetySoftening (p, 10.0f); // any risk of 2.73 or more gives the full 0.42
    constexpr float s = 0.42f;

    const float rises[] = { 2.2f, 2.0f, 1.8f, 1.6f };
    const float gentle[] = { 1.10f, 1.08f, 1.06f, 1.04f };
    const float rates[] = { 0.42f, 0.40f, 0.38f, 0.36f };

    for (size_t b = 0; b < 4; ++b)
    {
        EXPECT_NEAR (p.compressorBands[b].thresholdDb, -10.0f + rises[b] * s, 1.0e-5f);
        // The ratio closes only a fraction of the gap to its gentle value: for band 0, 1.2 - 0.1 x
        // 0.42 x 0.42 = 1.18236.
        EXPECT_NEAR (p.compressorBands[b].ratio, 1.2f + (gentle[b] - 1.2f) * rates[b] * s, 1.0e-5f);
    }

    EXPECT_NEAR (p.stereoWidth[0], 0.18f - 0.05f * s, 1.0e-6f);
    EXPECT_NEAR (p.stereoWidth[1], 1.5f + (1.04f - 1.5f) * 0.30f * s, 1.0e-6f);
    EXPECT_NEAR (p.stereoWidth[2], 1.5f + (1.08f - 1.5f) * 0.38f * s, 1.0e-6f);
    EXPECT_NEAR (p.stereoWidth[3], 1.5f + (1.12f - 1.5f) * 0.42f * s, 1.0e-6f);
    EXPECT_NEAR (20.0f * std::log10 (p.outputGain), -1.4f * s, 1.0e-4f);
    EXPECT_NEAR (p.maximizerThresholdDb, -6.0f + 1.8f * s, 1.0e-5f);
    EXPECT_EQ (p.maximizerReleaseMs, 180.0f) << "175 + 5.88 is capped";

    ASSERT_EQ (log.lines.size(), 1);
    EXPECT_EQ (log.lines[0], "Reference safety softening applied: risk=10.00, soften=0.42");
}

TEST (SafetySoftening, ThresholdNeverRisesAboveMinusPointSix)
{
    testsupport::LogCapture log;
    auto p = mildRecord();
    p.maximizerThresholdDb = -1.0f;
    // Full softening would lift the threshold to -1.0 + 0.756 = -0.244, so the limit decides the
    // result.
    vantor::applySafetySoftening (p, 6.5f);
    EXPECT_EQ (p.maximizerThresholdDb, -0.6f);
}

TEST (SafetySoftening, NonPositiveOrNaNRiskChangesNothing)
{
    testsupport::LogCapture log;

    // NaN compares false with everything, so a plain "risk <= 0" test would let it through and
    // spread it into the record.
    for (const auto risk : { 0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        auto p = mildRecord();
        vantor::applySafetySoftening (p, risk);
        EXPECT_EQ (p.maximizerThresholdDb, -2.0f);
        EXPECT_EQ (p.outputGain, 1.0f);
        EXPECT_EQ (p.compressorBands[2].ratio, 1.2f);
    }

    EXPECT_EQ (log.lines.size(), 0);
}
