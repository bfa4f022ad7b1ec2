#pragma once

#include "assistant/MasteringParameters.h"
#include "assistant/analysis/GenreClassification.h"
#include "assistant/analysis/MatchConfidence.h"
#include "assistant/analysis/MixFeatures.h"

namespace vantor
{

/** Derives a complete, limited suggestion for every module from the features
    of a mix and the requested context (detected when both its values are 0,
    which is logged). Features that are not valid give the default record,
    not valid. */
MasteringParameters buildSuggestion (const MixFeatures& features, const MasteringContext& context);

/** The maximizer mode of an automatic suggestion. targetLufs and
    weightedLoudness in LUFS, depthDb the maximizer's depth (minus its
    threshold), releaseMs its release; crestExcess, headroom and cutNeed are
    the rules' 0-to-1 measures. Loud is kept only for the aggressive direction. */
MaximizerMode chooseMaximizerMode (const MixFeatures& features,
                                   Genre genre,
                                   MasteringDirection direction,
                                   float targetLufs,
                                   float weightedLoudness,
                                   float depthDb,
                                   float releaseMs,
                                   bool alreadyLoud,
                                   bool dense,
                                   float crestExcess,
                                   float headroom,
                                   float cutNeed) noexcept;

/** The maximizer mode of a reference match. risk is 0 to 1; mixLoudness and
    referenceLoudness in LUFS (the reference's clamped to -16 to -8.8 by the
    caller); depthDb and releaseMs as for chooseMaximizerMode. Loud is kept only
    for a close, safe, louder reference. */
MaximizerMode chooseReferenceMaximizerMode (const MixFeatures& mix,
                                            const MixFeatures& reference,
                                            const MatchConfidence& confidence,
                                            float risk,
                                            float mixLoudness,
                                            float referenceLoudness,
                                            float depthDb,
                                            float releaseMs) noexcept;

} // namespace vantor
