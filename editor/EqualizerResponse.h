#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

namespace vantor
{

class EqualizerModule;

/** The equalizer's response as the editor draws it: the dB level of each bell and of all fifteen in
    series at log-spaced points from 20 Hz to 20 kHz. Each band keeps the values its curve was made
    from; an update renews only the bands whose gain, frequency or Q moved (all of them when the
    rate changed) and allocates nothing. */
class EqualizerResponse
{
public:
    static constexpr int numBands = 15;

    /** Reads the module's band parameters; numPoints curve points, at least 2. */
    EqualizerResponse (EqualizerModule& module, int numPoints);

    /** The rate the curve is computed for: sampleRate, or 48000 when it is not above 0. */
    static double effectiveRate (double sampleRate) noexcept;

    /** True when a band value or the rate differs from those of the current curve. */
    bool isStale (double sampleRate) const noexcept;

    /** Renews the bands that moved and the sum; returns true when anything was renewed. */
    bool update (double sampleRate);

    int getNumPoints() const noexcept { return numPoints; }

    /** The summed response in dB, getNumPoints() values. */
    const float* getTotalDb() const noexcept { return totalDb.data(); }

    /** One band's response in dB, getNumPoints() values. */
    const float* getBandDb (int band) const noexcept;

    /** Where point i is evaluated in Hz: 20 * 1000^(i / (n - 1)), at most 0.49 of the rate. */
    double getPointFrequency (int i) const noexcept { return pointFrequencies[(size_t) i]; }

    /** How many single-band responses have been computed since construction. */
    int getNumBandUpdates() const noexcept { return numBandUpdates; }

private:
    struct BandValues
    {
        float gainDb = 0.0f;
        float frequencyHz = 0.0f;
        float q = 0.0f;
    };

    BandValues readBand (int band) const noexcept;
    void computeBand (int band, const BandValues& values, double rate) noexcept;

    const int numPoints;
    std::array<std::atomic<float>*, numBands> gainValues {};
    std::array<std::atomic<float>*, numBands> frequencyValues {};
    std::array<std::atomic<float>*, numBands> qValues {};

    std::array<BandValues, numBands> applied {};
    std::array<bool, numBands> bandValid {};
    double appliedRate = 0.0;

    // One coefficient set per band, written in place at each renewal.
    std::array<juce::dsp::IIR::Coefficients<float>::Ptr, numBands> coefficients;
    std::vector<double> pointFrequencies;
    std::vector<double> magnitudes;
    std::vector<float> bandDb;
    std::vector<float> totalDb;
    int numBandUpdates = 0;

    JUCE_DECLARE_NON_COPYABLE (EqualizerResponse)
};

} // namespace vantor
