/*
 * Turns the measured features of a mix into a full set of mastering parameters and scores which
 * maximizer mode suits them. buildSuggestion settles genre and direction, condenses the features
 * into one Measures value, then hands a single MasteringParameters from rule to rule, each rule
 * adding to or overwriting fields. The order is part of the result: the direction step edits
 * compressor bands written before it, and the output step reads the scaled equalizer gains and the
 * widths. Two rounds of limits follow, and the mode is chosen from the limited threshold and
 * release. The two mode functions change nothing; both compare three scores and let the loud mode
 * through only under extra conditions.
 */
#include "assistant/analysis/SuggestionRules.h"

#include "assistant/analysis/GenreProfiles.h"
#include "assistant/analysis/SuggestionLimits.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace vantor
{

namespace
{
using Bands = std::array<float, 4>;

// Makes one-sided rules possible: pos (x - t) is 0 up to the threshold t and then grows from 0, so
// a rule built on it starts without a jump.
float pos (float x) noexcept
{
    return std::max (x, 0.0f);
}

// Expects lo <= hi. The upper limit is applied last, so hi would win if the two were swapped.
float clampTo (float x, float lo, float hi) noexcept
{
    return std::min (std::max (x, lo), hi);
}

float max3 (float a, float b, float c) noexcept
{
    return std::max (a, std::max (b, c));
}

// Fraction 0 leaves x alone and 1 lands on the target. The fraction is not limited here, so
// callers must keep it within 0 to 1 or x overshoots. A ratio of 1.20 moved 0.45 of the way toward
// 1.08 becomes 1.146.
void moveToward (float& x, float target, float fraction) noexcept
{
    x += (target - x) * fraction;
}

// Every equalizer move is limited at once, so a later rule starts from a
// gain that is already in range.
constexpr float largestRuleGainDb = 7.5f;

// Moves add up per band, and because the limit acts on every call, the order of calls can matter:
// 7.0 dB plus 1.0 stops at 7.5, and a following -1.0 gives 6.5 rather than 7.0. The band index is
// not checked.
void addGain (MasteringParameters& r, size_t band, float deltaDb) noexcept
{
    r.eqGainDb[band] = clampTo (r.eqGainDb[band] + deltaDb, -largestRuleGainDb, largestRuleGainDb);
}

/** Everything the rules read, computed once from the features, the profile
    and the style before any field is written. */
struct Measures
{
    // Signed: the rules read a positive tilt as too much energy at that end of the spectrum and a
    // negative one as too little.
    float tiltLow, tiltHigh;
    float weightedLoudness; // LUFS, the loudness adjusted for what the tilts do to it
    float target; // LUFS
    // Decibels beyond a tolerance that depends on profile and style; 0 means the tilt is still
    // within it.
    float lowExcess, lowDeficit, highExcess, highDeficit;
    float mud, harshness, presenceDip, airDeficit, lowBoostNeed;
    // The two needs are weighted sums that stay unscaled here; cutNeed and boostNeed below are the
    // same sums divided by 4.5 and limited to 0 to 1.
    float cutNeedDb, boostNeedDb, imbalance;
    bool balanced;
    float crest;
    // These flags hold back later steps: alreadyLoud and dense reduce push, widening, equalizer
    // scale and maximizer depth, while peaky switches the compressor push on even when it is
    // small.
    bool dense, alreadyLoud, peaky;
    // crestExcess, headroom, cutNeed and boostNeed run from 0 to 1 and intensity from 0.45 to
    // 1.22. gap is in dB without limits and turns negative when the mix is louder than the target.
    float crestExcess, headroom, gap, cutNeed, boostNeed, intensity;
};

// The order inside matters: mud, harshness and the excesses come first because the boost needs are
// reduced by them, and the needs feed imbalance and intensity at the end.
Measures measure (const MixFeatures& f, const GenreProfile& p, const DirectionStyle& s, MasteringDirection direction) noexcept
{
    const auto& res = f.bandResidualDb;
    const auto& peak = f.bandPeakShare;
    const auto& dip = f.bandDipShare;

    Measures m {};
    const auto loudness = loudnessOf (f);
    m.tiltLow = f.lowTiltDb;
    m.tiltHigh = f.highTiltDb;
    const auto tl = m.tiltLow;
    const auto th = m.tiltHigh;

    // A heavy low end or a dull top lowers the figure, a bright top raises it by at most 0.25.
    // With a low tilt of 3.0 and a high tilt of -2.2 the correction is -0.22 * 2.0 - 0.18 * 1.0 =
    // -0.62.
    m.weightedLoudness = loudness - 0.22f * pos (tl - 1.0f) - 0.18f * pos (-th - 1.2f) + 0.1f * clampTo (th, 0.0f, 2.5f);

    const auto cap = direction == MasteringDirection::aggressive ? -9.0f
                     : direction == MasteringDirection::punchy   ? -9.4f
                                                                 : -9.8f;
    // The cap only stops targets that are too loud. A profile and style sum of -8 becomes -9.0 for
    // the aggressive direction, while a sum of -14 stays as it is.
    m.target = std::min (cap, p.targetLufs + s.loudnessOffsetDb);

    // The largest of three neighbouring bands is used, so one narrow resonance is not averaged
    // away. The upper-mid dip below is an average instead: residuals of -3 and +1 count as a dip
    // of only 1.0.
    const auto resLowMid = max3 (res[4], res[5], res[6]);
    const auto resPresence = max3 (res[9], res[10], res[11]);
    const auto dipUpperMid = pos (-(res[8] + res[9]) / 2.0f);
    const auto peakLowMid = std::max (0.0f, max3 (peak[4], peak[5], peak[6]));
    const auto peakPresence = std::max (0.0f, max3 (peak[9], peak[10], peak[11]));
    const auto dipLow = std::max (0.0f, max3 (dip[1], dip[2], dip[3]));
    const auto dipUpperMidShare = max3 (0.0f, dip[8], dip[9]);
    const auto dipAir = max3 (0.0f, dip[12], dip[13]);

    m.lowExcess = pos (tl - (1.8f - 0.6f * p.lowEmphasis - 0.2f * s.warmth));
    m.lowDeficit = pos (-tl - (0.35f * p.lowEmphasis + 1.9f));
    m.highExcess = pos (th - (1.9f - 0.2f * p.airEmphasis));
    m.highDeficit = pos (-th - (0.45f * s.warmth + 1.6f));

    // The residual above the tolerance decides whether there is mud at all; the factor only scales
    // it and cannot fall below 0.35. With 2.0 dB above the tolerance, a flat low tilt and no peak
    // share, the result is 2.0 * 0.62 = 1.24.
    m.mud = pos (resLowMid - p.resonanceToleranceLowDb) * clampTo (0.07f * tl + 0.62f + 0.75f * peakLowMid, 0.35f, 1.45f);
    m.harshness = pos (resPresence - p.resonanceToleranceHighDb) * clampTo (0.07f * th + 0.64f + 0.75f * peakPresence, 0.35f, 1.45f);
    // An excess or harshness at the top shrinks the factor, down to 0.2, so the presence region is
    // lifted less where the top already sticks out. The air and low needs below are damped in the
    // same way by harshness and mud.
    m.presenceDip = pos (dipUpperMid - (0.85f - 0.35f * p.presenceEmphasis))
                    * clampTo (0.88f + 0.65f * dipUpperMidShare - 0.3f * m.highExcess - 0.25f * m.harshness, 0.2f, 1.25f);
    m.airDeficit = pos (m.highDeficit - 0.25f) * clampTo (0.88f + 0.7f * dipAir - 0.4f * m.harshness, 0.15f, 1.25f);
    m.lowBoostNeed = pos (m.lowDeficit - 0.3f) * clampTo (0.88f + 0.7f * dipLow - 0.55f * m.mud, 0.15f, 1.25f);

    m.cutNeedDb = 0.8f * m.harshness + 0.8f * m.mud + 0.35f * m.lowExcess + 0.3f * m.highExcess;
    m.boostNeedDb = 0.65f * m.lowBoostNeed + 0.8f * m.presenceDip + 0.75f * m.airDeficit;
    // Both tilts count by magnitude, so a mix leaning toward the lows and one leaning away from
    // them are equally unbalanced. scaleEqualizer uses this sum to decide how strongly the whole
    // curve is applied.
    m.imbalance = 0.5f * std::abs (th) + 0.45f * std::abs (tl) + m.cutNeedDb + m.boostNeedDb + 0.7f * peakLowMid
                  + 0.7f * peakPresence + 0.55f * dipLow + 0.6f * dipUpperMidShare + 0.6f * dipAir;
    m.balanced = m.imbalance < 1.65f;

    m.crest = f.crestDb;
    m.dense = m.crest < 6.5f - 0.45f * p.crestOffsetDb;
    // One condition is enough. With a target of -10, a weighted loudness above -10.9 or a
    // short-term maximum above -9.3 sets the flag, as does a true peak more than 0.35 dB over the
    // profile's ceiling.
    m.alreadyLoud = m.target - 0.9f < m.weightedLoudness || m.target + 0.7f < f.maxShortTermLoudness
                    || p.ceilingDb + 0.35f < f.truePeakDb;
    m.peaky = m.crest > p.crestOffsetDb + 8.8f && f.truePeakDb > -1.8f;
    // With a crest offset of 0, a crest of 7.4 dB gives 0, 10.9 gives 0.5 and 14.4 or more gives
    // 1.
    m.crestExcess = clampTo ((m.crest - (p.crestOffsetDb + 7.4f)) / 7.0f, 0.0f, 1.0f);
    // A true peak of -0.8 dB or higher leaves no headroom, -3.55 gives 0.5, and -6.3 or lower
    // gives 1.
    m.headroom = clampTo ((-f.truePeakDb - 0.8f) / 5.5f, 0.0f, 1.0f);
    m.gap = m.target - m.weightedLoudness;
    m.cutNeed = clampTo (m.cutNeedDb / 4.5f, 0.0f, 1.0f);
    m.boostNeed = clampTo (m.boostNeedDb / 4.5f, 0.0f, 1.0f);

    // The terms add up to at most 1.38, so the upper limit of 1.22 acts on demanding mixes. The
    // lower limit acts only when a mix is both loud and dense: 0.58 * 0.86 * 0.84 is about 0.42,
    // raised to 0.45.
    auto intensity = 0.58f + 0.22f * m.cutNeed + 0.18f * m.boostNeed + 0.2f * clampTo (m.gap / 7.0f, 0.0f, 1.0f)
                     + 0.12f * m.headroom + 0.08f * m.crestExcess;
    if (m.alreadyLoud)
        intensity *= 0.86f;
    if (m.dense)
        intensity *= 0.84f;
    m.intensity = clampTo (intensity, 0.45f, 1.22f);

    return m;
}

/** One dip fill: the band, what drives it, the dip depth it starts at, how
    steeply it grows and its largest boost. */
struct DipFill
{
    size_t band;
    // Multiplied by the intensity, which is at least 0.45, so every fill keeps some drive even
    // when its boost amount is 0.
    float intensityWeight;
    // Index into the boosts array in suggestEqualizer; the order there must match these numbers.
    int boost; // 0 low, 1 presence, 2 air
    float thresholdDb;
    float slope;
    float capDb;
};

constexpr std::array<DipFill, 6> dipFills { {
    { 2, 0.15f, 0, 0.55f, 0.22f, 0.95f },
    { 3, 0.12f, 0, 0.45f, 0.18f, 0.8f },
    { 8, 0.1f, 1, 0.45f, 0.2f, 0.85f },
    { 9, 0.08f, 1, 0.4f, 0.16f, 0.7f },
    { 12, 0.12f, 2, 0.55f, 0.18f, 0.85f },
    { 13, 0.1f, 2, 0.55f, 0.16f, 0.9f },
} };

// Analysis bands 3 to 6 lie below 800 Hz and use the low resonance tolerance.
constexpr size_t firstResonanceBand = 3;
// The resonance loop switches from the low to the high tolerance, and from the low to the high
// tilt, at this band.
constexpr size_t firstHighResonanceBand = 7;
// Inclusive; the loop runs up to and including this band.
constexpr size_t lastResonanceBand = 11;

// Works from broad to narrow: wide cuts, wide boosts, single resonances, dip fills, then small
// genre and style touches. All of them add to the same curve, so a cut and a boost on one band
// partly cancel. Band 0 gets no move here. The gains are still unscaled on return; scaleEqualizer
// finishes them.
void suggestEqualizer (MasteringParameters& r, const MixFeatures& f, const GenreProfile& p, const DirectionStyle& s, const Measures& m) noexcept
{
    const auto& res = f.bandResidualDb;

    // One amount is spread over three bands with its centre on band 2. Mud of 1.0 and a low excess
    // of 2.0 give c = 1.0, hence cuts of 0.18, 0.32 and 0.28 dB.
    if (const auto c = clampTo (0.3f * m.mud + 0.35f * m.lowExcess, 0.0f, 2.0f); c > 0.0f)
    {
        addGain (r, 1, -0.18f * c);
        addGain (r, 2, -0.32f * c);
        addGain (r, 3, -0.28f * c);
    }

    if (m.mud > 0.0f)
    {
        // The constant 0.4 makes the cut start at a noticeable size instead of growing from 0.
        // That is why the test for mud above 0 is needed: without it, a mix with no mud would be
        // cut too. The harshness cut below is built the same way.
        const auto c = clampTo (0.75f * m.mud + 0.4f, 0.0f, 2.4f);
        addGain (r, 4, -0.18f * c);
        addGain (r, 5, -0.34f * c);
        addGain (r, 6, -0.24f * c);
    }

    if (const auto c = clampTo (0.28f * m.harshness + 0.3f * m.highExcess, 0.0f, 1.8f); c > 0.0f)
    {
        addGain (r, 10, -0.18f * c);
        addGain (r, 11, -0.24f * c);
        addGain (r, 12, -0.16f * c);
    }

    if (m.harshness > 0.0f)
    {
        const auto c = clampTo (0.7f * m.harshness + 0.35f, 0.0f, 2.2f);
        addGain (r, 9, -0.18f * c);
        addGain (r, 10, -0.3f * c);
        addGain (r, 11, -0.22f * c);
    }

    // The profile's emphasis alone can cause a boost, even without a measured need. Amounts up to
    // 0.05 are not applied as a wide boost but still reach the dip fills.
    const auto lowBoost = clampTo (0.3f * m.lowBoostNeed + 0.18f * p.lowEmphasis, 0.0f, 1.8f);
    if (lowBoost > 0.05f)
    {
        addGain (r, 1, 0.1f * lowBoost);
        addGain (r, 2, 0.28f * lowBoost);
        addGain (r, 3, 0.22f * lowBoost);
    }

    const auto presenceBoost = clampTo (0.16f * p.presenceEmphasis + 0.32f * m.presenceDip - 0.1f * m.harshness, 0.0f, 1.8f);
    if (presenceBoost > 0.05f)
    {
        addGain (r, 8, 0.26f * presenceBoost);
        addGain (r, 9, 0.2f * presenceBoost);
    }

    // Harshness and a high excess are subtracted before the limit at 0, so they can cancel the air
    // boost completely but never turn it into a cut.
    const auto airBoost = clampTo (0.16f * (s.airOffset + p.airEmphasis) + 0.3f * m.airDeficit - 0.12f * m.harshness
                                       - 0.08f * m.highExcess,
                                   0.0f,
                                   2.0f);
    if (airBoost > 0.05f)
    {
        addGain (r, 12, 0.22f * airBoost);
        addGain (r, 13, 0.26f * airBoost);
        addGain (r, 14, 0.1f * airBoost);
    }

    for (auto i = firstResonanceBand; i <= lastResonanceBand; ++i)
    {
        const auto low = i < firstHighResonanceBand;
        const auto tolerance = low ? p.resonanceToleranceLowDb : p.resonanceToleranceHighDb;
        // The extra 0.55 dB keeps residuals just over the tolerance to the wide cuts above; only
        // clearer peaks also get a cut of their own.
        const auto excess = pos (res[i] - (tolerance + 0.55f));

        if (excess > 0.0f)
        {
            const auto w = low ? clampTo (0.07f * m.tiltLow + 0.82f, 0.55f, 1.25f)
                               : clampTo (0.07f * m.tiltHigh + 0.84f, 0.55f, 1.25f);
            // The amount is limited before the sign is flipped, so this is always a cut of at most
            // 1.65 dB. In a low band with 2.0 dB excess, a peak share of 0.5 and a flat tilt:
            // (0.625 + 0.38) * 2.0 * 0.42 * 0.82 is about 0.69 dB.
            addGain (r, i, -clampTo ((1.25f * f.bandPeakShare[i] + 0.38f) * excess * 0.42f * w, 0.0f, 1.65f));
        }
    }

    // The fills see the boost amounts also where their own rule did not apply them.
    const std::array<float, 3> boosts { { lowBoost, presenceBoost, airBoost } };

    // A dip needs both depth and drive. For band 2 with a residual of -2.55, a dip share of 0.2,
    // intensity 1.0 and a low boost of 0.5: depth is 2.0, drive 0.65, and the gain (0.44 + 0.12) *
    // 0.65 * 0.63, about 0.23 dB.
    for (const auto& fill : dipFills)
    {
        const auto drive = fill.intensityWeight * m.intensity + boosts[static_cast<size_t> (fill.boost)];
        const auto depth = pos (-res[fill.band] - fill.thresholdDb);

        if (drive > 0.0f && depth > 0.0f)
            addGain (r, fill.band, clampTo ((fill.slope * depth + 0.12f) * drive * (1.15f * f.bandDipShare[fill.band] + 0.4f), 0.0f, fill.capDb));
    }

    // With intensity between 0.45 and 1.22 this lies between about 0.46 and 0.66, so the touches
    // below stay small.
    const auto k = clampTo (0.25f * m.intensity + 0.35f, 0.0f, 1.0f);

    // Genre emphasis and measured need must both be present, here and in the two tests below, so a
    // profile alone does not trigger these extra touches.
    if (p.lowEmphasis > 0.12f && m.lowBoostNeed > 0.05f)
        addGain (r, 2, 0.16f * p.lowEmphasis * k);

    if (p.presenceEmphasis > 0.12f && m.presenceDip > 0.05f)
        addGain (r, 8, 0.2f * p.presenceEmphasis * k);

    if (p.airEmphasis > 0.12f && m.airDeficit > 0.05f)
        addGain (r, 12, 0.24f * p.airEmphasis * k);

    // Shifts weight from bands 12 and 13 to band 4, which can take back part of an air boost made
    // earlier.
    if (s.warmth > 0.08f && m.highExcess < 0.8f)
    {
        addGain (r, 4, 0.16f * s.warmth * k);
        addGain (r, 12, -0.14f * s.warmth * k);
        addGain (r, 13, -0.1f * s.warmth * k);
    }
}

// The limits keep the three frequencies in rising order whatever the measures say: 100 to 140 Hz,
// 1140 to 1640 Hz and 5400 to 6700 Hz. Keep these ranges apart when changing them. A low excess of
// 1.0 without a deficit moves the first one to 130 Hz.
void suggestCrossovers (MasteringParameters& r, const Measures& m) noexcept
{
    r.crossoverHz[0] = 120.0f + clampTo (10.0f * (m.lowExcess - m.lowDeficit), -20.0f, 20.0f);
    r.crossoverHz[1] = 1400.0f + clampTo (110.0f * (m.presenceDip - m.harshness), -260.0f, 240.0f);
    r.crossoverHz[2] = 6000.0f + clampTo (260.0f * (m.airDeficit - m.highExcess), -600.0f, 700.0f);
}

/** The compressor push, which the maximizer depth also reads. */
float suggestCompressor (MasteringParameters& r, const MixFeatures& f, const GenreProfile& p, const DirectionStyle& s, const Measures& m) noexcept
{
    const auto& crest = f.crossoverCrestDb;
    // A band crest of 7 dB is neutral and 14 dB adds a full 1.0. Below 7 the value is negative and
    // takes away from the tonal part of the glue.
    const auto glueFromCrest = [&] (size_t band) { return (crest[band] - 7.0f) / 7.0f; };

    // The tonal part is limited before the crest part is added, so tone problems alone cannot
    // reach full glue. A tonal part of 0.2 and a crest of 10.5 dB give 0.7.
    const Bands glue { {
        clampTo (clampTo (0.1f * m.lowBoostNeed + 0.14f * m.lowExcess + 0.08f * p.glueEmphasis, 0.0f, 0.6f) + glueFromCrest (0), 0.0f, 1.0f),
        clampTo (clampTo (0.18f * m.mud + 0.08f * p.glueEmphasis, 0.0f, 0.65f) + glueFromCrest (1), 0.0f, 1.0f),
        clampTo (clampTo (0.08f * m.presenceDip + 0.18f * m.harshness + 0.06f * p.glueEmphasis, 0.0f, 0.6f) + glueFromCrest (2), 0.0f, 1.0f),
        clampTo (clampTo (0.12f * m.highExcess + 0.14f * m.airDeficit, 0.0f, 0.55f) + glueFromCrest (3), 0.0f, 1.0f),
    } };

    // Per band: threshold offset above the band RMS and its glue slope, then
    // ratio, attack and release as base plus glue slope.
    struct BandRule
    {
        // The slopes for threshold, attack and release are negative and the one for ratio is
        // positive: more glue means a lower threshold, a higher ratio and faster times.
        float thresholdAboveRmsDb, thresholdPerGlue;
        float ratio, ratioPerGlue;
        float attackMs, attackPerGlue;
        float releaseMs, releasePerGlue;
    };
    constexpr std::array<BandRule, 4> bandRules { {
        { 5.2f, -2.0f, 1.08f, 0.28f, 38.0f, -8.0f, 196.0f, -22.0f },
        { 5.3f, -1.9f, 1.08f, 0.25f, 27.0f, -6.0f, 166.0f, -16.0f },
        { 5.5f, -1.8f, 1.06f, 0.21f, 12.0f, -2.8f, 134.0f, -14.0f },
        { 5.8f, -1.6f, 1.04f, 0.17f, 7.0f, -1.5f, 112.0f, -10.0f },
    } };

    for (size_t b = 0; b < 4; ++b)
    {
        const auto& rule = bandRules[b];
        auto& band = r.compressorBands[b];
        // For band 0 with an RMS of -20 dB and glue 0.5: threshold -20 + 5.2 - 1.0 = -15.8 dB,
        // ratio 1.22, attack 34 ms, release 185 ms. The range -18 to -6 holds only at this point;
        // push and tightening below may lower the threshold further.
        band.thresholdDb = clampTo (f.crossoverRmsDb[b] + rule.thresholdAboveRmsDb + rule.thresholdPerGlue * glue[b], -18.0f, -6.0f);
        band.ratio = rule.ratio + rule.ratioPerGlue * glue[b];
        band.attackMs = rule.attackMs + rule.attackPerGlue * glue[b];
        band.releaseMs = rule.releaseMs + rule.releasePerGlue * glue[b];
    }

    constexpr Bands thresholdPerPush { { 0.55f, 0.48f, 0.4f, 0.32f } };
    constexpr Bands ratioPerPush { { 0.09f, 0.08f, 0.07f, 0.05f } };
    constexpr Bands ratioPushBase { { 0.05f, 0.04f, 0.03f, 0.02f } };

    // With a crest offset of 0, a crest of 11 dB adds 2.4 / 4.8 = 0.5 and a gap of 1.4 dB adds
    // 0.2. Without glue offsets the push is 0.7, or 0.546 if the mix is already loud.
    auto push = clampTo (pos (m.crest - (p.crestOffsetDb + 8.6f)) / 4.8f + pos (m.gap) / 7.0f + p.glueEmphasis + s.glueOffset, 0.0f, 1.35f);
    if (m.alreadyLoud)
        push *= 0.78f;
    if (m.dense)
        push *= 0.5f;

    if (m.peaky || push > 0.15f)
    {
        for (size_t b = 0; b < 4; ++b)
        {
            r.compressorBands[b].thresholdDb -= push * thresholdPerPush[b];
            // The base part is added in full as soon as the push applies, so the ratio makes a
            // small step at the 0.15 threshold.
            r.compressorBands[b].ratio += push * ratioPerPush[b] + ratioPushBase[b];
        }
    }

    // Loud or dense mixes get slower attacks and gentler, higher compression.
    const auto relief = clampTo (pos ((m.weightedLoudness - m.target - 0.4f) / 2.8f) + pos ((6.8f - m.crest) / 2.4f), 0.0f, 1.0f);
    // Half the relief can come from 1.8 dB over the target, (1.8 - 0.4) / 2.8 = 0.5, and half from
    // a crest of 5.6 dB, (6.8 - 5.6) / 2.4 = 0.5. At full relief a band 0 threshold of -16 moves
    // 45 % of the way to -11.2 and ends at -13.84.
    if (relief > 0.0f)
    {
        constexpr Bands attackPerRelief { { 8.0f, 6.0f, 3.0f, 2.0f } };
        constexpr Bands longestReliefAttackMs { { 46.0f, 34.0f, 15.0f, 10.0f } };
        constexpr Bands reliefThresholdDb { { -11.2f, -10.8f, -10.2f, -9.8f } };
        constexpr Bands reliefThresholdFraction { { 0.45f, 0.45f, 0.5f, 0.5f } };
        constexpr Bands reliefRatio { { 1.16f, 1.14f, 1.1f, 1.06f } };
        constexpr Bands reliefRatioFraction { { 0.55f, 0.55f, 0.6f, 0.6f } };

        for (size_t b = 0; b < 4; ++b)
        {
            auto& band = r.compressorBands[b];
            band.attackMs = std::min (band.attackMs + relief * attackPerRelief[b], longestReliefAttackMs[b]);
            moveToward (band.thresholdDb, reliefThresholdDb[b], relief * reliefThresholdFraction[b]);
            moveToward (band.ratio, reliefRatio[b], relief * reliefRatioFraction[b]);
        }
    }

    // Applied after the relief, so it is not softened by it. A push of 0.5 and a cut need of 0.5
    // give 0.29, which in band 0 lowers the threshold by about 0.16 dB and raises the ratio by
    // about 0.023.
    const auto tightening = clampTo (0.28f * push + 0.3f * m.cutNeed + 0.12f * m.crestExcess, 0.0f, 0.82f);
    constexpr Bands ratioPerTightening { { 0.08f, 0.07f, 0.06f, 0.04f } };

    for (size_t b = 0; b < 4; ++b)
    {
        r.compressorBands[b].thresholdDb -= tightening * thresholdPerPush[b];
        r.compressorBands[b].ratio += tightening * ratioPerTightening[b];
    }

    // Already reduced for loud or dense mixes, and returned even when it was too small to be
    // applied to the bands.
    return push;
}

void suggestWidths (MasteringParameters& r, const MixFeatures& f, const GenreProfile& p, const DirectionStyle& s, const Measures& m) noexcept
{
    // Scales the added width of bands 1 to 3 only; the lowest band follows its measurements alone.
    const auto amount = (s.widthOffset + p.widthEmphasis) * (m.alreadyLoud ? 0.45f : 1.0f);
    const auto& c = f.crossoverCorrelation;
    const auto& sm = f.crossoverSideToMid;

    // Weak correlation or a strong side signal in the lows pulls them firmly toward mono.
    // Otherwise the width falls as the side grows: a side-to-mid of 0.25 gives 0.82 - 0.06 = 0.76.
    r.stereoWidth[0] = c[0] < 0.35f || sm[0] > 0.52f ? 0.62f : clampTo (0.82f - 0.24f * sm[0], 0.68f, 0.88f);
    // Three cases, repeated for the bands above: nearly mono gets the most width, already wide or
    // weakly correlated the least, anything between a middle value. The style amount is added
    // after the choice.
    r.stereoWidth[1] = (c[1] > 0.9f && sm[1] < 0.12f ? 1.02f : c[1] < 0.45f || sm[1] > 0.45f ? 0.97f
                                                                                             : 0.99f)
                       + 0.03f * amount;
    r.stereoWidth[2] = (c[2] > 0.88f && sm[2] < 0.18f ? 1.1f : c[2] < 0.25f || sm[2] > 0.7f ? 1.0f
                                                                                            : 1.05f)
                       + 0.07f * amount;
    r.stereoWidth[3] = (c[3] > 0.86f && sm[3] < 0.18f ? 1.18f : c[3] < 0.2f || sm[3] > 0.75f ? 1.01f
                                                                                             : 1.1f)
                       + 0.1f * amount;

    // A mix that is already wide or out of phase is not widened further at the top.
    if (f.correlation < 0.15f || f.sideToMid > 0.7f)
    {
        r.stereoWidth[2] = std::min (r.stereoWidth[2], 1.06f);
        r.stereoWidth[3] = std::min (r.stereoWidth[3], 1.1f);
    }

    // These caps come after the style amount, so it cannot exceed them. Where the caps above
    // applied as well, the lower value holds.
    if (m.alreadyLoud)
    {
        r.stereoWidth[1] = std::min (r.stereoWidth[1], 1.02f);
        r.stereoWidth[2] = std::min (r.stereoWidth[2], 1.1f);
        r.stereoWidth[3] = std::min (r.stereoWidth[3], 1.16f);
    }
}

// Must run after suggestCompressor, because the direction changes adjust the bands written there.
// A crest of 10 dB starts the release at 122 ms, and a glue sum of 0.5 shortens it to 117.
void suggestReleaseAndDirection (MasteringParameters& r, const GenreProfile& p, const DirectionStyle& s, MasteringDirection direction, const Measures& m) noexcept
{
    auto release = m.crest > 12.0f ? 108.0f : m.crest >= 8.0f ? 122.0f
                                                              : 138.0f;
    release -= 10.0f * clampTo (s.glueOffset + p.glueEmphasis, -0.3f, 0.6f);
    // Comes after the glue shift, so a loud or dense mix ends at 126 ms or more whatever the glue
    // asks for.
    if (m.alreadyLoud || m.dense)
        release = std::max (release, 126.0f);
    r.maximizerReleaseMs = release;

    auto& bands = r.compressorBands;

    if (direction == MasteringDirection::punchy)
    {
        // Each change is a clamp of the new value: "+ 5 ms (at most 45)" is
        // min (attack + 5, 45), "- 0.04 (at least 1.12)" is max (ratio - 0.04, 1.12).
        bands[0].attackMs = std::min (bands[0].attackMs + 5.0f, 45.0f);
        bands[1].attackMs = std::min (bands[1].attackMs + 4.0f, 32.0f);
        bands[0].releaseMs = std::min (bands[0].releaseMs + 10.0f, 210.0f);
        bands[1].releaseMs = std::min (bands[1].releaseMs + 8.0f, 180.0f);
        bands[2].ratio = std::max (bands[2].ratio - 0.04f, 1.12f);
    }
    else if (direction == MasteringDirection::transparent)
    {
        // These equal the base ratios of suggestCompressor, so the move takes back part of what
        // glue, push and tightening added.
        constexpr Bands transparentRatio { { 1.08f, 1.08f, 1.06f, 1.04f } };

        for (size_t b = 0; b < 4; ++b)
            moveToward (bands[b].ratio, transparentRatio[b], 0.45f);

        r.maximizerReleaseMs = std::max (r.maximizerReleaseMs, 140.0f);
    }
}

// One factor for all bands keeps the shape of the curve, except where a gain reaches the limit. It
// has to run before suggestOutputAndMaximizer, which derives the output drop from the boosts.
void scaleEqualizer (MasteringParameters& r, const DirectionStyle& s, const Measures& m) noexcept
{
    // Runs from 0.95 to 1.95. An imbalance of 3.5 gives 1.45; with a style scale of 1 and
    // intensity 1.0 that becomes 1.45 * 1.20 = 1.74, so a cut of 1 dB grows to 1.74.
    auto scale = clampTo (m.imbalance, 0.0f, 7.0f) / 7.0f + 0.95f;
    if (m.balanced)
        scale = std::min (scale, 1.08f);
    scale *= s.eqScale * (0.28f * m.intensity + 0.92f);
    if (m.alreadyLoud)
        scale *= 0.92f;
    if (m.dense)
        scale *= 0.9f;
    scale = clampTo (scale, 0.95f, 2.65f);

    for (auto& gain : r.eqGainDb)
    {
        gain = clampTo (scale * gain, -largestRuleGainDb, largestRuleGainDb);

        if (std::abs (gain) < 0.01f)
            gain = 0.0f;
    }
}

void suggestDynamicEq (MasteringParameters& r, const MixFeatures& f, const Measures& m) noexcept
{
    const auto& peak = f.bandPeakShare;
    const auto amount = clampTo ((m.alreadyLoud ? 0.94f : 1.0f) * m.intensity * (m.dense ? 0.88f : 1.0f) * (0.2f * m.cutNeed + 0.96f),
                                 0.48f,
                                 0.96f);

    auto& range = r.dynamicEqRangeDb;
    // Each range takes the strongest peak share of three neighbouring analysis bands plus the
    // matching tone problems. The low boost need here, and the air deficit in the top band, are
    // subtracted, so a region that lacks level is turned down less.
    range[0] = clampTo ((1.35f * std::max (0.0f, max3 (peak[2], peak[3], peak[4])) + 0.34f * m.lowExcess + 0.3f * m.mud - 0.18f * m.lowBoostNeed) * amount, 0.0f, 2.6f);
    range[1] = clampTo ((1.55f * std::max (0.0f, max3 (peak[5], peak[6], peak[7])) + 0.54f * m.mud + 0.12f * m.lowExcess) * amount, 0.0f, 3.0f);
    range[2] = clampTo ((1.7f * max3 (0.0f, peak[9], peak[10]) + 0.52f * m.harshness + 0.14f * m.highExcess) * amount, 0.0f, 3.2f);
    range[3] = clampTo ((0.34f * m.harshness + 0.28f * m.highExcess + 1.4f * std::max (0.0f, max3 (peak[11], peak[12], peak[13])) - 0.15f * m.airDeficit) * amount, 0.0f, 2.6f);

    const Bands offsetDb { { m.alreadyLoud ? 0.5f : 0.0f,
                             m.alreadyLoud ? 0.3f : -0.2f,
                             m.alreadyLoud ? 0.2f : -0.4f,
                             -0.4f } };

    // Uses the ranges just computed, so it must follow them: a deeper range or more flux lowers
    // the threshold. In band 0 of a mix that is not yet loud, an RMS of -24, a range of 1 and a
    // flux of 2 give -24 + 5.6 - 0.62 + 0.36 = -18.66 dB.
    for (size_t b = 0; b < 4; ++b)
        r.dynamicEqThresholdDb[b] = clampTo (f.crossoverRmsDb[b] + 5.6f - 0.62f * range[b]
                                                 + clampTo (1.0f - 0.32f * f.crossoverFluxDb[b], -1.2f, 1.6f) + offsetDb[b],
                                             -48.0f,
                                             -6.0f);
}

// Relies on the order of the Genre enumerators: everything from blackMetal to brutalDeathMetal
// counts, so inserting or moving a genre there changes the result.
bool isLoudGenre (Genre genre) noexcept
{
    const auto value = static_cast<std::int32_t> (genre);
    return (value >= static_cast<std::int32_t> (Genre::blackMetal) && value <= static_cast<std::int32_t> (Genre::brutalDeathMetal))
           || genre == Genre::trapDrill;
}

/** Output gain from the boosts, widening and peaks; maximizer depth from the
    loudness gap, capped by the mix, the genre and the room below the ceiling. */
void suggestOutputAndMaximizer (MasteringParameters& r, const MixFeatures& f, const GenreProfile& p, Genre genre, float push, const Measures& m) noexcept
{
    // Only boosts count, at 35 % of their gain; cuts do not earn any output level back.
    auto boosts = 0.0f;
    for (const auto gain : r.eqGainDb)
        boosts += 0.35f * pos (gain);

    const auto& w = r.stereoWidth;
    const auto dropScale = m.alreadyLoud || m.dense ? 1.0f : 0.72f;
    // Boosts adding up to 6 dB contribute 0.28 * 2.1 = 0.588, and a true peak of -2 under a
    // ceiling of -1 adds 0.25 * 1.2 = 0.3. With no widening, loudness well below target and the
    // 0.72 scale, the drop is about 0.64 dB, an output gain near 0.93.
    const auto drop = clampTo (((0.25f * pos (w[1] - 1.0f) + 0.65f * pos (w[2] - 1.0f) + 0.9f * pos (w[3] - 1.0f)) * 0.38f
                                + 0.28f * boosts + 0.25f * pos (f.truePeakDb - (p.ceilingDb - 2.2f))
                                + 0.45f * 0.4f * pos (m.weightedLoudness - (m.target - 1.2f)))
                                   * dropScale,
                               0.0f,
                               2.8f);

    r.outputGain = std::pow (10.0f, -drop / 20.0f);

    // Most of the drop is made up again by more maximizer depth. The caps that follow only ever
    // lower the value, so their order is free and the smallest one wins: a gap of 3, a drop of
    // 0.64 and a push of 0.5 give about 3.68, which orchestral music cuts to 2.0.
    auto depth = 0.72f * drop + m.gap + 0.44f * push + 0.07f * pos (9.2f - m.crest);

    if (m.gap < 0.5f && f.truePeakDb > p.ceilingDb - 0.8f)
        depth = std::min (depth, 1.4f);
    if (m.alreadyLoud)
        depth = std::min (depth, 3.8f);
    if (m.dense)
        depth = std::min (depth, 3.1f);
    if (m.crest > 12.5f)
        depth = std::min (depth, 5.2f);
    if (f.truePeakDb > -0.2f)
        depth = std::min (depth, 3.4f);
    if (isLoudGenre (genre))
        depth = std::min (depth, 3.8f);
    if (genre == Genre::acoustic || genre == Genre::acousticSolo || genre == Genre::chamber)
        depth = std::min (depth, 2.5f);
    if (genre == Genre::orchestral || genre == Genre::cinematic)
        depth = std::min (depth, 2.0f);
    // The lower limit is needed because a negative gap can bring the sum below 0, which would flip
    // the sign of the threshold.
    depth = clampTo (depth, 0.4f, 5.2f);

    // Shrinks by 1 dB for each dB of true peak. With a ceiling of -1, a peak of +2 and no drop it
    // allows 1 - 2 - 0.35 + 4.9 = 3.55 dB. It is never below 0.8, so the depth stays positive.
    const auto peakRoom = clampTo (std::abs (p.ceilingDb) - f.truePeakDb - 0.35f + 4.9f + drop, 0.8f, 5.2f);
    depth = std::min (depth, peakRoom);

    r.maximizerThresholdDb = -depth;
    r.maximizerCeilingDb = m.alreadyLoud || m.dense ? p.ceilingDb - 0.1f : p.ceilingDb;
}

// Outer bounds for widths, ratios and times; thresholds and gains are not touched here.
void applyRuleClamps (MasteringParameters& r) noexcept
{
    constexpr Bands lowestWidth { { 0.55f, 0.85f, 0.95f, 1.0f } };
    constexpr Bands widestWidth { { 0.92f, 1.42f, 1.58f, 1.68f } };
    constexpr Bands strongestRatio { { 6.4f, 6.0f, 5.2f, 4.6f } };
    constexpr Bands shortestAttackMs { { 5.0f, 5.0f, 2.0f, 1.0f } };
    constexpr Bands longestAttackMs { { 50.0f, 40.0f, 20.0f, 12.0f } };
    constexpr Bands shortestReleaseMs { { 80.0f, 70.0f, 60.0f, 50.0f } };
    constexpr Bands longestReleaseMs { { 240.0f, 220.0f, 180.0f, 160.0f } };

    for (size_t b = 0; b < 4; ++b)
    {
        r.stereoWidth[b] = clampTo (r.stereoWidth[b], lowestWidth[b], widestWidth[b]);
        auto& band = r.compressorBands[b];
        band.ratio = clampTo (band.ratio, 1.0f, strongestRatio[b]);
        band.attackMs = clampTo (band.attackMs, shortestAttackMs[b], longestAttackMs[b]);
        band.releaseMs = clampTo (band.releaseMs, shortestReleaseMs[b], longestReleaseMs[b]);
    }

    r.maximizerReleaseMs = clampTo (r.maximizerReleaseMs, 60.0f, 180.0f);
}

// Safe must beat both other scores; only when it does not are loud and transparent compared with
// each other.
MaximizerMode pickMode (float loud, float transparent, float safe) noexcept
{
    // Ties go to the lower index.
    if (safe > std::max (loud, transparent))
        return MaximizerMode::safe;

    return loud > transparent ? MaximizerMode::loud : MaximizerMode::transparent;
}
} // namespace

// The result depends on the calls staying in this order. The genre and direction in use are those
// of the resolved context, and the passed context is not read again after that.
MasteringParameters buildSuggestion (const MixFeatures& features, const MasteringContext& context)
{
    MasteringParameters r;

    // Without valid features the default parameters are returned before any rule reads a
    // measurement.
    if (! features.valid)
        return r;

    r.valid = true;

    auto detected = false;
    const auto resolved = resolveMasteringContext (features, context, detected);

    if (detected)
        juce::Logger::writeToLog (juce::String ("Cadelle auto context: genre=") + getGenreName (resolved.genre)
                                  + ", direction=" + getDirectionName (resolved.direction));

    const auto profile = getGenreProfile (resolved.genre);
    const auto style = getDirectionStyle (resolved.direction);
    const auto m = measure (features, profile, style, resolved.direction);

    suggestEqualizer (r, features, profile, style, m);
    suggestCrossovers (r, m);
    // The push is handed on because the maximizer depth grows with it.
    const auto push = suggestCompressor (r, features, profile, style, m);
    suggestWidths (r, features, profile, style, m);
    suggestReleaseAndDirection (r, profile, style, resolved.direction, m);
    scaleEqualizer (r, style, m);
    suggestDynamicEq (r, features, m);
    suggestOutputAndMaximizer (r, features, profile, resolved.genre, push, m);

    // The suggestion limits must come last: they also ease each ratio toward 1:1 before capping
    // it, so a band 0 ratio of 1.50 becomes 1.42 here and stays under its cap of 1.46.
    applyRuleClamps (r);
    applySuggestionLimits (r, features, false);

    // Chosen after the limits, so depth and release are the values actually returned. The
    // threshold is negated back into a positive depth; the other measures are those taken before
    // the rules ran.
    r.maximizerMode = static_cast<std::int32_t> (chooseMaximizerMode (features,
                                                                      resolved.genre,
                                                                      resolved.direction,
                                                                      m.target,
                                                                      m.weightedLoudness,
                                                                      -r.maximizerThresholdDb,
                                                                      r.maximizerReleaseMs,
                                                                      m.alreadyLoud,
                                                                      m.dense,
                                                                      m.crestExcess,
                                                                      m.headroom,
                                                                      m.cutNeed));
    return r;
}

// Adds up one score per mode from the measurements, shifts them by direction and mix state, and
// lets pickMode compare them. The genre parameter is unnamed and has no influence.
MaximizerMode chooseMaximizerMode (const MixFeatures& features,
                                   Genre,
                                   MasteringDirection direction,
                                   float targetLufs,
                                   float weightedLoudness,
                                   float depthDb,
                                   float releaseMs,
                                   bool alreadyLoud,
                                   bool dense,
                                   float crestExcess,
                                   float headroom,
                                   float cutNeed) noexcept
{
    const auto crest = features.crestDb;
    const auto tr = features.transientIndex;
    const auto tp = features.truePeakDb;
    const auto gap = targetLufs - weightedLoudness;

    auto loud = 0.46f * pos (gap - 1.2f) + 0.1f + 0.65f * headroom + 0.24f * pos (depthDb - 4.0f) + 0.18f * pos (10.8f - crest)
                + 0.2f * pos (2.2f - tr);
    auto transparent = 0.1f * pos (crest - 8.8f) + 0.35f + 0.16f * pos (tr - 1.9f) + 0.25f * crestExcess
                       + 0.008f * pos (releaseMs - 126.0f) - 0.1f * pos (9.8f - crest);
    // A direction outside the table is treated as balanced, as its style is.
    if (static_cast<std::int32_t> (direction) < 0 || static_cast<std::int32_t> (direction) > static_cast<std::int32_t> (MasteringDirection::aggressive))
        direction = MasteringDirection::balanced;

    // Loud and dense mixes raise this score directly and also lower the other two further down, so
    // they lean strongly toward the safe mode.
    auto safe = 0.9f * pos (tp + 0.45f) + (alreadyLoud ? 0.75f : 0.0f) + 0.12f + (dense ? 0.9f : 0.0f)
                + 0.18f * pos (crest - 12.2f) + 0.28f * pos (tr - 2.6f) + 0.24f * cutNeed
                + 0.55f * pos (features.sideToMid - 0.64f) + 0.014f * pos (releaseMs - 138.0f);

    switch (direction)
    {
        case MasteringDirection::balanced:
            transparent += 0.35f;
            break;
        case MasteringDirection::transparent:
            transparent += 0.95f;
            loud -= 0.45f;
            break;
        case MasteringDirection::warm:
            transparent += 0.2f;
            safe += 0.1f;
            break;
        case MasteringDirection::punchy:
            loud += 0.45f;
            break;
        case MasteringDirection::wide:
            safe += 0.12f;
            break;
        case MasteringDirection::aggressive:
            loud += 0.85f;
            transparent -= 0.18f;
            break;
    }

    if (alreadyLoud)
    {
        transparent -= 0.15f;
        loud -= 0.35f;
    }

    if (dense)
    {
        loud -= 0.8f;
        transparent -= 0.35f;
    }

    if (tp > -0.35f)
        loud -= 0.45f;

    // Grows from 0 at a cut need of 0.55 to about 0.2 at 1.0, so there is no jump at the
    // threshold.
    if (cutNeed > 0.55f)
        loud -= 0.45f * (cutNeed - 0.55f);

    const auto mode = pickMode (loud, transparent, safe);
    // A winning score is not enough for loud. In the balanced direction a gap of 3.2 and a
    // headroom of 0.5 can score 0.92 + 0.1 + 0.325 = 1.345 and win, yet the result is transparent.
    // That fallback does not look at the safe score again.
    const auto loudAllowed = direction == MasteringDirection::aggressive && gap > 2.5f && crest < 9.8f && ! alreadyLoud && ! dense;

    return mode == MaximizerMode::loud && ! loudAllowed ? MaximizerMode::transparent : mode;
}

// Same scheme for a reference match: crest, transients and width come from the reference, because
// that is the sound aimed for, and from the mix only its loudness and true peak. Nothing is
// written.
MaximizerMode chooseReferenceMaximizerMode (const MixFeatures& mix,
                                            const MixFeatures& reference,
                                            const MatchConfidence& confidence,
                                            float risk,
                                            float mixLoudness,
                                            float referenceLoudness,
                                            float depthDb,
                                            float releaseMs) noexcept
{
    const auto crest = reference.crestDb;
    const auto tr = reference.transientIndex;
    const auto lr = referenceLoudness;
    const auto lm = mixLoudness;

    // A reference at -9.4 and a mix at -11.4 give 0.55 * 1.0 + 0.1 + 0.28 * 1.25 = 1.0 before the
    // other terms. Risk above 0.4 and a reference true peak above -0.35 dB pull the score down.
    const auto loud = 0.55f * pos (lr + 10.4f) + 0.1f + 0.28f * pos ((lr - lm) - 0.75f) + 0.24f * pos (depthDb - 4.0f)
                      + 0.18f * pos (10.2f - crest) + 0.22f * pos (2.0f - tr) + 0.32f * confidence.loudness
                      - 0.35f * pos (risk - 0.4f) - 0.55f * pos (reference.truePeakDb + 0.35f);
    const auto transparent = 0.1f * pos (crest - 8.8f) + 0.4f + 0.18f * pos (tr - 1.9f) + 0.15f * pos (-lr - 11.2f)
                             + 0.008f * pos (releaseMs - 126.0f) + (confidence.overall < 0.25f ? 0.25f : 0.0f);
    // Weak confidence adds fixed amounts here and in the transparent score, so an uncertain match
    // drifts away from loud.
    const auto safe = 0.7f * pos (mix.truePeakDb + 0.4f) + 0.95f * pos (risk - 0.25f) + 0.12f + 0.22f * pos (crest - 12.0f)
                      + 0.3f * pos (tr - 2.5f) + 0.55f * pos (reference.sideToMid - 0.68f) + 0.014f * pos (releaseMs - 138.0f)
                      + (confidence.lowEndScore < 0.28f ? 0.35f : 0.0f) + (confidence.overall < 0.18f ? 0.18f : 0.0f);

    const auto mode = pickMode (loud, transparent, safe);
    // All five conditions must hold and the comparisons are strict: a reference exactly 2.0 dB
    // louder than the mix does not qualify, and a loud win then becomes transparent.
    const auto loudAllowed = confidence.overall > 0.62f && lr > -9.2f && lr - lm > 2.0f && risk < 0.35f && crest < 9.5f;

    return mode == MaximizerMode::loud && ! loudAllowed ? MaximizerMode::transparent : mode;
}

} // namespace vantor
