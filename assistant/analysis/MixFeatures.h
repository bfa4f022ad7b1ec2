#pragma once

#include <array>

namespace vantor
{

/** The measurements of one mix (or reference) on which the assistant decides.
    A record that is not valid holds exactly the defaults below; consumers test
    `valid` first. Four-element arrays are the crossover bands Low (< 120 Hz),
    LowMid (120-1400 Hz), HighMid (1400-6000 Hz) and High (>= 6000 Hz); the
    fifteen-element arrays are the analysis bands that line up with the graphic
    equalizer's bands. */
struct MixFeatures
{
    float samplePeakDb = -100.0f;
    float truePeakDb = -100.0f;
    float rmsDb = -100.0f;
    float levelDb = -100.0f;
    float integratedLoudness = -100.0f;
    float maxShortTermLoudness = -100.0f;
    float crestDb = 0.0f;
    float transientIndex = 0.0f;
    float lowTiltDb = 0.0f;
    float highTiltDb = 0.0f;
    float correlation = 1.0f;
    float sideToMid = 0.0f;
    std::array<float, 15> bandLevelDb { {} };
    std::array<float, 15> bandResidualDb { {} };
    std::array<float, 15> bandPeakShare { {} };
    std::array<float, 15> bandDipShare { {} };
    std::array<float, 4> crossoverPeakDb { { -100.0f, -100.0f, -100.0f, -100.0f } };
    std::array<float, 4> crossoverRmsDb { { -100.0f, -100.0f, -100.0f, -100.0f } };
    std::array<float, 4> crossoverCrestDb { {} };
    std::array<float, 4> crossoverCorrelation { { 1.0f, 1.0f, 1.0f, 1.0f } };
    std::array<float, 4> crossoverSideToMid { {} };
    std::array<float, 4> crossoverFluxDb { {} };
    bool valid = false;
};

} // namespace vantor
