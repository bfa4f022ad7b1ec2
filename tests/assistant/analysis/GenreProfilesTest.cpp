/*
 * Pins the constants of the genre profile and direction style tables, and the rows that stand in
 * for values outside them. Each record is flattened into an array of floats and compared with a
 * written row, so a failure names the field by its index. Profiles and styles are looked up
 * separately, and the last test adds a style's loudness offset to a profile's target.
 */
#include "assistant/analysis/GenreProfiles.h"

#include <gtest/gtest.h>

#include <array>

namespace
{
using vantor::Genre;
using vantor::MasteringDirection;

// The order here is the order of the numbers in the expected rows below, so a field added or moved
// must be changed in both places.
std::array<float, 10> fieldsOf (const vantor::GenreProfile& p)
{
    return { { p.targetLufs,
               p.lowEmphasis,
               p.presenceEmphasis,
               p.airEmphasis,
               p.widthEmphasis,
               p.glueEmphasis,
               p.resonanceToleranceLowDb,
               p.resonanceToleranceHighDb,
               p.crestOffsetDb,
               p.ceilingDb } };
}

std::array<float, 6> fieldsOf (const vantor::DirectionStyle& s)
{
    return { { s.eqScale, s.loudnessOffsetDb, s.widthOffset, s.glueOffset, s.airOffset, s.warmth } };
}

// The length n is deduced from the first argument, as a braced list offers no type to deduce from.
// A list with too many values does not compile, but one that is too short is filled up with zeros
// and compared like that.
template <size_t n>
void expectRow (const std::array<float, n>& actual, const std::array<float, n>& expected)
{
    for (size_t i = 0; i < n; ++i)
        EXPECT_FLOAT_EQ (actual[i], expected[i]) << "field " << i;
}

TEST (GenreProfiles, UniversalRowAlsoServesValuesOutsideTheTable)
{
    const std::array<float, 10> universal { { -9.8f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.1f, 1.1f, 0.0f, -0.75f } };

    // 0 is the universal entry itself; the others lie just before, just past and far past the
    // table.
    for (const auto value : { 0, -1, 27, 1000 })
    {
        SCOPED_TRACE (value);
        expectRow (fieldsOf (vantor::getGenreProfile (static_cast<Genre> (value))), universal);
    }
}

TEST (GenreProfiles, SomeProfileRowsReadAsWritten)
{
    expectRow (fieldsOf (vantor::getGenreProfile (Genre::pop)),
               { { -9.0f, 0.1f, 0.18f, 0.24f, 0.12f, 0.12f, 1.05f, 1.05f, 0.0f, -0.65f } });
    expectRow (fieldsOf (vantor::getGenreProfile (Genre::hipHopLoFi)),
               { { -10.0f, 0.22f, -0.05f, -0.15f, -0.1f, 0.14f, 1.1f, 1.25f, 0.12f, -0.9f } });
    expectRow (fieldsOf (vantor::getGenreProfile (Genre::blackMetal)),
               { { -10.1f, 0.06f, 0.1f, 0.0f, -0.08f, 0.14f, 0.95f, 1.28f, 0.26f, -0.9f } });
    expectRow (fieldsOf (vantor::getGenreProfile (Genre::blackMetalRaw)),
               { { -12.0f, 0.02f, 0.04f, 0.06f, -0.12f, 0.06f, 0.85f, 1.45f, 0.38f, -1.1f } });
    expectRow (fieldsOf (vantor::getGenreProfile (Genre::chamber)),
               { { -18.5f, 0.0f, 0.04f, 0.1f, 0.0f, -0.5f, 1.3f, 0.9f, 0.8f, -1.5f } });
}

TEST (GenreProfiles, StyleRowsReadAsWrittenAndBalancedIsNeutral)
{
    // Neutral means a scale of 1 and offsets of 0.
    const std::array<float, 6> balanced { { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } };

    for (const auto value : { 0, -1, 6, 99 })
    {
        SCOPED_TRACE (value);
        expectRow (fieldsOf (vantor::getDirectionStyle (static_cast<MasteringDirection> (value))), balanced);
    }

    expectRow (fieldsOf (vantor::getDirectionStyle (MasteringDirection::transparent)),
               { { 0.82f, -1.0f, -0.05f, -0.18f, -0.05f, 0.0f } });
    expectRow (fieldsOf (vantor::getDirectionStyle (MasteringDirection::warm)),
               { { 0.96f, -0.35f, -0.05f, 0.0f, -0.15f, 0.18f } });
    expectRow (fieldsOf (vantor::getDirectionStyle (MasteringDirection::wide)),
               { { 1.04f, 0.0f, 0.18f, -0.05f, 0.1f, -0.05f } });
    // Detection never picks it, but a caller may ask for it.
    expectRow (fieldsOf (vantor::getDirectionStyle (MasteringDirection::aggressive)),
               { { 1.16f, 0.55f, 0.05f, 0.15f, 0.14f, -0.02f } });
}

TEST (GenreProfiles, CombinedLoudnessTargets)
{
    // The club target is -7.6: adding 0.55 gives -7.05 and adding -1.0 gives -8.6.
    const auto club = vantor::getGenreProfile (Genre::electronicClub).targetLufs;
    EXPECT_NEAR (club + vantor::getDirectionStyle (MasteringDirection::aggressive).loudnessOffsetDb, -7.05f, 1.0e-5f);
    EXPECT_NEAR (club + vantor::getDirectionStyle (MasteringDirection::transparent).loudnessOffsetDb, -8.6f, 1.0e-5f);
}
} // namespace
