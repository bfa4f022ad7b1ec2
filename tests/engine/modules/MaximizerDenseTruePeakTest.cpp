#include "TestSignals.h"
#include "engine/modules/MaximizerModule.h"
#include "support/BandLimitedPeak.h"
#include "support/BlockProcessing.h"
#include "support/Ebur128Meter.h"
#include "support/ProcessorParameters.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <iostream>
#include <ostream>

// The maximizer on long, dense material, where every few milliseconds a peak meets the limiter and
// the rare one that rises furthest between samples decides the reading: its output's peaks against
// "Ceiling" by libebur128 (4x, as meters read it), by the band-limited interpolation at 32x
// (testsupport::bandLimitedPeak, checked first against sines and a brute-force FFT interpolation)
// and sample by sample.
namespace
{
double toDb (double gain) { return 20.0 * std::log10 (gain); }

double samplePeak (const juce::AudioBuffer<float>& audio)
{
    auto peak = 0.0f;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        peak = std::max (peak, audio.getMagnitude (ch, 0, audio.getNumSamples()));

    return peak;
}

/** Fades both ends of every channel in and out over `length` samples (raised cosine), so that an
    interpolation meets no step at the edges. */
void fadeEnds (juce::AudioBuffer<float>& audio, int length)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < length; ++i)
        {
            const auto w = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (i + 0.5) / length));
            audio.setSample (ch, i, audio.getSample (ch, i) * w);
            audio.setSample (ch, audio.getNumSamples() - 1 - i, audio.getSample (ch, audio.getNumSamples() - 1 - i) * w);
        }
}

/** The peak of the whole buffer interpolated 32 times by one FFT per channel: the buffer padded
    with zeros to four times its length, its spectrum padded with zeros to 32 times that (the
    Nyquist bin shared between its two sides), transformed back. */
double fftInterpolatedPeak (const juce::AudioBuffer<float>& audio)
{
    constexpr int factorOrder = 5;
    auto order = 2;

    while ((1 << order) < audio.getNumSamples())
        ++order;

    const auto size = 1 << order, padded = 4 * size, fine = padded << factorOrder;
    juce::dsp::FFT forward (order + 2), inverse (order + 2 + factorOrder);
    auto peak = 0.0;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        std::vector<float> spectrum ((size_t) (2 * padded), 0.0f);
        std::copy (audio.getReadPointer (ch), audio.getReadPointer (ch) + audio.getNumSamples(), spectrum.begin());
        forward.performRealOnlyForwardTransform (spectrum.data(), true);

        std::vector<float> data ((size_t) (2 * fine), 0.0f);
        std::copy (spectrum.begin(), spectrum.begin() + padded, data.begin()); // bins 0 .. padded / 2 - 1
        data[(size_t) padded] = 0.5f * spectrum[(size_t) padded]; // the old Nyquist bin, halved
        data[(size_t) padded + 1] = 0.5f * spectrum[(size_t) padded + 1];
        inverse.performRealOnlyInverseTransform (data.data());

        for (int i = 0; i < fine; ++i)
            peak = std::max (peak, (double) std::abs (data[(size_t) i]) * (1 << factorOrder));
    }

    return peak;
}

using Maximizer = vantor::MaximizerModule;
using testsupport::setParameter;

struct Settings
{
    double sampleRate = 48000.0;
    int mode = 0; // 0 Transparent, 1 Loud, 2 Safe
    float thresholdDb = -6.0f;
    float ceilingDb = -1.0f;
    int blockSize = 512;
};

/** The maximizer's output for the input, followed by enough silence that everything comes out. */
juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, const Settings& s)
{
    const auto channels = input.getNumChannels();
    Maximizer maximizer (true, true);
    setParameter (maximizer, "Threshold", s.thresholdDb);
    setParameter (maximizer, "Ceiling", s.ceilingDb);
    setParameter (maximizer, "Mode", (float) s.mode);
    maximizer.setPlayConfigDetails (channels, channels, s.sampleRate, s.blockSize);
    maximizer.prepareToPlay (s.sampleRate, s.blockSize);

    juce::AudioBuffer<float> audio (channels, input.getNumSamples() + maximizer.getLatencySamples() + 2048);
    audio.clear();

    for (int ch = 0; ch < channels; ++ch)
        audio.copyFrom (ch, 0, input, ch, 0, input.getNumSamples());

    juce::MidiBuffer midi;
    testsupport::forEachBlock (audio, std::initializer_list<int> { s.blockSize }, [&] (juce::AudioBuffer<float>& block) { maximizer.processBlock (block, midi); });
    return audio;
}

enum class Material
{
    gaussian, // Gaussian noise at -6 dBFS RMS
    white, // uniform white noise at full scale, -4.8 dBFS RMS
    pink // noise falling 3 dB an octave over the whole band, at -6 dBFS RMS
};

/** Stereo material, every channel drawn afresh. */
juce::AudioBuffer<float> makeMaterial (Material material, double sampleRate, double seconds, unsigned seed)
{
    const auto length = (int) (seconds * sampleRate);
    const auto rms = std::pow (10.0, -6.0 / 20.0);

    switch (material)
    {
        case Material::gaussian:
            return testsignals::gaussianNoise (2, length, seed, rms);
        case Material::white:
            return testsignals::noise (2, length, seed, 1.0);
        case Material::pink:
            break;
    }

    return testsignals::powerLawNoise (2, length, seed, rms, 1.0);
}
} // namespace

//==============================================================================
namespace
{
struct SineCase
{
    const char* name;
    double frequency, sampleRate, phase;
};

void PrintTo (const SineCase& c, std::ostream* os) { *os << c.name; }

class BandLimitedPeakSineTest : public ::testing::TestWithParam<SineCase>
{
};
} // namespace

// The reference reads a sine's amplitude where its samples fall short of it, to 0.005 dB: a
// quarter of what the samples miss a 1 kHz or a 23 kHz sine at 48 kHz by when its tops fall half
// way between the phases that the samples take. At 12 kHz with the samples 45 degrees off the tops
// they miss them by 3 dB, at 20 kHz (48 kHz) and 40 kHz (96 kHz) by 0.3 dB, at 21 kHz (44.1 kHz)
// by 0.1 dB; 23 kHz at 48 kHz is close to the band edge, where an interpolator's passband ends.
TEST_P (BandLimitedPeakSineTest, ReadsTheAmplitudeOfASineBetweenItsSamples)
{
    const auto& c = GetParam();
    constexpr double amplitude = 0.8;
    auto sine = testsignals::sine (2, 8192, c.frequency, c.sampleRate, amplitude, c.phase);
    fadeEnds (sine, 1024);

    const auto peakDb = toDb (testsupport::bandLimitedPeak (sine));
    RecordProperty ("readingOverAmplitudeDb", juce::String (peakDb - toDb (amplitude), 4).toStdString());
    RecordProperty ("samplePeakOverAmplitudeDb", juce::String (toDb (samplePeak (sine) / amplitude), 4).toStdString());
    EXPECT_NEAR (peakDb, toDb (amplitude), 0.005);
}

INSTANTIATE_TEST_SUITE_P (Reference,
                          BandLimitedPeakSineTest,
                          ::testing::Values (SineCase { "sine1k48k", 1000.0, 48000.0, juce::MathConstants<double>::pi / 48.0 },
                                             SineCase { "sine12k48k", 12000.0, 48000.0, juce::MathConstants<double>::pi / 4.0 },
                                             SineCase { "sine20k48k", 20000.0, 48000.0, juce::MathConstants<double>::pi / 12.0 },
                                             SineCase { "sine23k48k", 23000.0, 48000.0, juce::MathConstants<double>::pi / 48.0 },
                                             SineCase { "sine20k44k", 20000.0, 44100.0, 1.0 },
                                             SineCase { "sine21k44k", 21000.0, 44100.0, juce::MathConstants<double>::pi / 21.0 },
                                             SineCase { "sine40k96k", 40000.0, 96000.0, juce::MathConstants<double>::pi / 12.0 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// On dense material the reference reads what one FFT interpolation of the whole buffer reads (32x,
// the buffer padded with zeros to four times its length): Gaussian noise confined below 0.46 of
// the rate, and the maximizer's output driven 12 dB, whose spectrum reaches the Nyquist frequency
// and whose peaks all crowd the ceiling. On five seconds of that output the pruned search finds
// what the search through every point of the 32x grid finds.
TEST (BandLimitedPeakReference, AgreesWithAnFftInterpolationOnDenseMaterial)
{
    constexpr int length = 16384;
    auto noise = testsignals::gaussianNoise (2, length, 71u, 0.25);
    {
        juce::dsp::FFT fft (14);
        std::vector<float> data (2 * length);

        for (int ch = 0; ch < 2; ++ch)
        {
            std::copy (noise.getReadPointer (ch), noise.getReadPointer (ch) + length, data.begin());
            std::fill (data.begin() + length, data.end(), 0.0f);
            fft.performRealOnlyForwardTransform (data.data(), true);

            for (int k = (int) (0.46 * length); k <= length / 2; ++k)
                data[(size_t) (2 * k)] = data[(size_t) (2 * k + 1)] = 0.0f;

            fft.performRealOnlyInverseTransform (data.data());
            std::copy (data.begin(), data.begin() + length, noise.getWritePointer (ch));
        }
    }
    fadeEnds (noise, 512);

    Settings s;
    s.thresholdDb = -12.0f;
    const auto limited = render (makeMaterial (Material::gaussian, s.sampleRate, 5.0, 5u), s);
    juce::AudioBuffer<float> excerpt (2, length);

    for (int ch = 0; ch < 2; ++ch)
        excerpt.copyFrom (ch, 0, limited, ch, 24000, length);

    fadeEnds (excerpt, 512);

    for (const auto* audio : { &noise, &excerpt })
    {
        const auto reference = toDb (testsupport::bandLimitedPeak (*audio));
        const auto fft = toDb (fftInterpolatedPeak (*audio));
        RecordProperty (audio == &noise ? "noiseReadingOverFftDb" : "limitedReadingOverFftDb", juce::String (reference - fft, 5).toStdString());
        EXPECT_NEAR (reference, fft, 0.01);
        EXPECT_GT (fft, toDb (samplePeak (*audio)) + 0.05) << "the peak lies between samples";
    }

    const auto pruned = toDb (testsupport::bandLimitedPeak (limited));
    const auto everyPoint = toDb (testsupport::bandLimitedPeak (limited, testsupport::PeakSearch::everyPoint));
    RecordProperty ("prunedOverEveryPointDb", juce::String (pruned - everyPoint, 6).toStdString());
    EXPECT_NEAR (pruned, everyPoint, 0.0005);
}

//==============================================================================
namespace
{
struct DenseCase
{
    const char* name;
    Material material;
    Settings settings;
    double seconds = 20.0;
};

void PrintTo (const DenseCase& c, std::ostream* os) { *os << c.name; }

constexpr Settings at (double rate, int mode, float thresholdDb, float ceilingDb)
{
    return { rate, mode, thresholdDb, ceilingDb, 512 };
}

// Gaussian noise at 48 kHz and "Ceiling" -1 dB at every threshold, for forty seconds (the longer the
// material, the further its rarest peak rises); both ceilings, every rate and every material among
// the rest, for twenty seconds, mostly in Transparent mode.
const DenseCase denseCases[] = {
    { "gaussian48kThreshold3", Material::gaussian, at (48000.0, 0, -3.0f, -1.0f), 40.0 },
    { "gaussian48kThreshold6", Material::gaussian, at (48000.0, 0, -6.0f, -1.0f), 40.0 },
    { "gaussian48kThreshold12", Material::gaussian, at (48000.0, 0, -12.0f, -1.0f), 40.0 },
    { "gaussian48kThreshold24", Material::gaussian, at (48000.0, 0, -24.0f, -1.0f), 40.0 },
    { "gaussian48kThreshold6Ceiling01", Material::gaussian, at (48000.0, 0, -6.0f, -0.1f) },
    { "gaussian44kThreshold12Ceiling01", Material::gaussian, at (44100.0, 0, -12.0f, -0.1f) },
    { "gaussian96kThreshold6", Material::gaussian, at (96000.0, 0, -6.0f, -1.0f) },
    { "gaussian48kThreshold6Ceiling01Loud", Material::gaussian, at (48000.0, 1, -6.0f, -0.1f) },
    { "white48kThreshold24", Material::white, at (48000.0, 0, -24.0f, -1.0f) },
    { "white96kThreshold3Ceiling01", Material::white, at (96000.0, 0, -3.0f, -0.1f) },
    { "white44kThreshold12Safe", Material::white, at (44100.0, 2, -12.0f, -1.0f) },
    { "pink44kThreshold24", Material::pink, at (44100.0, 0, -24.0f, -1.0f) },
    { "pink48kThreshold3Ceiling01", Material::pink, at (48000.0, 0, -3.0f, -0.1f) },
    { "pink96kThreshold12Ceiling01", Material::pink, at (96000.0, 0, -12.0f, -0.1f) },
};

class MaximizerDenseTruePeakTest : public ::testing::TestWithParam<DenseCase>
{
};
} // namespace

// Stereo noise, each channel drawn afresh, driven into the limiter: the true peak stays within
// 0.1 dB of "Ceiling" by libebur128 and by the ideal interpolation, and no sample reaches it. The
// output is not simply turned down: its true peak comes within 1 dB of the ceiling.
TEST_P (MaximizerDenseTruePeakTest, TruePeakStaysUnderTheCeiling)
{
    const auto& c = GetParam();
    const auto& s = c.settings;
    const auto output = render (makeMaterial (c.material, s.sampleRate, c.seconds, 29u), s);

    const auto truePeakOver = toDb (testsupport::libebur128TruePeak (output, s.sampleRate)) - s.ceilingDb;
    const auto idealOver = toDb (testsupport::bandLimitedPeak (output)) - s.ceilingDb;
    const auto sampleOver = toDb (samplePeak (output)) - s.ceilingDb;
    const auto text = [] (double db) { return juce::String (db, 3).toStdString(); };
    RecordProperty ("libebur128OverCeilingDb", text (truePeakOver));
    RecordProperty ("idealOverCeilingDb", text (idealOver));
    RecordProperty ("samplePeakOverCeilingDb", text (sampleOver));
    std::cout << "[ over     ] " << c.name << ": libebur128 " << text (truePeakOver) << " dB, ideal " << text (idealOver) << " dB, sample peak "
              << text (sampleOver) << " dB over the ceiling" << std::endl;

    EXPECT_LE (truePeakOver, 0.1) << "libebur128";
    EXPECT_LE (idealOver, 0.1) << "ideal interpolation";
    EXPECT_LT (sampleOver, 0.0) << "sample peak";
    EXPECT_GT (truePeakOver, -1.0) << "turned down: the true peak lies more than 1 dB under the ceiling";
}

INSTANTIATE_TEST_SUITE_P (Maximizer,
                          MaximizerDenseTruePeakTest,
                          ::testing::ValuesIn (denseCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });
