/*
 * Turns the equalizer's live parameter values into dB curves for drawing. update compares each
 * band with the values last applied, recomputes the bells that differ through computeBand and then
 * rebuilds the sum; isStale makes the same comparison without changing anything. The curves hold
 * no computed response until the first update, which renews each band because appliedRate starts
 * at 0 and an effective rate is above 0.
 */
#include "editor/EqualizerResponse.h"

#include "engine/DspHelpers.h"
#include "engine/modules/EqualizerModule.h"

#include <cmath>

namespace vantor
{

namespace
{
constexpr double fallbackRate = 48000.0;
constexpr double lowestHz = 20.0;
constexpr double decades = 1000.0; // 20 Hz to 20 kHz
constexpr double maxPointRatio = 0.49; // the points stay just below Nyquist
} // namespace

EqualizerResponse::EqualizerResponse (EqualizerModule& module, int points)
    : numPoints (juce::jmax (points, 2)),
      pointFrequencies ((size_t) numPoints, 0.0),
      magnitudes ((size_t) numPoints, 1.0),
      bandDb ((size_t) (numPoints * numBands), 0.0f),
      totalDb ((size_t) numPoints, 0.0f)
{
    for (int band = 0; band < numBands; ++band)
    {
        gainValues[(size_t) band] = module.parameters.getRawParameterValue (EqualizerModule::bandParameterId ("Gain", band));
        frequencyValues[(size_t) band] = module.parameters.getRawParameterValue (EqualizerModule::bandParameterId ("Freq", band));
        qValues[(size_t) band] = module.parameters.getRawParameterValue (EqualizerModule::bandParameterId ("Q", band));
        // A pass-through filter of second order: it reserves the five coefficient slots that
        // computeBand later overwrites without allocating.
        coefficients[(size_t) band] = new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    }
}

double EqualizerResponse::effectiveRate (double sampleRate) noexcept
{
    return sampleRate > 0.0 ? sampleRate : fallbackRate;
}

EqualizerResponse::BandValues EqualizerResponse::readBand (int band) const noexcept
{
    const auto i = (size_t) band;
    // A parameter the module does not have falls back to 0 dB at 1000 Hz with Q 1, a flat bell.
    return { gainValues[i] != nullptr ? gainValues[i]->load() : 0.0f,
             frequencyValues[i] != nullptr ? frequencyValues[i]->load() : 1000.0f,
             qValues[i] != nullptr ? qValues[i]->load() : 1.0f };
}

bool EqualizerResponse::isStale (double sampleRate) const noexcept
{
    if (effectiveRate (sampleRate) != appliedRate)
        return true;

    for (int band = 0; band < numBands; ++band)
    {
        const auto now = readBand (band);
        const auto& then = applied[(size_t) band];

        if (! bandValid[(size_t) band] || now.gainDb != then.gainDb || now.frequencyHz != then.frequencyHz || now.q != then.q)
            return true;
    }

    return false;
}

bool EqualizerResponse::update (double sampleRate)
{
    const auto rate = effectiveRate (sampleRate);
    const auto rateChanged = rate != appliedRate;

    if (rateChanged)
    {
        const auto top = maxPointRatio * rate;

        // Four points would lie at 20, 200, 2000 and 20000 Hz. At a rate of 22050 the cap is
        // 10804.5 Hz, so the last one moves down to it.
        for (int i = 0; i < numPoints; ++i)
            pointFrequencies[(size_t) i] = juce::jmin (lowestHz * std::pow (decades, (double) i / (double) (numPoints - 1)), top);

        appliedRate = rate;
    }

    auto renewed = false;

    for (int band = 0; band < numBands; ++band)
    {
        const auto now = readBand (band);
        const auto& then = applied[(size_t) band];

        // A new rate moves the points and changes the filter design, so it renews each band even
        // if its values are the same.
        if (! rateChanged && bandValid[(size_t) band] && now.gainDb == then.gainDb && now.frequencyHz == then.frequencyHz && now.q == then.q)
            continue;

        computeBand (band, now, rate);
        applied[(size_t) band] = now;
        bandValid[(size_t) band] = true;
        renewed = true;
    }

    if (renewed)
    {
        // Bells in series multiply their magnitudes, so their dB levels add: +6 and -2 give +4.
        // Summing again from zero keeps rounding errors from building up over many updates.
        std::fill (totalDb.begin(), totalDb.end(), 0.0f);

        for (int band = 0; band < numBands; ++band)
        {
            const auto* levels = getBandDb (band);

            for (int i = 0; i < numPoints; ++i)
                totalDb[(size_t) i] += levels[i];
        }
    }

    return renewed;
}

void EqualizerResponse::computeBand (int band, const BandValues& values, double rate) noexcept
{
    // Centres limited as the module limits them.
    const auto maxCentreHz = juce::jmax ((float) rate * EqualizerModule::maxCentreRatio, EqualizerModule::minCentreHz);
    const auto centreHz = juce::jlimit (EqualizerModule::minCentreHz, maxCentreHz, values.frequencyHz);
    // A Q of zero, below zero or not a number becomes 0.1.
    const auto q = values.q > 0.0f ? values.q : 0.1f;

    // The same bell the module filters with; a gain that is not a number draws flat, as it plays.
    const auto design = makePeakingBell ((float) rate, centreHz, q, finiteOr (values.gainDb, 0.0f));

    auto& set = *coefficients[(size_t) band];
    auto* c = set.getRawCoefficients();
    // The order is the one JUCE stores: the three feedforward terms, then a1 and a2, with a0
    // already normalised to 1.
    c[0] = design.b0;
    c[1] = design.b1;
    c[2] = design.b2;
    c[3] = design.a1;
    c[4] = design.a2;

    // magnitudes is scratch space shared by the bands, so it is converted to dB below before
    // another band overwrites it.
    set.getMagnitudeForFrequencyArray (pointFrequencies.data(), magnitudes.data(), (size_t) numPoints, rate);

    auto* levels = bandDb.data() + (size_t) band * (size_t) numPoints;

    for (int i = 0; i < numPoints; ++i)
        levels[i] = gainToDecibels ((float) magnitudes[(size_t) i]);

    ++numBandUpdates;
}

const float* EqualizerResponse::getBandDb (int band) const noexcept
{
    // Bands lie one after another in a single array: with 200 points, band 2 starts at index 400.
    // An index out of range gives the nearest band, so 20 reads band 14.
    return bandDb.data() + (size_t) juce::jlimit (0, numBands - 1, band) * (size_t) numPoints;
}

} // namespace vantor
