#pragma once

#include "assistant/analysis/GenreClassification.h"
#include "assistant/analysis/MixFeatures.h"

#include <cstddef>

namespace testrecords
{

/** A valid record that sits exactly on a centroid in every compared feature;
    levelDb follows the loudness, the true peak sits 3 dB below full scale and
    the spectrum is flat. */
inline vantor::MixFeatures featuresAt (const vantor::GenreCentroid& centroid)
{
    vantor::MixFeatures f;
    f.valid = true;
    f.lowTiltDb = centroid.lowTiltDb;
    f.highTiltDb = centroid.highTiltDb;
    f.crestDb = centroid.crestDb;
    f.integratedLoudness = centroid.integratedLoudness;
    f.levelDb = centroid.integratedLoudness;
    f.maxShortTermLoudness = centroid.integratedLoudness + 2.0f;
    f.truePeakDb = -3.0f;
    f.samplePeakDb = -3.0f;
    f.rmsDb = f.truePeakDb - f.crestDb;
    f.sideToMid = centroid.sideToMid;
    f.correlation = centroid.correlation;
    f.crossoverSideToMid = centroid.crossoverSideToMid;
    f.crossoverCrestDb = centroid.crossoverCrestDb;

    for (std::size_t b = 0; b < 4; ++b)
    {
        f.crossoverRmsDb[b] = -20.0f - 2.0f * static_cast<float> (b);
        f.crossoverPeakDb[b] = f.crossoverRmsDb[b] + f.crossoverCrestDb[b];
        f.crossoverCorrelation[b] = centroid.correlation;
    }

    return f;
}

/** A valid, unremarkable mix: moderate loudness (-14 LUFS), crest 10 dB,
    flat tilts and spectrum, a moderately wide image, true peak -3 dBTP. It is
    neither hot, dense, bright, narrow nor already wide. */
inline vantor::MixFeatures neutralFeatures()
{
    vantor::MixFeatures f;
    f.valid = true;
    f.integratedLoudness = -14.0f;
    f.levelDb = -14.0f;
    f.maxShortTermLoudness = -12.0f;
    f.truePeakDb = -3.0f;
    f.samplePeakDb = -3.2f;
    f.crestDb = 10.0f;
    f.rmsDb = -13.0f;
    f.transientIndex = 1.5f;
    f.correlation = 0.7f;
    f.sideToMid = 0.3f;
    f.crossoverRmsDb = { { -20.0f, -20.0f, -20.0f, -22.0f } };
    f.crossoverCrestDb = { { 8.0f, 8.0f, 8.0f, 8.0f } };
    f.crossoverPeakDb = { { -12.0f, -12.0f, -12.0f, -14.0f } };
    f.crossoverCorrelation = { { 0.95f, 0.8f, 0.7f, 0.6f } };
    f.crossoverSideToMid = { { 0.05f, 0.2f, 0.3f, 0.4f } };
    f.crossoverFluxDb = { { 1.5f, 1.5f, 1.5f, 1.5f } };
    return f;
}

} // namespace testrecords
