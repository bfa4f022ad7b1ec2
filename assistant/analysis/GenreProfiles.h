#pragma once

#include "assistant/analysis/GenreClassification.h"

namespace vantor
{

/** What a genre wants from a master: its loudness target (LUFS), how much low
    end, presence, air, width and glue (factors), how far a band may stand out
    before it counts as a resonance below and from 800 Hz (dB), how much crest it
    keeps (dB) and its maximizer ceiling (dBFS). */
struct GenreProfile
{
    float targetLufs = 0.0f;
    float lowEmphasis = 0.0f;
    float presenceEmphasis = 0.0f;
    float airEmphasis = 0.0f;
    float widthEmphasis = 0.0f;
    float glueEmphasis = 0.0f;
    float resonanceToleranceLowDb = 0.0f;
    float resonanceToleranceHighDb = 0.0f;
    float crestOffsetDb = 0.0f;
    float ceilingDb = 0.0f;
};

/** How a direction shifts a suggestion: a scale of all equalizer moves, a
    loudness offset (LU) added to the genre's target, and offsets added to the
    genre's width, glue and air wishes, plus a warmth amount. */
struct DirectionStyle
{
    float eqScale = 1.0f;
    float loudnessOffsetDb = 0.0f;
    float widthOffset = 0.0f;
    float glueOffset = 0.0f;
    float airOffset = 0.0f;
    float warmth = 0.0f;
};

/** The genre's profile; universal and any value outside the table give the universal row. */
GenreProfile getGenreProfile (Genre genre) noexcept;

/** The direction's style; balanced and any value outside the table give the neutral balanced row. */
DirectionStyle getDirectionStyle (MasteringDirection direction) noexcept;

} // namespace vantor
