/*
 * Looks up the fixed tuning values that belong to a genre or a mastering direction. Both lookups
 * go through one bounds-checked helper that uses the enum's numeric value as the row index, so the
 * row order must match the enums. An index outside a table falls back to its first row, which is
 * the neutral one. The tables are constant and the callers receive copies, so changing a returned
 * value affects nobody else.
 */
#include "assistant/analysis/GenreProfiles.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantor
{

namespace
{
// Each row: targetLufs, lowEmphasis, presenceEmphasis, airEmphasis, widthEmphasis, glueEmphasis,
// resonanceToleranceLowDb, resonanceToleranceHighDb, crestOffsetDb, ceilingDb; indexed by genre.
constexpr std::array<GenreProfile, 27> genreProfiles { {
    // 0 Universal
    { -9.8f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.1f, 1.1f, 0.0f, -0.75f },
    // 1 Pop
    { -9.0f, 0.1f, 0.18f, 0.24f, 0.12f, 0.12f, 1.05f, 1.05f, 0.0f, -0.65f },
    // 2 PopModern
    { -8.0f, 0.14f, 0.22f, 0.28f, 0.15f, 0.16f, 0.95f, 1.0f, 0.02f, -0.55f },
    // 3 PopAcoustic
    { -10.5f, 0.05f, 0.12f, 0.18f, 0.08f, 0.04f, 1.15f, 1.08f, 0.1f, -0.85f },
    // 4 HipHop
    { -8.8f, 0.36f, 0.05f, -0.06f, -0.08f, 0.18f, 1.0f, 1.15f, 0.08f, -0.8f },
    // 5 HipHopLoFi
    { -10.0f, 0.22f, -0.05f, -0.15f, -0.1f, 0.14f, 1.1f, 1.25f, 0.12f, -0.9f },
    // 6 HipHopBoomBap
    { -8.5f, 0.42f, 0.08f, -0.04f, -0.05f, 0.22f, 0.95f, 1.1f, 0.15f, -0.75f },
    // 7 Trap
    { -8.2f, 0.46f, 0.1f, 0.08f, 0.0f, 0.24f, 1.0f, 1.12f, 0.05f, -0.75f },
    // 8 TrapDrill
    { -7.8f, 0.55f, 0.15f, 0.12f, 0.02f, 0.28f, 0.92f, 1.08f, 0.02f, -0.6f },
    // 9 Electronic
    { -8.4f, 0.14f, 0.12f, 0.3f, 0.22f, 0.18f, 1.08f, 1.14f, -0.05f, -0.65f },
    // 10 ElectronicClub
    { -7.6f, 0.22f, 0.16f, 0.35f, 0.28f, 0.24f, 1.02f, 1.08f, -0.08f, -0.5f },
    // 11 ElectronicAmbient
    { -11.0f, 0.1f, 0.08f, 0.22f, 0.35f, 0.05f, 1.15f, 1.12f, 0.05f, -0.85f },
    // 12 Rock
    { -9.6f, 0.12f, 0.24f, 0.04f, -0.04f, 0.24f, 0.98f, 1.05f, 0.14f, -0.8f },
    // 13 RockIndie
    { -10.2f, 0.08f, 0.2f, 0.06f, -0.02f, 0.15f, 1.05f, 1.1f, 0.18f, -0.85f },
    // 14 RockHard
    { -8.8f, 0.18f, 0.28f, 0.02f, -0.06f, 0.3f, 0.92f, 1.0f, 0.12f, -0.75f },
    // 15 BlackMetal
    { -10.1f, 0.06f, 0.1f, 0.0f, -0.08f, 0.14f, 0.95f, 1.28f, 0.26f, -0.9f },
    // 16 BlackMetalRaw
    { -12.0f, 0.02f, 0.04f, 0.06f, -0.12f, 0.06f, 0.85f, 1.45f, 0.38f, -1.1f },
    // 17 BlackMetalExtreme
    { -8.5f, 0.14f, 0.16f, -0.08f, -0.14f, 0.28f, 0.82f, 1.32f, 0.14f, -0.75f },
    // 18 DeathMetal
    { -8.9f, 0.18f, 0.2f, -0.04f, -0.1f, 0.3f, 0.92f, 1.16f, 0.18f, -0.82f },
    // 19 TechDeath
    { -8.4f, 0.15f, 0.24f, -0.02f, -0.08f, 0.32f, 0.95f, 1.1f, 0.2f, -0.7f },
    // 20 Melodeath
    { -9.2f, 0.14f, 0.26f, 0.08f, -0.04f, 0.25f, 1.02f, 1.12f, 0.15f, -0.78f },
    // 21 BrutalDeathMetal
    { -8.4f, 0.25f, 0.18f, -0.1f, -0.16f, 0.38f, 0.88f, 1.22f, 0.1f, -0.85f },
    // 22 Acoustic
    { -13.2f, 0.0f, 0.1f, 0.14f, 0.04f, -0.25f, 1.2f, 0.95f, 0.4f, -1.0f },
    // 23 AcousticSolo
    { -14.5f, 0.0f, 0.12f, 0.16f, 0.08f, -0.35f, 1.25f, 0.9f, 0.5f, -1.25f },
    // 24 Orchestral
    { -17.0f, 0.0f, 0.06f, 0.1f, 0.02f, -0.4f, 1.25f, 1.0f, 0.65f, -1.3f },
    // 25 Cinematic
    { -15.0f, 0.15f, 0.08f, 0.12f, 0.1f, -0.15f, 1.1f, 1.05f, 0.3f, -0.85f },
    // 26 Chamber
    { -18.5f, 0.0f, 0.04f, 0.1f, 0.0f, -0.5f, 1.3f, 0.9f, 0.8f, -1.5f },
} };

// Each row: eqScale, loudnessOffsetDb, widthOffset, glueOffset, airOffset, warmth; indexed by direction.
constexpr std::array<DirectionStyle, 6> directionStyles { {
    // 0 Balanced
    { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    // 1 Transparent
    { 0.82f, -1.0f, -0.05f, -0.18f, -0.05f, 0.0f },
    // 2 Warm
    { 0.96f, -0.35f, -0.05f, 0.0f, -0.15f, 0.18f },
    // 3 Punchy
    { 1.08f, 0.25f, -0.02f, 0.1f, 0.04f, 0.0f },
    // 4 Wide
    { 1.04f, 0.0f, 0.18f, -0.05f, 0.1f, -0.05f },
    // 5 Aggressive
    { 1.16f, 0.55f, 0.05f, 0.15f, 0.14f, -0.02f },
} };

// Works for both tables: the row type and the size are deduced from the array, and Index can be
// any type that converts to a 32-bit integer by static_cast. The returned reference points into
// the table passed in, so that table must outlive it.
template <typename Row, std::size_t size, typename Index>
const Row& rowOrFirst (const std::array<Row, size>& table, Index index) noexcept
{
    const auto value = static_cast<std::int32_t> (index);
    // Testing for greater than 0 is enough, because 0 and negative values both end at table[0].
    // With 27 profiles, genre 26 gives the last row and 27 gives row 0. The bound is the declared
    // array size, not the number of rows written out: a row left off the end would still be found
    // and would hold the struct's member defaults, such as a target of 0 LUFS.
    return value > 0 && value < static_cast<std::int32_t> (size) ? table[static_cast<std::size_t> (value)] : table[0];
}
} // namespace

// Returns the row as it stands; a direction's offsets are not added here, so the caller has to
// combine the two.
GenreProfile getGenreProfile (Genre genre) noexcept
{
    return rowOrFirst (genreProfiles, genre);
}

// Balanced has scale 1 and zero offsets, so an unknown direction leaves the genre's own values
// unshifted.
DirectionStyle getDirectionStyle (MasteringDirection direction) noexcept
{
    return rowOrFirst (directionStyles, direction);
}

} // namespace vantor
