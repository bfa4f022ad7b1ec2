#pragma once

#include "assistant/MasteringParameters.h"
#include "assistant/analysis/MixFeatures.h"

namespace vantor
{

/** How risky a matched record is for the mix, 0 or more: heavy equalizer boosts, deep and dense
    compression, extreme widening, a hard-driven maximizer, a mix whose true peak already lies
    above the ceiling or that is louder than the reference. mixLoudness and
    clampedReferenceLoudness are in LUFS. */
float computeProcessingRisk (const MasteringParameters& params,
                             const MixFeatures& mix,
                             float mixLoudness,
                             float clampedReferenceLoudness);

/** Pulls the record toward gentler settings in proportion to the risk (full effect from a risk
    of about 2.73) and logs one line; a risk of 0 or less changes nothing and logs nothing. */
void applySafetySoftening (MasteringParameters& params, float risk);

} // namespace vantor
