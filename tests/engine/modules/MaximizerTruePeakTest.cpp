#include "TestSignals.h"
#include "engine/modules/MaximizerModule.h"
#include "support/BandLimitedPeak.h"
#include "support/BlockProcessing.h"
#include "support/Ebur128Meter.h"
#include "support/ProcessorParameters.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstdlib>
#include <random>

// What leaves the maximizer against its "Ceiling", read by meters that share no code with it:
// libebur128's true peak (BS.1770-4 Annex 2, 4x) and the ideal band-limited interpolation
// (support/BandLimitedPeak.h); sample peaks as they are. The oversampled limiter alone (the maximizer made with its
// true-peak stage only delaying) is the comparison where a case says so.
namespace
{
using Maximizer = vantor::MaximizerModule;

double toDb (double gain) { return 20.0 * std::log10 (gain); }

using testsupport::setParameter;

enum class Signal
{
    programme, // testsignals::programme with a hi-hat of noise bursts on every eighth note, peaking at -4 dBFS
    noise, // Gaussian noise at -12 dBFS RMS, fresh in each channel
    clicks, // single full-scale samples every 50 ms, alternating in sign, on a quiet noise floor
    sine // a sine at -1 dBFS
};

struct Settings
{
    double sampleRate = 48000.0;
    int channels = 2;
    int mode = 0;
    float thresholdDb = -6.0f;
    float ceilingDb = -1.0f;
    int blockSize = 512;
};

juce::AudioBuffer<float> makeSignal (Signal signal, double frequency, double sampleRate, int channels, double seconds)
{
    const auto length = (int) (seconds * sampleRate);

    switch (signal)
    {
        case Signal::programme:
        {
            // The plucks and kicks alone are dull: a limiter's clipping of them leaves little above
            // the band that downsampling takes away. Cymbals reach the band edge, as in most music.
            auto audio = testsignals::programme (channels, length, sampleRate, 43u, 1.0);
            const auto hiss = testsignals::gaussianNoise (channels, length, 59u, 0.12);
            const auto eighth = (int) (sampleRate * 60.0 / 130.0 / 2.0);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < length; ++i)
                    audio.addSample (ch, i, hiss.getSample (ch, i) * (float) std::exp (-(i % eighth) / (0.02 * sampleRate)));

            auto peak = 0.0f;

            for (int ch = 0; ch < channels; ++ch)
                peak = std::max (peak, audio.getMagnitude (ch, 0, length));

            audio.applyGain ((float) std::pow (10.0, -4.0 / 20.0) / peak);
            return audio;
        }
        case Signal::noise:
            return testsignals::gaussianNoise (channels, length, 47u, 0.25);
        case Signal::clicks:
        {
            auto audio = testsignals::noise (channels, length, 53u, 0.01);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 1000, k = 0; i < length; i += (int) (0.05 * sampleRate), ++k)
                    audio.setSample (ch, i, k % 2 == 0 ? 1.0f : -1.0f);

            return audio;
        }
        case Signal::sine:
            break;
    }

    return testsignals::sine (channels, length, frequency, sampleRate, std::pow (10.0, -1.0 / 20.0));
}

/** The input followed by a latency's worth of silence and more, so that everything comes out. */
juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, const Settings& s, bool holdTruePeak = true)
{
    Maximizer maximizer (true, holdTruePeak);
    setParameter (maximizer, "Threshold", s.thresholdDb);
    setParameter (maximizer, "Ceiling", s.ceilingDb);
    setParameter (maximizer, "Mode", (float) s.mode);
    maximizer.setPlayConfigDetails (s.channels, s.channels, s.sampleRate, s.blockSize);
    maximizer.prepareToPlay (s.sampleRate, s.blockSize);

    juce::AudioBuffer<float> audio (s.channels, input.getNumSamples() + maximizer.getLatencySamples() + 2048);
    audio.clear();

    for (int ch = 0; ch < s.channels; ++ch)
        audio.copyFrom (ch, 0, input, ch, 0, input.getNumSamples());

    juce::MidiBuffer midi;
    testsupport::forEachBlock (audio, std::initializer_list<int> { s.blockSize }, [&] (juce::AudioBuffer<float>& block) { maximizer.processBlock (block, midi); });
    return audio;
}

struct Peaks
{
    double truePeakDb, interpolatedDb, samplePeakDb;
};

Peaks measure (const juce::AudioBuffer<float>& output, double sampleRate)
{
    auto sample = 0.0f;

    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        sample = std::max (sample, output.getMagnitude (ch, 0, output.getNumSamples()));

    return { toDb (testsupport::libebur128TruePeak (output, sampleRate)), toDb (testsupport::bandLimitedPeak (output)), toDb (sample) };
}

/** The current output clip it replaces, for the comparisons: samples above 0.4 dB under the
    ceiling bent into it, at the host rate. */
void clipAtTheHostRate (juce::AudioBuffer<float>& audio, float ceilingDb)
{
    const auto ceiling = std::pow (10.0f, ceilingDb / 20.0f);

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, Maximizer::softClip (audio.getSample (ch, i), ceiling * 0.9549926f, ceiling));
}

struct PeakCase
{
    const char* name;
    Signal signal;
    double frequency; // sines only
    Settings settings;
    bool aloneOver = true; // the limiter alone lets an over through
    bool clipOver = true; // and so does a clip at the host rate
};

constexpr Settings at (double rate, int mode, float thresholdDb, float ceilingDb, int blockSize)
{
    return { rate, 2, mode, thresholdDb, ceilingDb, blockSize };
}

// Every signal in every mode and at both ceilings; the rates and block sizes go round with them.
// The programme driven 6 dB stays under the ceiling through the limiter alone (the rows show that
// the stage keeps it there), and a clip holds the clicks' sample peaks, where nothing lies between
// samples.
const PeakCase peakCases[] = {
    { "programme6Transparent", Signal::programme, 0.0, at (48000.0, 0, -6.0f, -1.0f, 512), false, false },
    { "programme6Loud", Signal::programme, 0.0, at (44100.0, 1, -6.0f, -0.1f, 64), false, false },
    { "programme6Safe", Signal::programme, 0.0, at (96000.0, 2, -6.0f, -1.0f, 1), false, false },
    { "programme12Transparent", Signal::programme, 0.0, at (44100.0, 0, -12.0f, -0.1f, 512) },
    { "programme12Loud", Signal::programme, 0.0, at (48000.0, 1, -12.0f, -1.0f, 1) },
    { "programme12Safe", Signal::programme, 0.0, at (48000.0, 2, -12.0f, -0.1f, 64) },
    { "programme20Transparent", Signal::programme, 0.0, at (96000.0, 0, -20.0f, -1.0f, 64) },
    { "programme20Loud", Signal::programme, 0.0, at (48000.0, 1, -20.0f, -0.1f, 512) },
    { "programme20Safe", Signal::programme, 0.0, at (44100.0, 2, -20.0f, -1.0f, 512) },
    { "noise12Transparent", Signal::noise, 0.0, at (48000.0, 0, -12.0f, -0.1f, 1) },
    { "noise12Loud", Signal::noise, 0.0, at (44100.0, 1, -12.0f, -1.0f, 512) },
    { "noise12Safe", Signal::noise, 0.0, at (96000.0, 2, -12.0f, -0.1f, 512) },
    { "noise20Transparent", Signal::noise, 0.0, at (44100.0, 0, -20.0f, -1.0f, 64) },
    { "noise20Loud", Signal::noise, 0.0, at (96000.0, 1, -20.0f, -0.1f, 1) },
    { "noise20Safe", Signal::noise, 0.0, at (48000.0, 2, -20.0f, -1.0f, 512) },
    { "clicksTransparent", Signal::clicks, 0.0, at (48000.0, 0, -6.0f, -1.0f, 64), true, false },
    { "clicksLoud", Signal::clicks, 0.0, at (96000.0, 1, -6.0f, -0.1f, 512), true, false },
    { "clicksSafe", Signal::clicks, 0.0, at (44100.0, 2, -6.0f, -1.0f, 1), true, false },
    { "sine1kTransparent", Signal::sine, 1000.0, at (44100.0, 0, -40.0f, -0.1f, 512) },
    { "sine1kLoud", Signal::sine, 1000.0, at (48000.0, 1, -40.0f, -1.0f, 64) },
    { "sine1kSafe", Signal::sine, 1000.0, at (96000.0, 2, -40.0f, -0.1f, 512) },
    { "sine9kTransparent", Signal::sine, 9000.0, at (48000.0, 0, -6.0f, -0.1f, 64) },
    { "sine9kLoud", Signal::sine, 9000.0, at (96000.0, 1, -6.0f, -1.0f, 512) },
    { "sine9kSafe", Signal::sine, 9000.0, at (44100.0, 2, -6.0f, -0.1f, 1) },
    { "sine15kTransparent", Signal::sine, 15000.0, at (96000.0, 0, -6.0f, -1.0f, 512) },
    { "sine15kLoud", Signal::sine, 15000.0, at (44100.0, 1, -6.0f, -0.1f, 512) },
    { "sine15kSafe", Signal::sine, 15000.0, at (48000.0, 2, -6.0f, -1.0f, 64) },
};

class MaximizerTruePeakTest : public ::testing::TestWithParam<PeakCase>
{
};
} // namespace

// The true peak stays within 0.1 dB of "Ceiling" by both meters and no sample reaches it (the
// last-resort clamp at the ceiling would leave samples exactly there). Each case is one that the
// oversampled limiter alone does not hold, and that a clip at the host rate does not hold either.
TEST_P (MaximizerTruePeakTest, TruePeakStaysUnderTheCeilingAndSamplePeaksUnderIt)
{
    const auto& c = GetParam();
    const auto& s = c.settings;
    const auto input = makeSignal (c.signal, c.frequency, s.sampleRate, s.channels, c.signal == Signal::programme ? 3.0 : 1.0);
    const auto limit = s.ceilingDb + 0.1;

    const auto output = measure (render (input, s), s.sampleRate);
    RecordProperty ("truePeakOverCeilingDb", juce::String (output.truePeakDb - s.ceilingDb, 3).toStdString());
    RecordProperty ("interpolatedOverCeilingDb", juce::String (output.interpolatedDb - s.ceilingDb, 3).toStdString());
    EXPECT_LE (output.truePeakDb, limit);
    EXPECT_LE (output.interpolatedDb, limit);
    EXPECT_LT (output.samplePeakDb, s.ceilingDb);

    auto core = render (input, s, false);
    const auto alone = measure (core, s.sampleRate);

    if (c.aloneOver)
    {
        EXPECT_TRUE (alone.truePeakDb > limit || alone.samplePeakDb > s.ceilingDb) << "the limiter alone holds this case";
    }

    clipAtTheHostRate (core, s.ceilingDb);
    const auto clipped = measure (core, s.sampleRate);

    if (c.clipOver)
    {
        EXPECT_GT (std::max (clipped.truePeakDb, clipped.interpolatedDb), limit) << "a clip holds this case";
    }
}

INSTANTIATE_TEST_SUITE_P (Maximizer,
                          MaximizerTruePeakTest,
                          ::testing::ValuesIn (peakCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
namespace
{
/** Energy outside a tone over the tone's, in dB: a Blackman-Harris window over 16384 samples of
    the first channel from start, the tone's main lobe (9 bins either side) left out. */
double energyOutsideToneDb (const juce::AudioBuffer<float>& audio, int start, double frequency, double sampleRate)
{
    constexpr int order = 14, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data (2 * size, 0.0f);

    for (int i = 0; i < size; ++i)
    {
        const auto x = juce::MathConstants<double>::twoPi * i / (size - 1);
        const auto w = 0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2 * x) - 0.01168 * std::cos (3 * x);
        data[(size_t) i] = (float) (w * audio.getSample (0, start + i));
    }

    fft.performFrequencyOnlyForwardTransform (data.data());
    const auto toneBin = (int) std::lround (frequency * size / sampleRate);
    auto tone = 0.0, rest = 0.0;

    for (int k = 1; k < size / 2; ++k)
    {
        const auto energy = (double) data[(size_t) k] * data[(size_t) k];
        (std::abs (k - toneBin) <= 9 ? tone : rest) += energy;
    }

    return 10.0 * std::log10 (rest / tone);
}

struct FoldingCase
{
    const char* name;
    double frequency;
    float thresholdDb;
    double mostDbc; // the most energy outside the tone, dBc
};

class MaximizerFoldingTest : public ::testing::TestWithParam<FoldingCase>
{
};
} // namespace

// A high tone driven into the limiter at 48 kHz, at the default "Ceiling" of -0.1 dB: what the
// stage adds to the limiter's own distortion is a gain, not a bend, so nothing new folds into
// the band, and the ceiling still holds. A clip at the host rate that held the samples would leave
// 24 to 38 dB more outside the tone; without the stage the peaks pass the ceiling.
TEST_P (MaximizerFoldingTest, ATonesSpursStayWhereTheLimiterAloneLeavesThem)
{
    const auto& c = GetParam();
    Settings s;
    s.thresholdDb = c.thresholdDb;
    s.ceilingDb = -0.1f;
    const auto input = makeSignal (Signal::sine, c.frequency, s.sampleRate, s.channels, 1.0);
    constexpr int start = 24000;

    const auto output = render (input, s);
    const auto withStage = energyOutsideToneDb (output, start, c.frequency, s.sampleRate);
    const auto alone = energyOutsideToneDb (render (input, s, false), start, c.frequency, s.sampleRate);
    RecordProperty ("outsideToneDbc", juce::String (withStage, 1).toStdString());
    RecordProperty ("limiterAloneDbc", juce::String (alone, 1).toStdString());

    EXPECT_LE (withStage, c.mostDbc);
    EXPECT_LE (withStage, alone + 0.5);

    const auto peaks = measure (output, s.sampleRate);
    EXPECT_LE (peaks.truePeakDb, s.ceilingDb + 0.1);
    EXPECT_LT (peaks.samplePeakDb, s.ceilingDb);
}

INSTANTIATE_TEST_SUITE_P (Maximizer,
                          MaximizerFoldingTest,
                          ::testing::Values (FoldingCase { "sine9kDriven3", 9000.0, -3.0f, -60.0 },
                                             FoldingCase { "sine9kDriven6", 9000.0, -6.0f, -49.0 },
                                             FoldingCase { "sine9kDriven12", 9000.0, -12.0f, -38.0 },
                                             FoldingCase { "sine15kDriven6", 15000.0, -6.0f, -40.0 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
namespace
{
struct UntouchedCase
{
    const char* name;
    Signal signal;
    double frequency;
    Settings settings;
};

class MaximizerUntouchedTest : public ::testing::TestWithParam<UntouchedCase>
{
};
} // namespace

// Where the limiter's output has no over (nothing reaches the 0.3 dB under "Ceiling" where the
// stage aims), the stage passes it on unchanged, bit for bit, only later; in blocks of any size.
TEST_P (MaximizerUntouchedTest, WithoutAnOverTheOutputIsTheLimitersOwn)
{
    const auto& c = GetParam();
    const auto input = makeSignal (c.signal, c.frequency, c.settings.sampleRate, c.settings.channels, 1.0);
    const auto output = render (input, c.settings);
    const auto alone = render (input, c.settings, false);

    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), alone.getSample (ch, i)) << "channel " << ch << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Maximizer,
                          MaximizerUntouchedTest,
                          ::testing::Values (UntouchedCase { "sineUndriven", Signal::sine, 1000.0, at (48000.0, 0, -0.1f, -0.1f, 512) },
                                             UntouchedCase { "programmeDriven2Loud", Signal::programme, 0.0, at (44100.0, 1, -2.0f, -0.1f, 37) },
                                             UntouchedCase { "programmeDriven3Safe", Signal::programme, 0.0, at (96000.0, 2, -3.0f, 0.0f, 1) }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// Holding the true peak costs little loudness: on the programme driven 6 dB at "Ceiling" -1 dB the
// integrated loudness is within 0.5 LU of that with the host-rate clip it replaces.
TEST (MaximizerTruePeak, LoudnessStaysWithinHalfALoudnessUnitOfTheClip)
{
    const Settings s;
    const auto input = makeSignal (Signal::programme, 0.0, s.sampleRate, s.channels, 6.0);
    const auto loudness = [&] (const juce::AudioBuffer<float>& audio) {
        testsupport::Ebur128Meter meter (s.channels, s.sampleRate);
        meter.add (audio, 0, audio.getNumSamples());
        return meter.integrated();
    };

    auto clipped = render (input, s, false);
    clipAtTheHostRate (clipped, s.ceilingDb);
    const auto before = loudness (clipped);
    const auto now = loudness (render (input, s));
    RecordProperty ("loudnessChangeLu", juce::String (now - before, 2).toStdString());

    EXPECT_GE (now, before - 0.5);
}
