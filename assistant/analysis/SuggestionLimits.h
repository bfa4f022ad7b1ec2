#pragma once

#include "assistant/MasteringParameters.h"
#include "assistant/analysis/MixFeatures.h"

namespace vantor
{

/** Keeps every field of a suggestion inside the assistant's own ranges, in
    place, and ties the dynamic-equalizer and compressor thresholds to the RMS
    level of each crossover band of the mix (features.crossoverRmsDb, dBFS), so
    no threshold sits far below its band. referenceMode selects the reference
    set (equalizer gains untouched, looser dynamics and widths), otherwise the
    automatic set. crossoverHz, maximizerMode and valid are never touched. */
void applySuggestionLimits (MasteringParameters& params, const MixFeatures& features, bool referenceMode) noexcept;

} // namespace vantor
