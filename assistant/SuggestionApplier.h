#pragma once

#include "assistant/MasteringParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vantor
{

/** Writes a suggestion into one mastering module, whatever its valid flag:
    every value through its parameter's own range (snapped to its interval,
    clamped), with the host notified, no gesture and no Bypass touched. A value
    that is not finite is skipped and leaves its parameter as it was; a
    processor that is not a mastering module is left alone. */
void applyParametersToModule (juce::AudioProcessor& processor, const MasteringParameters& parameters);

} // namespace vantor
