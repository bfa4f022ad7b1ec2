#pragma once

#include "assistant/analysis/MixFeatures.h"

#include <array>
#include <cstdint>

namespace vantor
{

/** The genre profiles the assistant knows; universal is the neutral choice
    when no profile fits. */
enum class Genre : std::int32_t
{
    universal = 0,
    pop = 1,
    popModern = 2,
    popAcoustic = 3,
    hipHop = 4,
    hipHopLoFi = 5,
    hipHopBoomBap = 6,
    trap = 7,
    trapDrill = 8,
    electronic = 9,
    electronicClub = 10,
    electronicAmbient = 11,
    rock = 12,
    rockIndie = 13,
    rockHard = 14,
    blackMetal = 15,
    blackMetalRaw = 16,
    blackMetalExtreme = 17,
    deathMetal = 18,
    techDeath = 19,
    melodeath = 20,
    brutalDeathMetal = 21,
    acoustic = 22,
    acousticSolo = 23,
    orchestral = 24,
    cinematic = 25,
    chamber = 26
};

/** How a suggestion treats the mix; balanced is neutral. Detection never
    yields aggressive: only a caller can ask for it. */
enum class MasteringDirection : std::int32_t
{
    balanced = 0,
    transparent = 1,
    warm = 2,
    punchy = 3,
    wide = 4,
    aggressive = 5
};

/** The aim of a suggestion. Genre 0 together with direction 0 asks for both
    to be detected from the mix. */
struct MasteringContext
{
    Genre genre = Genre::universal;
    MasteringDirection direction = MasteringDirection::balanced;
};

/** Where a genre's mixes typically sit, in the units of the MixFeatures
    fields of the same names; the four-element arrays are the crossover bands. */
struct GenreCentroid
{
    Genre genre = Genre::universal;
    float lowTiltDb = 0.0f;
    float highTiltDb = 0.0f;
    float crestDb = 0.0f;
    float integratedLoudness = 0.0f;
    float sideToMid = 0.0f;
    float correlation = 0.0f;
    std::array<float, 4> crossoverSideToMid { {} };
    std::array<float, 4> crossoverCrestDb { {} };
};

/** The genre's name as the log prints it; values outside the table give "Universal". */
const char* getGenreName (Genre genre) noexcept;

/** The direction's name as the log prints it; values outside the table give "Balanced". */
const char* getDirectionName (MasteringDirection direction) noexcept;

/** The 26 centroids, genres 1 to 26 in order. */
const std::array<GenreCentroid, 26>& getGenreCentroids() noexcept;

/** Weighted distance of a mix from a centroid (dimensionless; the centroid's genre takes no part). */
float genreDistance (const MixFeatures& features, const GenreCentroid& centroid) noexcept;

/** The genre of the nearest centroid, or universal when none is near enough
    or the runner-up is nearly as near. */
Genre classifyGenre (const MixFeatures& features) noexcept;

/** The direction for a mix of an already classified genre: the first of the
    direction rules that applies. Never aggressive. */
MasteringDirection detectDirection (const MixFeatures& features, Genre genre) noexcept;

/** The requested context, or, when it asks for detection (genre 0 and
    direction 0), the detected genre and direction; detected tells which. The
    features must be valid. */
MasteringContext resolveMasteringContext (const MixFeatures& features,
                                          const MasteringContext& requested,
                                          bool& detected) noexcept;

} // namespace vantor
