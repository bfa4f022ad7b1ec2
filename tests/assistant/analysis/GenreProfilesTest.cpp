/*
 * Pins the genre and direction tables to literal numbers, so an accidental edit to a row fails by
 * field index. The fieldsOf overloads flatten a profile or style struct into an array and
 * expectRow compares it with the expected row, which ties the order of the literals to the order
 * in fieldsOf. Single tests cover lookups outside the tables and selected rows. The parameterised
 * suite then checks a row per genre and the loudness target that AnalysisEngine derives from it
 * for six directions.
 */
#include "assistant/analysis/GenreProfiles.h"
#include "assistant/analysis/AnalysisEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

namespace
{
using vantor::Genre;
using vantor::MasteringDirection;

// The order here is the contract for the ten-number rows below. Swapping two entries would make
// correct profiles fail, and a field added to the profile stays unchecked until it is added here
// and in the rows.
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

// The same idea for a direction's six style values; loudnessOffsetDb is the second number in a
// style row.
std::array<float, 6> fieldsOf (const vantor::DirectionStyle& s)
{
    return { { s.eqScale, s.loudnessOffsetDb, s.widthOffset, s.glueOffset, s.airOffset, s.warmth } };
}

// The size is deduced from both arguments, so a ten-field row cannot be compared with a six-field
// one: that does not compile. EXPECT_FLOAT_EQ allows a few units in the last place, not a visible
// difference.
template <size_t n>
void expectRow (const std::array<float, n>& actual, const std::array<float, n>& expected)
{
    for (size_t i = 0; i < n; ++i)
        EXPECT_FLOAT_EQ (actual[i], expected[i]) << "field " << i;
}

TEST (GenreProfiles, UniversalRowAlsoServesValuesOutsideTheTable)
{
    const std::array<float, 10> universal { { -9.8f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.1f, 1.1f, 0.0f, -0.75f } };

    // The suite below lists 27 genres, which count from 0 to 26, so 27 probes just past the end
    // and -1 just before the start. The lookup must fall back to the universal row for both
    // instead of indexing with them.
    for (const auto value : { 0, -1, 27, 1000 })
    {
        // expectRow fails on the same line for each value, so the trace is what tells the reader
        // which lookup went wrong.
        SCOPED_TRACE (value);
        expectRow (fieldsOf (vantor::getGenreProfile (static_cast<Genre> (value))), universal);
    }
}

TEST (GenreProfiles, SomeProfileRowsReadAsWritten)
{
    // Read against fieldsOf: -9.0 is targetLufs, the two 1.05 values are the low and high
    // resonance tolerances, and the final -0.65 is ceilingDb.
    expectRow (fieldsOf (vantor::getGenreProfile (Genre::pop)),
               { { -9.0f, 0.1f, 0.18f, 0.24f, 0.12f, 0.12f, 1.05f, 1.05f, 0.0f, -0.65f } });
    expectRow (fieldsOf (vantor::getGenreProfile (Genre::hipHopLoFi)),
               { { -10.0f, 0.22f, -0.05f, -0.15f, -0.1f, 0.14f, 1.1f, 1.25f, 0.12f, -0.9f } });
    expectRow (fieldsOf (vantor::getGenreProfile (Genre::blackMetal)),
               { { -10.1f, 0.06f, 0.1f, 0.0f, -0.08f, 0.14f, 0.95f, 1.28f, 0.26f, -0.9f } });
    expectRow (fieldsOf (vantor::getGenreProfile (Genre::blackMetalRaw)),
               { { -12.0f, 0.02f, 0.04f, 0.06f, -0.12f, 0.06f, 0.85f, 1.45f, 0.38f, -1.1f } });
    // A row with a strongly negative glueEmphasis (-0.5) and the lowest target in the table, so a
    // lookup that cut negative values to zero would fail here.
    expectRow (fieldsOf (vantor::getGenreProfile (Genre::chamber)),
               { { -18.5f, 0.0f, 0.04f, 0.1f, 0.0f, -0.5f, 1.3f, 0.9f, 0.8f, -1.5f } });
}

TEST (GenreProfiles, StyleRowsReadAsWrittenAndBalancedIsNeutral)
{
    const std::array<float, 6> balanced { { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } };

    // Directions run from 0 to 5, so 6 is the first value past the end. It, -1 and 99 must give
    // the same neutral style as 0: scale 1 and no offsets.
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
    // Adds the two table values directly, without the engine's cap: -7.6 + 0.55 = -7.05 and -7.6 -
    // 1.0 = -8.6. Both are louder than the -9.5 LUFS that getLoudnessTargetLufs would return for
    // them.
    const auto club = vantor::getGenreProfile (Genre::electronicClub).targetLufs;
    EXPECT_NEAR (club + vantor::getDirectionStyle (MasteringDirection::aggressive).loudnessOffsetDb, -7.05f, 1.0e-5f);
    EXPECT_NEAR (club + vantor::getDirectionStyle (MasteringDirection::transparent).loudnessOffsetDb, -8.6f, 1.0e-5f);
}

//==============================================================================
// Every genre's row as the product defines it, field by field (in the order of
// fieldsOf), with the loudness target the assistant then aims at.
struct ProfileRow
{
    Genre genre;
    // The ten values in fieldsOf order; the first one, the target loudness, is also used to work
    // out the expected aim.
    std::array<float, 10> fields;
};

// Empty because the tests need no shared state; it exists to carry the ProfileRow parameter.
class GenreProfileRows : public ::testing::TestWithParam<ProfileRow>
{
};

TEST_P (GenreProfileRows, ReadAsWrittenAndSetTheLoudnessTarget)
{
    const auto& row = GetParam();
    // Checked first because the loudness loop below starts from row.fields[0]. If the table and
    // the row disagree, this failure explains those that follow.
    expectRow (fieldsOf (vantor::getGenreProfile (row.genre)), row.fields);

    // The loudness offsets of Balanced, Transparent, Warm, Punchy, Wide and
    // Aggressive. The aim is the genre's target plus the offset, never louder
    // than -9.5 LUFS; where it lies below that cap it reads the genre's target.
    constexpr std::array<float, 6> loudnessOffsetDb { { 0.0f, -1.0f, -0.35f, 0.25f, 0.0f, 0.55f } };

    // The index is cast straight to MasteringDirection, so the offsets above must stay in the
    // enum's numeric order.
    for (size_t direction = 0; direction < loudnessOffsetDb.size(); ++direction)
    {
        // LUFS values are negative and louder means closer to zero, so the cap is a std::min. Pop
        // with Balanced wants -9.0 and gets -9.5; pop with Transparent wants -10.0 and keeps it.
        // Universal crosses the cap with Aggressive alone: -9.8 + 0.55 = -9.25, which becomes
        // -9.5.
        const auto wanted = row.fields[0] + loudnessOffsetDb[direction];
        EXPECT_FLOAT_EQ (vantor::AnalysisEngine::getLoudnessTargetLufs (row.genre, static_cast<MasteringDirection> (direction)),
                         std::min (wanted, -9.5f))
            << "direction " << direction;
    }
}

// One test instance is made per row, so a new genre is not covered until it gets a row here. The
// lambda names the instances after getGenreName, and GoogleTest accepts just letters, digits and
// underscores in such names and requires them to be unique. A genre name with a space, or one used
// twice, would therefore break this suite.
INSTANTIATE_TEST_SUITE_P (GenreProfiles,
                          GenreProfileRows,
                          ::testing::Values (
                              ProfileRow { Genre::universal, { { -9.8f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.1f, 1.1f, 0.0f, -0.75f } } },
                              ProfileRow { Genre::pop, { { -9.0f, 0.1f, 0.18f, 0.24f, 0.12f, 0.12f, 1.05f, 1.05f, 0.0f, -0.65f } } },
                              ProfileRow { Genre::popModern, { { -8.0f, 0.14f, 0.22f, 0.28f, 0.15f, 0.16f, 0.95f, 1.0f, 0.02f, -0.55f } } },
                              ProfileRow { Genre::popAcoustic, { { -10.5f, 0.05f, 0.12f, 0.18f, 0.08f, 0.04f, 1.15f, 1.08f, 0.1f, -0.85f } } },
                              ProfileRow { Genre::hipHop, { { -8.8f, 0.36f, 0.05f, -0.06f, -0.08f, 0.18f, 1.0f, 1.15f, 0.08f, -0.8f } } },
                              ProfileRow { Genre::hipHopLoFi, { { -10.0f, 0.22f, -0.05f, -0.15f, -0.1f, 0.14f, 1.1f, 1.25f, 0.12f, -0.9f } } },
                              ProfileRow { Genre::hipHopBoomBap, { { -8.5f, 0.42f, 0.08f, -0.04f, -0.05f, 0.22f, 0.95f, 1.1f, 0.15f, -0.75f } } },
                              ProfileRow { Genre::trap, { { -8.2f, 0.46f, 0.1f, 0.08f, 0.0f, 0.24f, 1.0f, 1.12f, 0.05f, -0.75f } } },
                              ProfileRow { Genre::trapDrill, { { -7.8f, 0.55f, 0.15f, 0.12f, 0.02f, 0.28f, 0.92f, 1.08f, 0.02f, -0.6f } } },
                              ProfileRow { Genre::electronic, { { -8.4f, 0.14f, 0.12f, 0.3f, 0.22f, 0.18f, 1.08f, 1.14f, -0.05f, -0.65f } } },
                              ProfileRow { Genre::electronicClub, { { -7.6f, 0.22f, 0.16f, 0.35f, 0.28f, 0.24f, 1.02f, 1.08f, -0.08f, -0.5f } } },
                              ProfileRow { Genre::electronicAmbient, { { -11.0f, 0.1f, 0.08f, 0.22f, 0.35f, 0.05f, 1.15f, 1.12f, 0.05f, -0.85f } } },
                              ProfileRow { Genre::rock, { { -9.6f, 0.12f, 0.24f, 0.04f, -0.04f, 0.24f, 0.98f, 1.05f, 0.14f, -0.8f } } },
                              ProfileRow { Genre::rockIndie, { { -10.2f, 0.08f, 0.2f, 0.06f, -0.02f, 0.15f, 1.05f, 1.1f, 0.18f, -0.85f } } },
                              ProfileRow { Genre::rockHard, { { -8.8f, 0.18f, 0.28f, 0.02f, -0.06f, 0.3f, 0.92f, 1.0f, 0.12f, -0.75f } } },
                              ProfileRow { Genre::blackMetal, { { -10.1f, 0.06f, 0.1f, 0.0f, -0.08f, 0.14f, 0.95f, 1.28f, 0.26f, -0.9f } } },
                              ProfileRow { Genre::blackMetalRaw, { { -12.0f, 0.02f, 0.04f, 0.06f, -0.12f, 0.06f, 0.85f, 1.45f, 0.38f, -1.1f } } },
                              ProfileRow { Genre::blackMetalExtreme, { { -8.5f, 0.14f, 0.16f, -0.08f, -0.14f, 0.28f, 0.82f, 1.32f, 0.14f, -0.75f } } },
                              ProfileRow { Genre::deathMetal, { { -8.9f, 0.18f, 0.2f, -0.04f, -0.1f, 0.3f, 0.92f, 1.16f, 0.18f, -0.82f } } },
                              ProfileRow { Genre::techDeath, { { -8.4f, 0.15f, 0.24f, -0.02f, -0.08f, 0.32f, 0.95f, 1.1f, 0.2f, -0.7f } } },
                              ProfileRow { Genre::melodeath, { { -9.2f, 0.14f, 0.26f, 0.08f, -0.04f, 0.25f, 1.02f, 1.12f, 0.15f, -0.78f } } },
                              ProfileRow { Genre::brutalDeathMetal, { { -8.4f, 0.25f, 0.18f, -0.1f, -0.16f, 0.38f, 0.88f, 1.22f, 0.1f, -0.85f } } },
                              ProfileRow { Genre::acoustic, { { -13.2f, 0.0f, 0.1f, 0.14f, 0.04f, -0.25f, 1.2f, 0.95f, 0.4f, -1.0f } } },
                              ProfileRow { Genre::acousticSolo, { { -14.5f, 0.0f, 0.12f, 0.16f, 0.08f, -0.35f, 1.25f, 0.9f, 0.5f, -1.25f } } },
                              ProfileRow { Genre::orchestral, { { -17.0f, 0.0f, 0.06f, 0.1f, 0.02f, -0.4f, 1.25f, 1.0f, 0.65f, -1.3f } } },
                              ProfileRow { Genre::cinematic, { { -15.0f, 0.15f, 0.08f, 0.12f, 0.1f, -0.15f, 1.1f, 1.05f, 0.3f, -0.85f } } },
                              ProfileRow { Genre::chamber, { { -18.5f, 0.0f, 0.04f, 0.1f, 0.0f, -0.5f, 1.3f, 0.9f, 0.8f, -1.5f } } }),
                          [] (const auto& testInfo) { return std::string (vantor::getGenreName (testInfo.param.genre)); });
} // namespace
