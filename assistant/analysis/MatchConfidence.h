#pragma once

#include "assistant/analysis/MixFeatures.h"

#include <juce_core/juce_core.h>

namespace vantor
{

/** How alike a mix and a reference are (the scores, 0 to 1) and how far each
    part of the reference match may move the mix toward the reference (the
    amounts, factors around 1). */
struct MatchConfidence
{
    float toneScore = 0.0f;
    float dynamicsScore = 0.0f;
    float transientScore = 0.0f;
    float widthScore = 0.0f;
    float loudnessScore = 0.0f;
    float overall = 0.0f;
    float tone = 0.0f;
    float glue = 0.0f;
    float transient = 0.0f;
    float width = 0.0f;
    float loudness = 0.0f;
    float lowEndScore = 0.0f;
};

/** The loudness in LUFS by which a mix and a reference are compared: the integrated loudness,
    or the level in dB when nothing passed the loudness gates. */
float loudnessOf (const MixFeatures& features) noexcept;

/** Compares a mix with a reference; both records should be valid. */
MatchConfidence computeMatchConfidence (const MixFeatures& mix, const MixFeatures& reference) noexcept;

/** Fills overall and the five match amounts of a record that holds the five
    scores and lowEndScore; loudnessDifferenceDb is the distance in dB between
    the two loudnesses. */
MatchConfidence deriveMatchAmounts (MatchConfidence scores, float loudnessDifferenceDb) noexcept;

/** The diagnostic line for a confidence: overall and the five amounts, two decimals each. */
juce::String describeMatchConfidence (const MatchConfidence& confidence);

/** Writes describeMatchConfidence to the current JUCE logger. */
void logMatchConfidence (const MatchConfidence& confidence);

} // namespace vantor
