#include "engine/modules/TruePeakLimiter.h"
#include "TestSignals.h"
#include "support/BlockProcessing.h"
#include "support/InterpolatorReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

// The stage's wide paths (the interpolator's and the peak search's, where the CPU has them) and
// its portable one make the same decisions: on noise far over the ceiling, in odd-sized blocks,
// their outputs agree but for rounding, and both hold every sample under the ceiling while
// leaving it close to there (the gain is not simply turned down).
TEST (TruePeakLimiter, WideAndPortablePathsLimitAlike)
{
    constexpr double rate = 48000.0;
    constexpr float ceiling = 0.5f;
    const auto input = testsignals::gaussianNoise (2, 24000, 61u, 0.4);

    const auto render = [&] (bool allowWidePaths) {
        vantor::TruePeakLimiter stage (true, allowWidePaths);
        stage.prepare (rate);
        auto audio = input;

        for (int start = 0, size = 1; start < audio.getNumSamples(); start += size, size = size * 5 % 700 + 1)
        {
            const auto count = std::min (size, audio.getNumSamples() - start);
            float* channels[] { audio.getWritePointer (0, start), audio.getWritePointer (1, start) };
            stage.process (channels, 2, count, ceiling);
        }

        return audio;
    };

    const auto wide = render (true);
    const auto portable = render (false);
    const auto from = vantor::TruePeakLimiter::detectorDelaySamples + 48;
    auto peak = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = from; i < wide.getNumSamples(); ++i)
        {
            ASSERT_NEAR (wide.getSample (ch, i), portable.getSample (ch, i), 1.0e-5f) << "channel " << ch << " sample " << i;
            ASSERT_LT (std::abs (wide.getSample (ch, i)), ceiling) << "channel " << ch << " sample " << i;
            peak = std::max (peak, std::abs (wide.getSample (ch, i)));
        }
    }

    EXPECT_GT (peak, ceiling * std::pow (10.0f, -0.6f / 20.0f));
}

//==============================================================================
namespace
{
using Stage = vantor::TruePeakLimiter;

double toDb (double gain) { return 20.0 * std::log10 (gain); }

/** Where the stage aims its peaks under a ceiling. */
double aimUnder (double ceiling) { return ceiling * std::pow (10.0, -Stage::marginDb / 20.0); }

/** The stage run over a copy of the input, in blocks whose sizes cycle through blockSizes. */
juce::AudioBuffer<float> limit (Stage& stage, const juce::AudioBuffer<float>& input, float ceiling, std::initializer_list<int> blockSizes)
{
    return testsupport::processInBlocks (input, blockSizes, [&] (juce::AudioBuffer<float>& block) {
        stage.process (block.getArrayOfWritePointers(), block.getNumChannels(), block.getNumSamples(), ceiling);
    });
}

/** Power in bins 0 to size / 2 of one channel's 1 << order samples from start, under a 4-term
    Blackman-Harris window (side lobes 92 dB down), by a radix-2 FFT in double precision, whose
    rounding stays far under the sidebands measured. */
std::vector<double> powerSpectrum (const juce::AudioBuffer<float>& audio, int channel, int start, int order)
{
    const auto size = static_cast<size_t> (1) << order;
    std::vector<std::complex<double>> data (size);

    for (size_t i = 0, reversed = 0; i < size; ++i)
    {
        const auto x = juce::MathConstants<double>::twoPi * static_cast<double> (i) / static_cast<double> (size);
        const auto w = 0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2.0 * x) - 0.01168 * std::cos (3.0 * x);
        data[reversed] = w * audio.getSample (channel, start + static_cast<int> (i));

        // The next index with its bits reversed.
        auto bit = size >> 1;

        for (; (reversed & bit) != 0; bit >>= 1)
            reversed ^= bit;

        reversed |= bit;
    }

    for (size_t half = 1; half < size; half *= 2)
    {
        for (size_t j = 0; j < half; ++j)
        {
            const auto twiddle = std::polar (1.0, -juce::MathConstants<double>::pi * static_cast<double> (j) / static_cast<double> (half));

            for (auto k = j; k < size; k += 2 * half)
            {
                const auto odd = twiddle * data[k + half];
                data[k + half] = data[k] - odd;
                data[k] += odd;
            }
        }
    }

    std::vector<double> power (size / 2 + 1);

    for (size_t k = 0; k < power.size(); ++k)
        power[k] = std::norm (data[k]);

    return power;
}

enum class Material
{
    toneBursts, // a tone 3 dB under the ceiling, raised by short raised-cosine bursts to 3 dB over it
    noise, // white Gaussian noise 9 dB under the ceiling (RMS): overs every few milliseconds
    lowNoise // the same, with nothing above 4 kHz
};

constexpr double underDb = -3.0, overDb = 3.0; // the tone's level and its bursts' top, re the ceiling
constexpr double burstMs = 10.0, firstBurstMs = 60.0, burstSpacingMs = 150.0;
constexpr float hearingCeiling = 0.8f;

/** A signal for the stage, with the envelope of its tone (its true peak at each sample) and the
    input samples at which each burst's over ends (the last whose envelope is over the aim). */
struct Programme
{
    juce::AudioBuffer<float> audio;
    std::vector<double> envelope;
    std::vector<int> overEnds;
};

Programme toneWithBursts (double frequency, double rate, int numSamples)
{
    Programme p { juce::AudioBuffer<float> (2, numSamples), std::vector<double> (static_cast<size_t> (numSamples)), {} };
    const auto low = hearingCeiling * std::pow (10.0, underDb / 20.0);
    const auto high = hearingCeiling * std::pow (10.0, overDb / 20.0);
    const auto aim = aimUnder (hearingCeiling);
    const auto burstLength = static_cast<int> (burstMs * 0.001 * rate);
    const auto spacing = static_cast<int> (burstSpacingMs * 0.001 * rate);

    for (int i = 0; i < numSamples; ++i)
        p.envelope[static_cast<size_t> (i)] = low;

    for (auto start = static_cast<int> (firstBurstMs * 0.001 * rate); start + burstLength + spacing / 2 < numSamples; start += spacing)
    {
        auto overEnd = start;

        for (int i = 0; i <= burstLength; ++i)
        {
            const auto rise = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / burstLength);
            const auto level = low + (high - low) * rise;
            p.envelope[static_cast<size_t> (start + i)] = level;
            overEnd = level > aim ? start + i : overEnd;
        }

        p.overEnds.push_back (overEnd);
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            p.audio.setSample (ch, i, static_cast<float> (p.envelope[static_cast<size_t> (i)] * std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate)));

    return p;
}

/** Gaussian noise of the given RMS with nothing from `cutoff` up (built bin by bin, so exactly). */
juce::AudioBuffer<float> bandLimitedNoise (int order, double rate, double cutoff, double rms, unsigned seed)
{
    const auto size = 1 << order;
    juce::dsp::FFT fft (order);
    std::mt19937 rng (seed);
    std::normal_distribution<float> gauss;
    juce::AudioBuffer<float> audio (2, size);

    for (int ch = 0; ch < 2; ++ch)
    {
        std::vector<float> data (static_cast<size_t> (2 * size), 0.0f);

        for (int k = 1; k < size / 2 && k * rate / size < cutoff; ++k)
        {
            data[static_cast<size_t> (2 * k)] = gauss (rng);
            data[static_cast<size_t> (2 * k + 1)] = gauss (rng);
        }

        fft.performRealOnlyInverseTransform (data.data());
        auto sum = 0.0;

        for (int i = 0; i < size; ++i)
            sum += static_cast<double> (data[static_cast<size_t> (i)]) * data[static_cast<size_t> (i)];

        const auto scale = static_cast<float> (rms / std::sqrt (sum / size));

        for (int i = 0; i < size; ++i)
            audio.setSample (ch, i, data[static_cast<size_t> (i)] * scale);
    }

    return audio;
}

struct HearingCase
{
    const char* name;
    Material material;
    double sampleRate;
    double frequency; // the tone's
    double mostSpreadDb; // energy away from the material, re all of it (NaN: not measured)
    double mostExcessLossDb; // level taken away beyond what the overs need
    double mostRecoveryMs; // from the end of an over until the gain is within 0.1 dB of 1 (tones)
};

class TruePeakLimiterHearingTest : public ::testing::TestWithParam<HearingCase>
{
};
} // namespace

// What a listener gets from the stage alone, on tones with isolated overs (one of them near the
// band edge) and on noise that is over every few milliseconds: the gain's movements spread little
// energy away from the material, the stage takes away little more level than the overs need,
// the overs are held under the ceiling, and after an over the gain is soon back at 1.
//
// The spread is what the gain changed (the output less the delayed input) more than 3 kHz from
// the tone, or above twice the 4 kHz band of the low noise, re the whole output, in a
// Blackman-Harris-windowed FFT over the whole signal. Held, released and smoothed by two running
// means, the gain has its corners rounded twice and its sidebands fall fast: they stay 8 dB or
// more under the bounds; a gain smoothed once, with corners, puts some 20 dB more there on the
// 1 kHz tones and the low noise (on the tone near the band edge, only a few dB). On white noise a
// gain's sidebands land where the noise already is and change nothing one could measure: there
// the spread is not checked.
//
// The level taken away is the output's RMS loss over the whole signal beyond the least any gain
// could cost: for a tone, the gain that brings its envelope to the aim, sample by sample; for
// noise, the gain that brings each sample there (a clip at the aim, which holds no peak between
// samples, so the stage must cost more). The tones cost 0.1 dB more than that, the noises under
// 0.8 (low) and 1.9 dB (white); a release three times as long costs 0.15 dB more on the tones and
// over 0.4 dB more on noise, where the stage is always releasing.
//
// The recovery after an over is bounded by the 5 ms release alone: at the over's end the gain is
// at most 3.45 dB down (the top of the burst brought to the aim, 1 - g = 0.328) and comes back at
// least as fast as e^(-t / 5 ms), so it is within 0.1 dB (1 - g = 0.0114) after
// 5 ln (0.328 / 0.0114) = 16.8 ms; the means' span of 1 ms adds at most 1 ms.
TEST_P (TruePeakLimiterHearingTest, SpreadsLittleTakesLittleAndRecoversSoon)
{
    const auto& c = GetParam();
    Stage stage;
    stage.prepare (c.sampleRate);
    const auto latency = stage.getLatencySamples();
    const auto order = c.sampleRate > 50000.0 ? 16 : 15;
    const auto size = 1 << order;
    const auto numSamples = size + latency;
    const auto aim = aimUnder (hearingCeiling);
    const auto noiseRms = hearingCeiling * std::pow (10.0, -9.0 / 20.0);

    Programme input;

    if (c.material == Material::toneBursts)
    {
        input = toneWithBursts (c.frequency, c.sampleRate, numSamples);
    }
    else
    {
        const auto cutoff = c.material == Material::lowNoise ? 4000.0 : c.sampleRate;
        input.audio = bandLimitedNoise (order, c.sampleRate, cutoff, noiseRms, 71u);
        input.audio.setSize (2, numSamples, true, true);
    }

    const auto output = limit (stage, input.audio, hearingCeiling, { 512, 37, 256 });

    // The spread: what the gain changed (the output less the delayed input) away from the
    // material, re the whole output, in both channels' spectra.
    if (! std::isnan (c.mostSpreadDb))
    {
        juce::AudioBuffer<float> aligned (2, size), change (2, size);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < size; ++i)
            {
                aligned.setSample (ch, i, output.getSample (ch, i + latency));
                change.setSample (ch, i, output.getSample (ch, i + latency) - input.audio.getSample (ch, i));
            }
        }

        auto away = 0.0, all = 0.0;

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto changed = powerSpectrum (change, ch, 0, order);
            const auto whole = powerSpectrum (aligned, ch, 0, order);

            for (size_t k = 0; k < whole.size(); ++k)
            {
                const auto f = static_cast<double> (k) * c.sampleRate / size;
                all += whole[k];
                away += (c.material == Material::toneBursts ? std::abs (f - c.frequency) > 3000.0 : f > 8000.0) ? changed[k] : 0.0;
            }
        }

        const auto spreadDb = 10.0 * std::log10 (away / all);
        RecordProperty ("spreadDb", juce::String (spreadDb, 1).toStdString());
        EXPECT_LE (spreadDb, c.mostSpreadDb);
    }

    // The overs held: the output's true peak, read 4x by JUCE's windowed-sinc interpolator.
    const auto truePeakDb = toDb (testsupport::interpolatorTruePeak (output, 2, 0) / hearingCeiling);
    RecordProperty ("truePeakDb", juce::String (truePeakDb, 2).toStdString());
    EXPECT_LE (truePeakDb, 0.0);

    // The level taken away, against the least a gain that holds the overs at the aim costs.
    auto inputEnergy = 0.0, outputEnergy = 0.0, leastCost = 0.0;

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < size; ++i)
        {
            const auto x = static_cast<double> (input.audio.getSample (ch, i));
            const auto y = static_cast<double> (output.getSample (ch, i + latency));
            const auto peak = c.material == Material::toneBursts ? input.envelope[static_cast<size_t> (i)] : std::abs (x);
            const auto g = std::min (1.0, aim / peak);
            inputEnergy += x * x;
            outputEnergy += y * y;
            leastCost += g * g * x * x;
        }
    }

    const auto excessLossDb = 10.0 * std::log10 (leastCost / outputEnergy);
    RecordProperty ("lossDb", juce::String (10.0 * std::log10 (inputEnergy / outputEnergy), 2).toStdString());
    RecordProperty ("excessLossDb", juce::String (excessLossDb, 2).toStdString());
    EXPECT_LE (excessLossDb, c.mostExcessLossDb);

    // The recovery: the gain (the output over the delayed input, where the tone is well away
    // from 0) after each over, until the next burst begins.
    if (c.material == Material::toneBursts)
    {
        ASSERT_GE (input.overEnds.size(), 3u);
        const auto lowest = std::pow (10.0, -0.1 / 20.0), highest = std::pow (10.0, 0.1 / 20.0);
        auto slowest = 0.0;

        for (size_t b = 0; b < input.overEnds.size(); ++b)
        {
            const auto from = input.overEnds[b];
            const auto to = b + 1 < input.overEnds.size() ? input.overEnds[b + 1] - static_cast<int> (burstMs * 0.001 * c.sampleRate) : size;
            auto lastAway = from;

            for (int i = from; i < to; ++i)
            {
                const auto x = static_cast<double> (input.audio.getSample (0, i));
                const auto gain = output.getSample (0, i + latency) / x;

                if (std::abs (x) > 0.25 * input.envelope[static_cast<size_t> (i)] && ! (gain >= lowest && gain <= highest))
                    lastAway = i;
            }

            ASSERT_LT (lastAway, to - static_cast<int> (0.01 * c.sampleRate)) << "the gain is not back before the next burst";
            slowest = std::max (slowest, 1000.0 * (lastAway - from) / c.sampleRate);
        }

        RecordProperty ("recoveryMs", juce::String (slowest, 1).toStdString());
        EXPECT_LE (slowest, c.mostRecoveryMs);
    }
}

INSTANTIATE_TEST_SUITE_P (TruePeakLimiter,
                          TruePeakLimiterHearingTest,
                          ::testing::Values (HearingCase { "tone1kHzBursts48k", Material::toneBursts, 48000.0, 1000.0, -95.0, 0.2, 17.8 },
                                             HearingCase { "tone1kHzBursts44k1", Material::toneBursts, 44100.0, 1000.0, -95.0, 0.2, 17.8 },
                                             HearingCase { "tone1kHzBursts96k", Material::toneBursts, 96000.0, 1000.0, -95.0, 0.2, 17.8 },
                                             HearingCase { "toneNearBandEdgeBursts48k", Material::toneBursts, 48000.0, 19500.0, -95.0, 0.2, 17.8 },
                                             HearingCase { "whiteNoise48k", Material::noise, 48000.0, 0.0, std::nan (""), 2.1, 0.0 },
                                             HearingCase { "lowNoise48k", Material::lowNoise, 48000.0, 0.0, -88.0, 0.95, 0.0 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
namespace
{
struct SearchCase
{
    const char* name;
    Stage::SearchPath path;
};

class TruePeakLimiterSearchTest : public ::testing::TestWithParam<SearchCase>
{
};
} // namespace

// Each path of the search for the tops between the interpolator's points reads them right: a
// steady sine of amplitude A, 1 dB over the aim, comes out as g A sin, with g the output over the
// delayed input, so its peak is g A, which must land on the aim. The sines are at 2 fs / n, so
// that every top falls at the same place between the points, here half-way: the four points a
// sample then miss it by 1 - cos (pi / 2n), 0.22 dB at n = 7 (13.7 kHz) down to 0.03 dB at
// n = 19 (5.1 kHz), which the parabola makes up to within 0.008 dB (at n = 7; it reads a little
// low). With every top alike, a search that reads them low or high moves every g. Once the
// onset's reduction has been released, every g A lies between 0.03 dB under the aim (the
// interpolator's passband error, with room) and 0.02 dB over it (the parabola's own error, and
// the interpolator's).
TEST_P (TruePeakLimiterSearchTest, ASteadySinesPeakLandsOnTheAim)
{
    const auto& c = GetParam();

    if (c.path == Stage::SearchPath::avx512 && ! (juce::SystemStats::hasAVX512F() && juce::SystemStats::hasAVX512DQ()))
        GTEST_SKIP() << "the CPU has no AVX-512F and DQ";

    constexpr double rate = 48000.0;
    constexpr float ceiling = 0.9f;
    const auto aim = aimUnder (ceiling);
    const auto amplitude = aim * std::pow (10.0, 1.0 / 20.0);

    for (const auto n : { 96, 19, 11, 8, 7 })
    {
        const auto frequency = 2.0 * rate / n;
        SCOPED_TRACE (juce::String (frequency, 1).toStdString() + " Hz");

        // The first top an eighth of a sample in, half-way between the points at 0 and 1/4.
        const auto omega = juce::MathConstants<double>::twoPi * frequency / rate;
        const auto phase = juce::MathConstants<double>::halfPi - omega / 8.0;

        Stage stage (true, true, c.path);
        stage.prepare (rate);
        const auto latency = stage.getLatencySamples();
        const auto input = testsignals::sine (1, static_cast<int> (0.3 * rate), frequency, rate, amplitude, phase);
        const auto output = limit (stage, input, ceiling, { 512 }); // whole groups of sixteen points
        auto highest = -100.0, lowest = 100.0;

        for (int i = static_cast<int> (0.1 * rate); i < input.getNumSamples() - latency; ++i)
        {
            const auto x = input.getSample (0, i);

            if (std::abs (x) > 0.5 * amplitude)
            {
                const auto peakDb = toDb (output.getSample (0, i + latency) / x * amplitude / aim);
                highest = std::max (highest, peakDb);
                lowest = std::min (lowest, peakDb);
            }
        }

        RecordProperty ("peakReAimDbAt" + std::to_string (static_cast<int> (frequency)), (juce::String (lowest, 4) + " .. " + juce::String (highest, 4)).toStdString());
        EXPECT_LE (highest, 0.02);
        EXPECT_GE (lowest, -0.03);
    }
}

INSTANTIATE_TEST_SUITE_P (TruePeakLimiter,
                          TruePeakLimiterSearchTest,
                          ::testing::Values (SearchCase { "scalar", Stage::SearchPath::scalar },
                                             SearchCase { "sse", Stage::SearchPath::sse },
                                             SearchCase { "avx512", Stage::SearchPath::avx512 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });
