/*
 * Turns the measured features of a mix into a genre and a mastering direction by fixed tables and
 * thresholds, and supplies the names the log prints for both. A request that leaves both choices
 * neutral is first matched against the table of genre centroids, and the resulting genre then
 * selects which direction rules apply. Both steps have a neutral outcome for a mix that fits
 * nothing clearly. The functions share only constant tables and keep no state between calls. Those
 * tables and the genre bit sets rely on the numeric values of the enums, so renumbering a genre or
 * direction means updating them together.
 */
#include "assistant/analysis/GenreClassification.h"

#include <algorithm>
#include <cmath>

namespace vantor
{

namespace
{
// Indexed by the numeric value of Genre, so the order must follow the enum. The array size is
// fixed at 27: leaving a name out would still compile and leave a null pointer at the end.
constexpr std::array<const char*, 27> genreNames {
    { "Universal", "Pop", "PopModern", "PopAcoustic", "HipHop", "HipHopLoFi", "HipHopBoomBap", "Trap", "TrapDrill", "Electronic", "ElectronicClub", "ElectronicAmbient", "Rock", "RockIndie", "RockHard", "BlackMetal", "BlackMetalRaw", "BlackMetalExtreme", "DeathMetal", "TechDeath", "Melodeath", "BrutalDeathMetal", "Acoustic", "AcousticSolo", "Orchestral", "Cinematic", "Chamber" }
};

constexpr std::array<const char*, 6> directionNames {
    { "Balanced", "Transparent", "Warm", "Punchy", "Wide", "Aggressive" }
};

// Each row: genre, lowTiltDb, highTiltDb, crestDb, integratedLoudness, sideToMid, correlation,
// then side-to-mid of the crossover bands Low, LowMid, HighMid, High, then their crest in dB.
constexpr std::array<GenreCentroid, 26> genreCentroids { {
    { Genre::pop, 1.0f, 1.4f, 8.6f, -10.2f, 0.24f, 0.84f, { { 0.03f, 0.11f, 0.23f, 0.36f } }, { { 7.2f, 6.9f, 6.8f, 6.6f } } },
    { Genre::popModern, 1.4f, 2.2f, 7.2f, -8.6f, 0.26f, 0.8f, { { 0.04f, 0.14f, 0.28f, 0.42f } }, { { 6.2f, 6.0f, 5.8f, 5.5f } } },
    { Genre::popAcoustic, 0.4f, 0.8f, 10.4f, -12.4f, 0.16f, 0.88f, { { 0.02f, 0.08f, 0.16f, 0.24f } }, { { 9.2f, 8.8f, 8.4f, 8.0f } } },
    { Genre::hipHop, 3.2f, -0.2f, 8.0f, -9.3f, 0.16f, 0.9f, { { 0.02f, 0.07f, 0.14f, 0.21f } }, { { 7.8f, 7.3f, 6.9f, 6.4f } } },
    { Genre::hipHopLoFi, 1.8f, -1.5f, 10.5f, -11.0f, 0.1f, 0.92f, { { 0.01f, 0.04f, 0.08f, 0.12f } }, { { 9.0f, 8.5f, 8.2f, 7.8f } } },
    { Genre::hipHopBoomBap, 3.8f, 0.2f, 9.2f, -8.8f, 0.14f, 0.88f, { { 0.02f, 0.06f, 0.12f, 0.18f } }, { { 8.5f, 8.0f, 7.5f, 7.0f } } },
    { Genre::trap, 3.8f, 0.6f, 7.3f, -8.6f, 0.22f, 0.86f, { { 0.02f, 0.08f, 0.17f, 0.24f } }, { { 7.4f, 7.0f, 6.5f, 6.0f } } },
    { Genre::trapDrill, 4.2f, 1.2f, 6.8f, -8.0f, 0.2f, 0.84f, { { 0.02f, 0.08f, 0.18f, 0.26f } }, { { 6.8f, 6.4f, 6.0f, 5.6f } } },
    { Genre::electronic, 2.1f, 2.2f, 7.4f, -8.8f, 0.34f, 0.7f, { { 0.03f, 0.14f, 0.34f, 0.52f } }, { { 7.0f, 6.6f, 6.3f, 5.9f } } },
    { Genre::electronicClub, 3.2f, 2.8f, 6.4f, -7.8f, 0.42f, 0.62f, { { 0.04f, 0.18f, 0.42f, 0.6f } }, { { 6.2f, 5.8f, 5.5f, 5.2f } } },
    { Genre::electronicAmbient, 1.2f, 1.5f, 11.2f, -14.0f, 0.48f, 0.55f, { { 0.04f, 0.16f, 0.38f, 0.56f } }, { { 9.8f, 9.4f, 8.8f, 8.2f } } },
    { Genre::rock, 1.5f, 0.8f, 10.2f, -11.4f, 0.21f, 0.8f, { { 0.03f, 0.1f, 0.22f, 0.3f } }, { { 8.6f, 8.2f, 7.9f, 7.2f } } },
    { Genre::rockIndie, 1.2f, 0.4f, 11.5f, -12.5f, 0.18f, 0.84f, { { 0.02f, 0.08f, 0.18f, 0.26f } }, { { 9.6f, 9.2f, 8.8f, 8.2f } } },
    { Genre::rockHard, 1.8f, 1.4f, 8.8f, -9.8f, 0.24f, 0.76f, { { 0.03f, 0.12f, 0.24f, 0.34f } }, { { 7.8f, 7.4f, 7.0f, 6.5f } } },
    { Genre::blackMetal, 1.2f, 2.0f, 10.5f, -10.2f, 0.28f, 0.58f, { { 0.03f, 0.12f, 0.26f, 0.38f } }, { { 8.5f, 8.0f, 7.4f, 6.8f } } },
    { Genre::blackMetalRaw, 0.4f, 3.6f, 12.8f, -12.0f, 0.12f, 0.82f, { { 0.01f, 0.05f, 0.14f, 0.22f } }, { { 10.8f, 10.2f, 9.6f, 8.8f } } },
    { Genre::blackMetalExtreme, 2.2f, 1.8f, 8.8f, -8.8f, 0.14f, 0.78f, { { 0.01f, 0.04f, 0.1f, 0.18f } }, { { 7.0f, 6.8f, 6.4f, 5.8f } } },
    { Genre::deathMetal, 1.8f, 2.0f, 9.3f, -9.7f, 0.15f, 0.8f, { { 0.01f, 0.06f, 0.15f, 0.22f } }, { { 8.7f, 8.4f, 7.9f, 7.2f } } },
    { Genre::techDeath, 1.4f, 2.4f, 8.5f, -9.0f, 0.16f, 0.78f, { { 0.01f, 0.06f, 0.16f, 0.24f } }, { { 8.2f, 7.8f, 7.4f, 6.8f } } },
    { Genre::melodeath, 1.6f, 1.8f, 9.0f, -9.5f, 0.18f, 0.75f, { { 0.02f, 0.08f, 0.18f, 0.26f } }, { { 8.5f, 8.0f, 7.6f, 7.0f } } },
    { Genre::brutalDeathMetal, 2.5f, 2.4f, 7.6f, -8.5f, 0.12f, 0.85f, { { 0.01f, 0.05f, 0.11f, 0.18f } }, { { 7.3f, 7.1f, 6.6f, 6.1f } } },
    { Genre::acoustic, -0.8f, 0.7f, 13.8f, -16.8f, 0.11f, 0.93f, { { 0.01f, 0.05f, 0.1f, 0.16f } }, { { 11.4f, 10.8f, 10.0f, 9.0f } } },
    { Genre::acousticSolo, -1.2f, 0.4f, 15.5f, -18.5f, 0.08f, 0.95f, { { 0.01f, 0.04f, 0.08f, 0.12f } }, { { 12.8f, 12.0f, 11.2f, 10.0f } } },
    { Genre::orchestral, -0.6f, 0.4f, 17.0f, -20.6f, 0.09f, 0.96f, { { 0.01f, 0.04f, 0.09f, 0.14f } }, { { 14.0f, 13.5f, 12.8f, 11.7f } } },
    { Genre::cinematic, 1.4f, 0.8f, 14.5f, -15.0f, 0.14f, 0.92f, { { 0.02f, 0.06f, 0.14f, 0.22f } }, { { 12.0f, 11.5f, 10.8f, 10.0f } } },
    { Genre::chamber, -1.0f, 0.2f, 18.0f, -22.0f, 0.07f, 0.97f, { { 0.01f, 0.03f, 0.07f, 0.12f } }, { { 15.0f, 14.5f, 13.8f, 12.5f } } },
} };

// A mix farther than this from every centroid fits no profile.
constexpr float largestGenreDistance = 5.6f;
// The nearest centroid must lead the runner-up by at least this much.
constexpr float smallestGenreMargin = 0.28f;

// Genres whose direction is settled by the dynamics alone: TrapDrill, the metal
// genres BlackMetal to BrutalDeathMetal and Cinematic.
constexpr std::uint32_t dynamicsDecidedGenres = 0x23F8100u;
// Genres made Punchy when very dynamic: HipHop, HipHopBoomBap, Trap, Rock, RockHard.
constexpr std::uint32_t punchWhenDynamicGenres = 0x50D0u;

// Tests membership in a bit set where bit n stands for the genre with value n. Cinematic is 25,
// and 0x23F8100 shifted right by 25 leaves 1, so it belongs to dynamicsDecidedGenres.
bool isInSet (Genre genre, std::uint32_t set) noexcept
{
    const auto value = static_cast<std::int32_t> (genre);
    // The range test must come before the shift, because shifting a 32-bit value by a negative
    // count or by 32 or more is undefined. A genre numbered 32 or higher would need a wider set
    // type.
    return value >= 0 && value < 32 && ((set >> value) & 1u) != 0;
}

// PopAcoustic and Cinematic are deliberately not matched here: they go through the later direction
// rules instead.
bool isAcousticFamily (Genre genre) noexcept
{
    return genre == Genre::acoustic || genre == Genre::acousticSolo || genre == Genre::orchestral
           || genre == Genre::chamber;
}
} // namespace

const char* getGenreName (Genre genre) noexcept
{
    const auto value = static_cast<std::int32_t> (genre);
    // The comparison is made on the signed value, since a negative one cast to size_t first would
    // become a huge index. The result points to a string literal, so it stays valid and the caller
    // must not free it.
    return value >= 0 && value < static_cast<std::int32_t> (genreNames.size()) ? genreNames[static_cast<size_t> (value)]
                                                                               : genreNames[0];
}

const char* getDirectionName (MasteringDirection direction) noexcept
{
    const auto value = static_cast<std::int32_t> (direction);
    return value >= 0 && value < static_cast<std::int32_t> (directionNames.size()) ? directionNames[static_cast<size_t> (value)]
                                                                                   : directionNames[0];
}

// Hands out the constant table itself, not a copy, so the reference stays valid for the whole run.
const std::array<GenreCentroid, 26>& getGenreCentroids() noexcept
{
    return genreCentroids;
}

// Sums weighted absolute differences, so features cannot cancel each other out. A mix lying
// exactly on the Pop centroid has distance 0 from it and about 1.69 from PopModern. The limits in
// classifyGenre are in this same scale, so changing a weight or a divisor here shifts what they
// accept.
float genreDistance (const MixFeatures& features, const GenreCentroid& centroid) noexcept
{
    // Each term is scaled by the spread the feature typically has between genres
    // and weighted by how much it tells genres apart; summed in this fixed order.
    auto d = 1.15f * std::abs (features.lowTiltDb - centroid.lowTiltDb) / 3.0f;
    d += 1.25f * std::abs (features.highTiltDb - centroid.highTiltDb) / 3.0f;
    d += 1.1f * std::abs (features.crestDb - centroid.crestDb) / 5.0f;
    // The factor 0.25 acts as a spread of 4 LU, giving 0.3 per LU: a mix 5 LU away from the
    // centroid adds 1.5.
    d += 1.2f * 0.25f * std::abs (features.integratedLoudness - centroid.integratedLoudness);
    d += 0.95f * std::abs (features.sideToMid - centroid.sideToMid) / 0.22f;
    d += 0.9f * std::abs (features.correlation - centroid.correlation) / 0.3f;

    // The bands carry small weights because there are four of them: being off by 0.24 in
    // side-to-mid and 6 dB in crest adds 0.32 per band, or 1.28 over all four.
    for (size_t band = 0; band < 4; ++band)
    {
        d += 0.18f * std::abs (features.crossoverSideToMid[band] - centroid.crossoverSideToMid[band]) / 0.24f;
        d += 0.14f * std::abs (features.crossoverCrestDb[band] - centroid.crossoverCrestDb[band]) / 6.0f;
    }

    return d;
}

// Finds the two smallest distances in one pass, then accepts the nearest genre only if it is both
// close and clearly ahead. With distances 1.0 and 1.2 the lead of 0.2 is below 0.28 and the answer
// is universal; with 1.0 and 1.4 the nearest wins.
Genre classifyGenre (const MixFeatures& features) noexcept
{
    // Both start far above any accepted distance. A NaN distance changes neither of them, so if
    // every distance is NaN, best stays here and the result is universal.
    auto best = 1.0e9f;
    auto second = 1.0e9f;
    auto bestGenre = Genre::universal;

    for (const auto& centroid : genreCentroids)
    {
        const auto d = genreDistance (features, centroid);

        if (d < best)
        {
            // The old best has to move down before it is overwritten; in the other order both
            // would hold the same distance and the margin would be 0.
            second = best;
            best = d;
            bestGenre = centroid.genre;
        }
        else
        {
            // A row at exactly the best distance lands here: the margin becomes 0.
            second = std::min (second, d);
        }
    }

    if (best > largestGenreDistance || second - best < smallestGenreMargin)
        return Genre::universal;

    return bestGenre;
}

// The first matching rule returns, so the order of the tests is part of the result. Universal is
// in neither genre set and can therefore never come out punchy.
MasteringDirection detectDirection (const MixFeatures& features, Genre genre) noexcept
{
    const auto hot = features.levelDb > -10.5f || features.truePeakDb > -0.8f;
    const auto lowCrest = features.crestDb < 6.5f;
    const auto veryDynamic = features.crestDb > 12.5f;
    const auto bright = features.highTiltDb > 2.8f;
    // Given these limits, only a High band side-to-mid above 0.7 can make a narrow mix count as
    // already wide as well.
    const auto narrow = features.sideToMid < 0.15f && features.correlation > 0.86f;
    const auto alreadyWide = features.sideToMid > 0.42f || features.crossoverSideToMid[3] > 0.7f
                             || features.correlation < 0.25f;

    // Must precede the general hot test, which would make a hot acoustic mix transparent instead
    // of balanced.
    if (isAcousticFamily (genre))
        return hot ? MasteringDirection::balanced : MasteringDirection::transparent;

    if (hot || lowCrest)
        return MasteringDirection::transparent;

    // Both outcomes return, so these genres never reach the warm and wide rules, however bright or
    // narrow the mix is.
    if (isInSet (genre, dynamicsDecidedGenres))
        return veryDynamic ? MasteringDirection::punchy : MasteringDirection::balanced;

    // ElectronicAmbient is not exempt, so a bright ambient mix becomes warm before its own wide
    // rule is reached.
    if (bright && genre != Genre::electronic && genre != Genre::electronicClub)
        return MasteringDirection::warm;

    if (narrow && ! alreadyWide)
        return MasteringDirection::wide;

    // Applies whatever the measured width, even when alreadyWide is true.
    if (genre == Genre::electronicAmbient)
        return MasteringDirection::wide;

    if (veryDynamic && isInSet (genre, punchWhenDynamicGenres))
        return MasteringDirection::punchy;

    return MasteringDirection::balanced;
}

MasteringContext resolveMasteringContext (const MixFeatures& features,
                                          const MasteringContext& requested,
                                          bool& detected) noexcept
{
    // Both fields must be neutral. Rock with balanced, or universal with warm, is returned
    // unchanged, without filling in the other half. The flag is written on every path, so the
    // caller need not initialise it.
    detected = requested.genre == Genre::universal && requested.direction == MasteringDirection::balanced;

    if (! detected)
        return requested;

    MasteringContext result;
    result.genre = classifyGenre (features);
    // Needs the genre found just before. When that is universal, the direction is still detected
    // and may be transparent, warm or wide.
    result.direction = detectDirection (features, result.genre);
    return result;
}

} // namespace vantor
