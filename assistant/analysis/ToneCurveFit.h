#pragma once

#include "assistant/analysis/MixFeatures.h"

#include <array>

namespace vantor
{

/** What the equalizer should follow to bring a mix's tone toward a reference's: per band, the
    level change in dB and how much the band counts (0 to 1). */
struct ToneTarget
{
    std::array<float, 15> targetDb { {} };
    std::array<float, 15> weights { {} };
};

/** The tonal difference between reference and mix over the fifteen analysis bands, with the
    overall level difference removed: bands that lie 50 dB or more below either track's loudest
    band, or above 0.45 times the lower sample rate, do not count; the outermost bands move less;
    the curve follows the reference more closely the higher toneScore (0 to 1) is. Each target
    lies within +-6 dB. */
ToneTarget computeToneTarget (const MixFeatures& mix,
                              const MixFeatures& reference,
                              float toneScore,
                              double mixSampleRate,
                              double referenceSampleRate);

/** The fifteen graphic-equalizer gains in dB whose combined bell response at the band centres
    best follows targetDb (15 values) in the weighted least-squares sense (weights: 15 values,
    0 to 1), with a small penalty on every gain. Bands above 0.45 times sampleRate stay at 0.
    Every gain lies within +-|maxGainDb|. Non-finite targets or weights count as weight 0. */
std::array<float, 15> fitToneCurve (const float* targetDb, const float* weights, double sampleRate, float maxGainDb);

} // namespace vantor
