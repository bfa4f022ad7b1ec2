#pragma once

#include "engine/modules/MaximizerMode.h"

#include <array>
#include <cstdint>

namespace vantor
{

/** One complete suggestion for the whole chain, handed from the assistant's
    analysis to the editor and, on Apply, to the modules. A plain value: copied
    member by member, no ranges enforced here (applying snaps every field to its
    parameter's range). Band arrays run Low, LowMid, HighMid, High. */
struct MasteringParameters
{
    struct CompressorBand
    {
        float thresholdDb;
        float ratio;
        float attackMs;
        float releaseMs;
    };

    std::array<float, 15> eqGainDb { {} };
    std::array<float, 4> dynamicEqThresholdDb { { -26.0f, -28.0f, -30.0f, -32.0f } };
    std::array<float, 4> dynamicEqRangeDb { {} };
    std::array<float, 3> crossoverHz { { 120.0f, 1400.0f, 6000.0f } };
    std::array<CompressorBand, 4> compressorBands { { { -18.0f, 1.5f, 30.0f, 180.0f },
                                                      { -16.0f, 1.35f, 20.0f, 150.0f },
                                                      { -14.0f, 1.25f, 8.0f, 120.0f },
                                                      { -12.0f, 1.2f, 5.0f, 100.0f } } };
    std::array<float, 4> stereoWidth { { 0.1f, 0.95f, 1.18f, 1.35f } };
    float outputGain = 1.0f;
    float maximizerThresholdDb = -2.0f;
    float maximizerCeilingDb = -1.0f;
    float maximizerReleaseMs = 120.0f;
    std::int32_t maximizerMode = static_cast<std::int32_t> (MaximizerMode::transparent);
    bool valid = false;
};

} // namespace vantor
