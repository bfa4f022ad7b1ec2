#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

// An independent, double-precision reference for the equalizer's drawn curves.
namespace peakingreference
{

struct Band
{
    int index;
    double frequencyHz, gainDb, q;
};

/** |H| of the RBJ cookbook peaking EQ at frequencyHz, designed and evaluated in double precision. */
inline double magnitude (double sampleRate, double centreHz, double q, double gainDb, double frequencyHz)
{
    const auto pi = 3.14159265358979323846;
    const auto a = std::pow (10.0, gainDb / 40.0);
    const auto w0 = 2.0 * pi * centreHz / sampleRate;
    const auto alpha = std::sin (w0) / (2.0 * q);
    const auto cw = std::cos (w0);

    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * frequencyHz / sampleRate);
    const auto z2 = z1 * z1;
    const auto numerator = (1.0 + alpha * a) - 2.0 * cw * z1 + (1.0 - alpha * a) * z2;
    const auto denominator = (1.0 + alpha / a) - 2.0 * cw * z1 + (1.0 - alpha / a) * z2;
    return std::abs (numerator / denominator);
}

/** The level in dB of all bands in series at frequencyHz, each centre limited to 20 Hz .. 0.45 of the rate. */
inline double seriesDb (double sampleRate, const std::vector<Band>& bands, double frequencyHz)
{
    auto db = 0.0;

    for (const auto& b : bands)
    {
        const auto centre = std::clamp (b.frequencyHz, 20.0, 0.45 * sampleRate);
        db += 20.0 * std::log10 (magnitude (sampleRate, centre, b.q, b.gainDb, frequencyHz));
    }

    return db;
}

/** Point i of n on the plot's log axis from 20 Hz to 20 kHz, kept at or below 0.49 of the rate. */
inline double pointFrequency (int i, int n, double sampleRate)
{
    return std::min (20.0 * std::pow (1000.0, (double) i / (double) (n - 1)), 0.49 * sampleRate);
}

} // namespace peakingreference
