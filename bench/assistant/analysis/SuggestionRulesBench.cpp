/*
 * Times the rule side of the assistant on a ready-made feature record, with no audio involved:
 * building a suggestion, classifying the genre, limiting a set of parameters and scoring a match
 * against a reference. The four benchmarks start from the same synthetic mix, built before the
 * timing loop, so only the rule calls are measured, plus one record copy in the limits case.
 */
#include "assistant/analysis/FeatureRecords.h"
#include "assistant/analysis/GenreClassification.h"
#include "assistant/analysis/MatchConfidence.h"
#include "assistant/analysis/SuggestionLimits.h"
#include "assistant/analysis/SuggestionRules.h"

#include <benchmark/benchmark.h>

namespace
{
// A mix with something for every rule to do.
vantor::MixFeatures busyMix()
{
    // Starts from a complete record at one genre centroid and overwrites just the band and flux
    // fields below. Index 11 needs at least twelve centroids.
    auto f = testrecords::featuresAt (vantor::getGenreCentroids()[11]);
    f.bandLevelDb = { { 62.0f, 64.5f, 66.0f, 65.0f, 61.0f, 59.5f, 58.0f, 57.0f, 55.0f, 54.5f, 52.0f, 49.0f, 46.0f, 41.0f, 35.0f } };
    f.bandResidualDb = { { 0.5f, -1.0f, 2.0f, -2.5f, 3.0f, 0.5f, -0.5f, 1.5f, -2.0f, -1.5f, 3.5f, 1.0f, -3.0f, -2.0f, 0.5f } };
    f.bandPeakShare.fill (0.4f);
    f.bandDipShare.fill (0.3f);
    f.crossoverFluxDb = { { 1.2f, 1.6f, 2.1f, 1.9f } };
    return f;
}

// A whole rule run with an explicit context (no log line).
void buildSuggestionOnce (benchmark::State& state)
{
    const auto f = busyMix();
    const vantor::MasteringContext context { vantor::Genre::rock, vantor::MasteringDirection::punchy };

    for (auto _ : state)
        benchmark::DoNotOptimize (vantor::buildSuggestion (f, context));
}

void classifyGenreOnce (benchmark::State& state)
{
    const auto f = busyMix();

    for (auto _ : state)
        benchmark::DoNotOptimize (vantor::classifyGenre (f));
}

void applySuggestionLimitsOnce (benchmark::State& state)
{
    const auto f = busyMix();
    vantor::MasteringParameters r;
    // Mixes large gains of both signs, up to 6 dB, with values close to zero such as 0.03 and
    // -0.02.
    r.eqGainDb = { { 4.0f, -3.0f, 0.5f, 0.0f, 6.0f, -6.0f, 1.0f, 0.03f, -0.02f, 2.0f, 3.0f, -1.0f, 0.0f, 5.0f, -4.0f } };

    for (auto _ : state)
    {
        // A new copy for each pass, so the limits work on the raw gains and not on the result of
        // the pass before.
        auto limited = r;
        vantor::applySuggestionLimits (limited, f, false);
        benchmark::DoNotOptimize (limited);
    }
}

void computeMatchConfidenceOnce (benchmark::State& state)
{
    const auto mix = busyMix();
    // The reference differs from the mix in two places only: band 4 rises from 61 to 64 dB and the
    // crest by 2 dB.
    auto reference = mix;
    reference.bandLevelDb[4] += 3.0f;
    reference.crestDb += 2.0f;

    for (auto _ : state)
        benchmark::DoNotOptimize (vantor::computeMatchConfidence (mix, reference));
}
} // namespace

BENCHMARK (buildSuggestionOnce)->Unit (benchmark::kMicrosecond);
BENCHMARK (classifyGenreOnce)->Unit (benchmark::kMicrosecond);
BENCHMARK (applySuggestionLimitsOnce)->Unit (benchmark::kMicrosecond);
BENCHMARK (computeMatchConfidenceOnce)->Unit (benchmark::kMicrosecond);
