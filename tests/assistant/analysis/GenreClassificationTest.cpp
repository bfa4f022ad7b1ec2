/*
 * Checks how a mix's measured features are matched to a genre and then turned into a mastering
 * direction. Most classification tests copy a centroid row into a feature record and push chosen
 * values away from it, so the expected distance can be worked out by hand. They probe two ways of
 * ending at universal: a nearest distance above 5.6, and too small a lead over the runner-up. The
 * direction rules are checked apart from classification, with the genre passed in, and
 * resolveMasteringContext is then tested with both steps joined.
 */
#include "assistant/analysis/GenreClassification.h"
#include "assistant/analysis/FeatureRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using vantor::Genre;
using vantor::MasteringDirection;

// Searches by the genre field rather than by index, so tests that use it do not depend on the row
// order. The reference points into the table itself. A genre without a row throws, which ends the
// test at once instead of letting it compare against an unrelated row.
const vantor::GenreCentroid& centroidOf (Genre genre)
{
    for (const auto& c : vantor::getGenreCentroids())
        if (c.genre == genre)
            return c;

    throw std::logic_error ("no centroid");
}

// Distance to the closest centroid that is not the given genre's. Subtracting the genre's own
// distance from the result gives its lead over the runner-up, which is what the near-tie rule
// depends on.
float nearestOtherDistance (const vantor::MixFeatures& f, Genre genre)
{
    // A start value far above the distances used here, so the first other row replaces it.
    auto nearest = 1.0e9f;

    for (const auto& c : vantor::getGenreCentroids())
        if (c.genre != genre)
            nearest = std::min (nearest, vantor::genreDistance (f, c));

    return nearest;
}

TEST (GenreClassification, CentroidTableHoldsGenresOneToTwentySixInOrder)
{
    const auto& table = vantor::getGenreCentroids();

    // Row 0 must hold genre value 1, row 1 value 2 and so on, so a row inserted or moved without
    // renumbering the enum fails here.
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ (static_cast<int> (table[i].genre), static_cast<int> (i) + 1);
}

TEST (GenreClassification, SomeCentroidRowsReadAsWritten)
{
    const auto& trapDrill = centroidOf (Genre::trapDrill);
    EXPECT_FLOAT_EQ (trapDrill.lowTiltDb, 4.2f);
    EXPECT_FLOAT_EQ (trapDrill.integratedLoudness, -8.0f);
    EXPECT_FLOAT_EQ (trapDrill.crossoverCrestDb[3], 5.6f);

    const auto& chamber = centroidOf (Genre::chamber);
    EXPECT_FLOAT_EQ (chamber.crestDb, 18.0f);
    EXPECT_FLOAT_EQ (chamber.correlation, 0.97f);
    EXPECT_FLOAT_EQ (chamber.crossoverSideToMid[1], 0.03f);
    EXPECT_FLOAT_EQ (chamber.crossoverCrestDb[0], 15.0f);
}

TEST (GenreClassification, EveryCentroidClassifiesAsItsOwnGenre)
{
    for (const auto& c : vantor::getGenreCentroids())
    {
        const auto f = testrecords::featuresAt (c);
        SCOPED_TRACE (vantor::getGenreName (c.genre));
        // Exact equality is meant: the features are the row's own values, so the differences are
        // zero and no rounding enters.
        EXPECT_EQ (vantor::genreDistance (f, c), 0.0f);
        // The own distance is 0 here, so the nearest other distance is the whole lead. Two rows
        // edited to lie closer together than 0.28 are caught by this line, before classification
        // of either becomes doubtful.
        EXPECT_GE (nearestOtherDistance (f, c.genre), 0.28f);
        EXPECT_EQ (vantor::classifyGenre (f), c.genre);
    }
}

// One feature moved away from a centroid by one "unit" of its scale: the
// distance is that feature's weight alone.
struct DistanceCase
{
    const char* name;
    // A plain function pointer, so the lambdas in the case list must not capture anything.
    void (*move) (vantor::MixFeatures&);
    float expected;
};

class GenreDistanceTerm : public ::testing::TestWithParam<DistanceCase>
{
};

TEST_P (GenreDistanceTerm, EachFeatureCountsWithItsWeight)
{
    const auto& c = centroidOf (Genre::rock);
    auto f = testrecords::featuresAt (c);
    GetParam().move (f);
    // The tolerance is for float rounding: adding 3.0 to a table value and then taking the
    // difference need not give back exactly 3.0.
    EXPECT_NEAR (vantor::genreDistance (f, c), GetParam().expected, 1.0e-5f);
}

// Dividing a weight by its step gives the slope that later helpers rely on: loudness costs 0.6 for
// 2 dB, so 0.3 per dB, and a band's side-to-mid 0.18 for 0.24, so 0.75 per unit. Some cases move
// down and others up, since the size of a difference counts and not its sign. The two cases
// expecting 0 fail if level or flux ever enters the distance. Case names become part of test
// names, so they must be unique and use letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P (
    GenreClassification,
    GenreDistanceTerm,
    ::testing::Values (DistanceCase { "lowTilt", [] (vantor::MixFeatures& f) { f.lowTiltDb += 3.0f; }, 1.15f },
                       DistanceCase { "highTilt", [] (vantor::MixFeatures& f) { f.highTiltDb -= 3.0f; }, 1.25f },
                       DistanceCase { "crest", [] (vantor::MixFeatures& f) { f.crestDb += 5.0f; }, 1.1f },
                       DistanceCase { "loudness", [] (vantor::MixFeatures& f) { f.integratedLoudness -= 2.0f; }, 0.6f },
                       DistanceCase { "levelIsNotCompared", [] (vantor::MixFeatures& f) { f.levelDb -= 20.0f; }, 0.0f },
                       DistanceCase { "sideToMid", [] (vantor::MixFeatures& f) { f.sideToMid += 0.22f; }, 0.95f },
                       DistanceCase { "correlation", [] (vantor::MixFeatures& f) { f.correlation -= 0.3f; }, 0.9f },
                       DistanceCase { "bandSideToMid", [] (vantor::MixFeatures& f) { f.crossoverSideToMid[2] += 0.24f; }, 0.18f },
                       DistanceCase { "bandCrest", [] (vantor::MixFeatures& f) { f.crossoverCrestDb[1] -= 6.0f; }, 0.14f },
                       DistanceCase { "bandFluxIsNotCompared", [] (vantor::MixFeatures& f) { f.crossoverFluxDb[1] += 3.0f; }, 0.0f }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// Chamber features moved quieter until the distance to Chamber is about 0.01
// short of `target`, then the Low band's side-to-mid (0.75 per unit, fine
// enough to reach every float near 5.6) bisected onto exactly `target`.
// Every other centroid is then much farther away.
vantor::MixFeatures chamberAtDistance (float target)
{
    const auto& chamber = centroidOf (Genre::chamber);
    auto f = testrecords::featuresAt (chamber);
    // For a target of 5.6 this is 5.59 / 0.3, about 18.63 dB below Chamber's loudness, which puts
    // the distance near 5.59.
    f.integratedLoudness = chamber.integratedLoudness - (target - 0.01f) / 0.3f;

    auto lo = 0.0;
    // A step of 0.05 adds 0.05 x 0.75 = 0.0375 to the distance, more than the 0.01 still needed,
    // so the target lies between lo and hi from the start.
    auto hi = 0.05;

    // Steps that fall short of the target move lo up and steps that reach it move hi down, so hi
    // stays on the reaching side. A hundred halvings are more than a double can resolve, which
    // leaves the two as close as they can get.
    for (int i = 0; i < 100; ++i)
    {
        const auto mid = 0.5 * (lo + hi);
        f.crossoverSideToMid[0] = chamber.crossoverSideToMid[0] + static_cast<float> (mid);
        (vantor::genreDistance (f, chamber) < target ? lo : hi) = mid;
    }

    // The loop may end on a step that falls short, so the band is set once more from hi, the
    // smallest step found to reach the target.
    f.crossoverSideToMid[0] = chamber.crossoverSideToMid[0] + static_cast<float> (hi);
    return f;
}

TEST (GenreClassification, DistanceCutOffKeepsExactlyFivePointSix)
{
    const auto& chamber = centroidOf (Genre::chamber);

    const auto atLimit = chamberAtDistance (5.6f);
    // The bisection promises only to reach the target, so the exact hit is asserted before the
    // test relies on it.
    ASSERT_EQ (vantor::genreDistance (atLimit, chamber), 5.6f);
    // Keeps the near-tie rule out of play: with a lead of at least 0.28, the results below depend
    // on the cut-off alone.
    ASSERT_GE (nearestOtherDistance (atLimit, Genre::chamber) - 5.6f, 0.28f);
    EXPECT_EQ (vantor::classifyGenre (atLimit), Genre::chamber);

    // The next float above 5.6 is about 4.8e-7 higher. Chamber at 5.6 and universal here together
    // show that the limit itself still belongs to the genre.
    const auto justBeyond = chamberAtDistance (std::nextafter (5.6f, 10.0f));
    ASSERT_GT (vantor::genreDistance (justBeyond, chamber), 5.6f);
    EXPECT_EQ (vantor::classifyGenre (justBeyond), Genre::universal);

    EXPECT_EQ (vantor::classifyGenre (chamberAtDistance (5.61f)), Genre::universal);
}

TEST (GenreClassification, SilentLoudnessIsFarFromEveryCentroid)
{
    auto f = testrecords::featuresAt (centroidOf (Genre::pop));
    // At 0.3 per dB, a loudness gap of about 18.7 dB uses up the whole 5.6, so -100 is out of
    // reach of any centroid louder than about -81.
    f.integratedLoudness = -100.0f;
    EXPECT_EQ (vantor::classifyGenre (f), Genre::universal);
}

// Between Rock (-11.4 LUFS) and RockIndie (-12.5 LUFS), taking every other
// compared feature half-way, then moving the loudness toward Rock by `shift`:
// Rock's distance falls and RockIndie's rises by 0.3 per dB, so the margin is
// 0.6 x shift.
vantor::MixFeatures betweenRockAndIndie (float shiftTowardRockDb)
{
    const auto& a = centroidOf (Genre::rock);
    const auto& b = centroidOf (Genre::rockIndie);
    const auto mid = [] (float x, float y) { return 0.5f * (x + y); };

    // Starting from Rock's record fills the fields that the distance ignores; the compared ones
    // are overwritten below.
    auto f = testrecords::featuresAt (a);
    f.lowTiltDb = mid (a.lowTiltDb, b.lowTiltDb);
    f.highTiltDb = mid (a.highTiltDb, b.highTiltDb);
    f.crestDb = mid (a.crestDb, b.crestDb);
    // The middle is -11.95. A shift of 0.5 gives -11.45, which is 0.05 dB from Rock (0.015) and
    // 1.05 dB from RockIndie (0.315), a lead of 0.30. The 0.6 x shift rule holds up to 0.55 dB
    // either way; beyond that the loudness passes one of the two centroids and the lead stops
    // growing.
    f.integratedLoudness = mid (a.integratedLoudness, b.integratedLoudness) + shiftTowardRockDb;
    f.sideToMid = mid (a.sideToMid, b.sideToMid);
    f.correlation = mid (a.correlation, b.correlation);

    for (size_t j = 0; j < 4; ++j)
    {
        f.crossoverSideToMid[j] = mid (a.crossoverSideToMid[j], b.crossoverSideToMid[j]);
        f.crossoverCrestDb[j] = mid (a.crossoverCrestDb[j], b.crossoverCrestDb[j]);
    }

    return f;
}

TEST (GenreClassification, NearTieGivesUniversalAndAClearLeadGivesTheGenre)
{
    const auto tie = betweenRockAndIndie (0.0f);
    const auto dRock = vantor::genreDistance (tie, centroidOf (Genre::rock));
    const auto dIndie = vantor::genreDistance (tie, centroidOf (Genre::rockIndie));
    ASSERT_NEAR (dRock, dIndie, 1.0e-5f);
    // Both distances are inside the cut-off, so universal below can come only from the missing
    // lead.
    ASSERT_LT (dRock, 5.6f);
    EXPECT_EQ (vantor::classifyGenre (tie), Genre::universal);

    // Margin 0.27: not clearly ahead. Margin 0.30: Rock.
    EXPECT_EQ (vantor::classifyGenre (betweenRockAndIndie (0.45f)), Genre::universal);
    EXPECT_EQ (vantor::classifyGenre (betweenRockAndIndie (0.5f)), Genre::rock);
    // The mirrored shift puts the loudness at -12.45, so RockIndie now leads by the same 0.30.
    EXPECT_EQ (vantor::classifyGenre (betweenRockAndIndie (-0.5f)), Genre::rockIndie);
}

//==============================================================================
// Direction rules on a mix that is neither hot, dense, very dynamic, bright,
// narrow nor already wide, with one condition changed at a time.
struct DirectionCase
{
    const char* name;
    Genre genre;
    // Changes a fresh neutral record in place; it may call other change functions to combine
    // conditions.
    void (*change) (vantor::MixFeatures&);
    MasteringDirection expected;
};

class DirectionRules : public ::testing::TestWithParam<DirectionCase>
{
};

TEST_P (DirectionRules, FirstRuleThatAppliesDecides)
{
    auto f = testrecords::neutralFeatures();
    GetParam().change (f);
    // The genre is handed over directly, so the features need not resemble that genre's centroid.
    EXPECT_EQ (vantor::detectDirection (f, GetParam().genre), GetParam().expected);
}

void noChange (vantor::MixFeatures&) {}
// The make functions go past a limit and the at functions below sit on it: -10.4 against -10.5 for
// level, -0.7 against -0.8 for peak, 6.4 against 6.5 for low crest. The cases expect a change of
// direction for the first kind and none for the second, so the comparisons must stay strict.
void makeHotByLevel (vantor::MixFeatures& f) { f.levelDb = -10.4f; }
void makeHotByPeak (vantor::MixFeatures& f) { f.truePeakDb = -0.7f; }
void makeLowCrest (vantor::MixFeatures& f) { f.crestDb = 6.4f; }
void makeVeryDynamic (vantor::MixFeatures& f) { f.crestDb = 13.0f; }
void makeBright (vantor::MixFeatures& f) { f.highTiltDb = 3.0f; }
void makeNarrow (vantor::MixFeatures& f)
{
    f.sideToMid = 0.1f;
    f.correlation = 0.9f;
}
void makeNarrowAndBright (vantor::MixFeatures& f)
{
    makeNarrow (f);
    makeBright (f);
}
void makeNarrowWithWideTop (vantor::MixFeatures& f)
{
    makeNarrow (f);
    // The mix is still narrow overall, but a top band this wide is expected to keep Pop from being
    // sent to wide.
    f.crossoverSideToMid[3] = 0.75f;
}
void makeVeryDynamicAndHot (vantor::MixFeatures& f)
{
    makeVeryDynamic (f);
    makeHotByLevel (f);
}
void makeBrightAndNarrowDynamic (vantor::MixFeatures& f)
{
    makeNarrowAndBright (f);
    // A crest of 9.0 lies between the limits 6.5 and 12.5, so neither crest rule applies and only
    // brightness and narrowness could change the result.
    f.crestDb = 9.0f;
}
void atLevelLimit (vantor::MixFeatures& f) { f.levelDb = -10.5f; }
void atPeakLimit (vantor::MixFeatures& f) { f.truePeakDb = -0.8f; }
void atLowCrestLimit (vantor::MixFeatures& f) { f.crestDb = 6.5f; }
void atDynamicLimit (vantor::MixFeatures& f) { f.crestDb = 12.5f; }
void atBrightLimit (vantor::MixFeatures& f) { f.highTiltDb = 2.8f; }

// Several cases pin the order of the rules. A hot and very dynamic Black Metal mix gives
// transparent, so heat is decided before dynamics; a bright and narrow Pop mix gives warm, so
// brightness comes before width. Chamber answers heat the other way round from universal: calm
// gives transparent and hot gives balanced. Reordering the rules, or moving a genre between
// groups, shows up here.
INSTANTIATE_TEST_SUITE_P (
    GenreClassification,
    DirectionRules,
    ::testing::Values (
        DirectionCase { "chamberCalm", Genre::chamber, noChange, MasteringDirection::transparent },
        DirectionCase { "chamberHotByLevel", Genre::chamber, makeHotByLevel, MasteringDirection::balanced },
        DirectionCase { "chamberHotByPeak", Genre::chamber, makeHotByPeak, MasteringDirection::balanced },
        DirectionCase { "orchestralVeryDynamic", Genre::orchestral, makeVeryDynamic, MasteringDirection::transparent },
        DirectionCase { "acousticLowCrest", Genre::acoustic, makeLowCrest, MasteringDirection::transparent },
        DirectionCase { "cinematicFollowsDynamics", Genre::cinematic, makeVeryDynamic, MasteringDirection::punchy },
        DirectionCase { "cinematicCalm", Genre::cinematic, noChange, MasteringDirection::balanced },
        DirectionCase { "universalCalm", Genre::universal, noChange, MasteringDirection::balanced },
        DirectionCase { "universalHot", Genre::universal, makeHotByLevel, MasteringDirection::transparent },
        DirectionCase { "universalHotByPeak", Genre::universal, makeHotByPeak, MasteringDirection::transparent },
        DirectionCase { "universalLowCrest", Genre::universal, makeLowCrest, MasteringDirection::transparent },
        DirectionCase { "levelAtLimitIsNotHot", Genre::universal, atLevelLimit, MasteringDirection::balanced },
        DirectionCase { "peakAtLimitIsNotHot", Genre::universal, atPeakLimit, MasteringDirection::balanced },
        DirectionCase { "crestAtLimitIsNotLow", Genre::universal, atLowCrestLimit, MasteringDirection::balanced },
        DirectionCase { "blackMetalVeryDynamic", Genre::blackMetal, makeVeryDynamic, MasteringDirection::punchy },
        DirectionCase { "blackMetalHotBeforeDynamics", Genre::blackMetal, makeVeryDynamicAndHot, MasteringDirection::transparent },
        DirectionCase { "blackMetalBrightNarrowStaysBalanced", Genre::blackMetal, makeBrightAndNarrowDynamic, MasteringDirection::balanced },
        DirectionCase { "trapDrillAtDynamicLimit", Genre::trapDrill, atDynamicLimit, MasteringDirection::balanced },
        DirectionCase { "brutalDeathVeryDynamic", Genre::brutalDeathMetal, makeVeryDynamic, MasteringDirection::punchy },
        DirectionCase { "popBright", Genre::pop, makeBright, MasteringDirection::warm },
        DirectionCase { "popAtBrightLimit", Genre::pop, atBrightLimit, MasteringDirection::balanced },
        DirectionCase { "popBrightBeforeNarrow", Genre::pop, makeNarrowAndBright, MasteringDirection::warm },
        DirectionCase { "electronicBrightIsNotWarm", Genre::electronic, makeBright, MasteringDirection::balanced },
        DirectionCase { "clubBrightAndNarrowIsWide", Genre::electronicClub, makeNarrowAndBright, MasteringDirection::wide },
        DirectionCase { "popNarrow", Genre::pop, makeNarrow, MasteringDirection::wide },
        DirectionCase { "popNarrowButWideTop", Genre::pop, makeNarrowWithWideTop, MasteringDirection::balanced },
        DirectionCase { "ambientAlwaysWide", Genre::electronicAmbient, noChange, MasteringDirection::wide },
        DirectionCase { "ambientBrightIsWarm", Genre::electronicAmbient, makeBright, MasteringDirection::warm },
        DirectionCase { "hipHopVeryDynamic", Genre::hipHop, makeVeryDynamic, MasteringDirection::punchy },
        DirectionCase { "rockHardVeryDynamic", Genre::rockHard, makeVeryDynamic, MasteringDirection::punchy },
        DirectionCase { "rockAtDynamicLimit", Genre::rock, atDynamicLimit, MasteringDirection::balanced },
        DirectionCase { "popVeryDynamicStaysBalanced", Genre::pop, makeVeryDynamic, MasteringDirection::balanced },
        DirectionCase { "rockIndieVeryDynamicStaysBalanced", Genre::rockIndie, makeVeryDynamic, MasteringDirection::balanced }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST (GenreClassification, ResolveDetectsOnlyWhenBothValuesAreZero)
{
    const auto f = testrecords::featuresAt (centroidOf (Genre::chamber));

    struct Request
    {
        Genre genre;
        MasteringDirection direction;
    };

    // One chosen value is enough to switch detection off. The second request leaves the genre at
    // universal, and it must come back as universal although the features are exactly Chamber's.
    for (const auto request : { Request { Genre::rock, MasteringDirection::balanced },
                                Request { Genre::universal, MasteringDirection::punchy },
                                Request { Genre::pop, MasteringDirection::aggressive } })
    {
        // Preset to the opposite of what is expected, so a call that leaves the flag untouched
        // fails.
        auto detected = true;
        const auto result = vantor::resolveMasteringContext (f, { request.genre, request.direction }, detected);
        EXPECT_FALSE (detected);
        EXPECT_EQ (result.genre, request.genre);
        EXPECT_EQ (result.direction, request.direction);
    }

    auto detected = false;
    // The empty braces set both fields to zero, which is the request for detection. Chamber is
    // classified first and its direction then follows from that genre.
    const auto result = vantor::resolveMasteringContext (f, {}, detected);
    EXPECT_TRUE (detected);
    EXPECT_EQ (result.genre, Genre::chamber);
    EXPECT_EQ (result.direction, MasteringDirection::transparent);
}

TEST (GenreClassification, DetectionNeverChoosesAggressive)
{
    // These changes trigger the heat, crest, brightness and width rules on top of each centroid.
    // The changed features may well classify as another genre or as universal, which is fine,
    // since the check holds for whatever genre results.
    void (*changes[]) (vantor::MixFeatures&) = { noChange, makeHotByLevel, makeLowCrest, makeVeryDynamic, makeBright, makeNarrow };

    for (const auto& c : vantor::getGenreCentroids())
    {
        for (const auto change : changes)
        {
            auto f = testrecords::featuresAt (c);
            change (f);
            auto detected = false;
            EXPECT_NE (vantor::resolveMasteringContext (f, {}, detected).direction, MasteringDirection::aggressive);
        }
    }
}

TEST (GenreClassification, NamesOutsideTheTablesFallBackToTheNeutralOnes)
{
    EXPECT_STREQ (vantor::getGenreName (Genre::brutalDeathMetal), "BrutalDeathMetal");
    // 27 is one past the last genre and -1 one before the first value, so both ends of the range
    // check are covered.
    EXPECT_STREQ (vantor::getGenreName (static_cast<Genre> (27)), "Universal");
    EXPECT_STREQ (vantor::getGenreName (static_cast<Genre> (-1)), "Universal");
    EXPECT_STREQ (vantor::getDirectionName (MasteringDirection::aggressive), "Aggressive");
    EXPECT_STREQ (vantor::getDirectionName (static_cast<MasteringDirection> (6)), "Balanced");
    EXPECT_STREQ (vantor::getDirectionName (static_cast<MasteringDirection> (-3)), "Balanced");
}
} // namespace
