/*
 * Checks vantor::measureLoudness against two independent sources: libebur128, run over the same
 * buffer and shifted by productOffsetDb, and a closed-form calculation from the weighting filters
 * in Biquad. Test signals are generated from fixed seeds or as sines, handed to both sides, and
 * the results compared within a few thousandths of a LU. Further tests pin down where windows and
 * blocks end, which floor values stand for silence, how non-finite samples and impossible requests
 * are treated, and how often cancellation is polled. The tests share helpers but no state, so they
 * can run in any order.
 */
#include "assistant/analysis/LoudnessMeasurement.h"
#include "TestSignals.h"
#include "assistant/AnalysisCancelled.h"
#include "assistant/CancellationProbe.h"
#include "support/Ebur128Meter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

namespace
{
using testsupport::Ebur128Meter;
using testsupport::highPassDen;
using testsupport::productOffsetDb;

//==============================================================================
// The weighting as the product defines it, built here from the analogue
// parameters (pi * f0, Q, shelf gain) and the bilinear formulas, independently
// of the code under test.
struct Biquad
{
    // Coefficients are normalised so that a0 is 1 and is not stored; the feedback terms a1 and a2
    // carry the sign they have in the denominator, as powerGainAt adds them.
    double b0, b1, b2, a1, a2;

    // Evaluates the transfer function on the unit circle at the given frequency. std::norm is the
    // squared magnitude, so the result scales power, and the gains of two cascaded filters
    // multiply.
    double powerGainAt (double frequencyHz, double sampleRate) const
    {
        const auto z1 = std::polar (1.0, -juce::MathConstants<double>::twoPi * frequencyHz / sampleRate);
        const auto h = (b0 + b1 * z1 + b2 * z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1);
        return std::norm (h);
    }
};

Biquad productHighPass (double sampleRate)
{
    // The constant already contains pi, so dividing by the sample rate gives the prewarped
    // argument pi * f0 / fs directly; f0 is about 38.1 Hz.
    const auto k = std::tan (119.8061151453059 / sampleRate);
    const auto q = 0.5003270373238773;
    const auto den = highPassDen (sampleRate);
    // The numerator sums to zero, so a constant input is removed completely. It is divided by den
    // too, which shifts the level by a fixed amount per sample rate compared with a plain 1, -2, 1
    // numerator; comparisons with libebur128 have to allow for that.
    return { 1.0 / den, -2.0 / den, 1.0 / den, 2.0 * (k * k - 1.0) / den, (1.0 - k / q + k * k) / den };
}

Biquad productHighShelf (double sampleRate)
{
    const auto k = std::tan (5284.078578647628 / sampleRate);
    const auto q = 0.7071752369554196;
    const auto den = 1.0 + k / q + k * k;
    // vh is the shelf's amplitude gain at the top: 10^0.19999 is about 1.585, or 4.0 dB. With the
    // coefficients below, the response is exactly 1 at 0 Hz and exactly vh at half the sample
    // rate.
    const auto vh = std::pow (10.0, 0.19999219269866736);
    const auto vb = std::pow (vh, 0.4996667741545416);
    return { (vh + vb * k / q + k * k) / den, 2.0 * (k * k - vh) / den, (vh - vb * k / q + k * k) / den, 2.0 * (k * k - 1.0) / den, (1.0 - k / q + k * k) / den };
}

// Both values are in LUFS with the product's offset already taken off, so they compare directly
// with a measured result.
struct ReferenceLoudness
{
    double integrated;
    double maxShortTerm;
};

/** libebur128's integrated loudness and, queried after every 100 ms from 3 s
    on, its largest short-term loudness, both moved by the product's offset. */
ReferenceLoudness referenceLoudness (const juce::AudioBuffer<float>& audio, int numChannels, double sampleRate)
{
    Ebur128Meter meter (numChannels, sampleRate);
    const auto hop = (int) std::lround (0.1 * sampleRate);
    const auto window = (int) std::lround (3.0 * sampleRate);
    // Stays at minus infinity if no full window is ever reached, so callers that compare
    // maxShortTerm must pass at least 3 s of audio.
    auto maxShortTerm = -std::numeric_limits<double>::infinity();

    for (int start = 0; start < audio.getNumSamples(); start += hop)
    {
        const auto count = std::min (hop, audio.getNumSamples() - start);
        meter.add (audio, start, count);

        // Queries fall on whole hops, the grid on which the measured windows end. At 48 kHz the
        // first comes after 30 hops of 4800 samples, at 144000. A shorter last piece still feeds
        // the integrated value but triggers no short-term query.
        if (count == hop && start + count >= window)
            maxShortTerm = std::max (maxShortTerm, meter.shortTerm());
    }

    const auto offset = productOffsetDb (sampleRate);
    return { meter.integrated() - offset, maxShortTerm - offset };
}

/** Loudness of a power in LUFS as the product floors it. */
double floorLoudness()
{
    // This comes to -120.691, clearly apart from the -100 that stands for "nothing measured"; the
    // silence cases rely on telling the two apart.
    return 10.0 * std::log10 (1.0e-12) - 0.691;
}

//==============================================================================
/** Seeded white noise through a three-pole 1/f approximation (pink-ish). */
juce::AudioBuffer<float> pinkNoise (int numChannels, int numSamples, unsigned seed, double amplitude)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // One generator serves the channels in turn, so channel 0 depends on the seed and not on the
    // channel count, and a shorter buffer with the same seed is a prefix of a longer one. The
    // distribution's exact output may differ between standard libraries, so expected values should
    // be computed from the buffer, not written down.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> white (-1.0, 1.0);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        // The filter state restarts for each channel; carrying it over would make the start of one
        // channel depend on the end of the one before.
        double s0 = 0.0, s1 = 0.0, s2 = 0.0;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto w = white (rng);
            s0 = 0.99765 * s0 + w * 0.0990460;
            s1 = 0.96300 * s1 + w * 0.2965164;
            s2 = 0.57000 * s2 + w * 1.0526913;
            buffer.setSample (ch, i, (float) (amplitude * 0.25 * (s0 + s1 + s2 + w * 0.1848)));
        }
    }

    return buffer;
}

/** Loud and quiet pink noise, silence and loud again, each section a whole
    number of 100 ms hops long: the absolute gate drops the silence, and the
    relative gate (10 LU under the mean of what the absolute gate kept, here
    about 13 LU under the loud part) drops a quiet part 14 LU or more down. A
    quiet part 14 to 18 LU down is the music a gate moved to 20 LU would keep
    and read about 2 LU low; 34 LU down even a 20 LU gate drops it. */
juce::AudioBuffer<float> gatedProgramme (int numChannels, double sampleRate, double quietPartGain)
{
    const auto hop = (int) std::lround (0.1 * sampleRate);
    // Lengths in hops: 4 s, 4 s, 3 s and 3 s, 14 s in all. The first two sections exceed the 3 s
    // window, so the largest short-term value can come from loud material alone.
    const int sections[] = { 40, 40, 30, 30 };
    const double gains[] = { 1.0, quietPartGain, 0.0, 0.7 };

    auto total = 0;
    for (auto s : sections)
        total += s * hop;

    // The noise is made in one run and scaled afterwards, so the pink filter does not restart at
    // section borders and the sections differ just in gain and in the random draw.
    auto buffer = pinkNoise (numChannels, total, 7u, 1.0);
    auto start = 0;

    for (size_t s = 0; s < 4; ++s)
    {
        buffer.applyGain (start, sections[s] * hop, (float) gains[s]);
        start += sections[s] * hop;
    }

    return buffer;
}

enum class Signal
{
    sine40Hz,
    sine1kHz,
    sine12kHz,
    pink,
    programme,
    programmeQuiet14LU,
    programmeQuiet16LU,
    programmeQuiet18LU
};

juce::AudioBuffer<float> makeSignal (Signal signal, int numChannels, double sampleRate)
{
    // Rounds rather than truncates, so a product that lands just under a whole number does not
    // lose a sample.
    const auto samples = [sampleRate] (double seconds) { return (int) std::lround (seconds * sampleRate); };

    switch (signal)
    {
        case Signal::sine40Hz:
            return testsignals::sine (numChannels, samples (8.0), 40.0, sampleRate, 0.6);
        case Signal::sine1kHz:
            return testsignals::sine (numChannels, samples (8.0), 1000.0, sampleRate, 0.25);
        case Signal::sine12kHz:
            return testsignals::sine (numChannels, samples (8.0), 12000.0, sampleRate, 0.4, 0.3);
        case Signal::pink:
            return pinkNoise (numChannels, samples (9.0), 3u, 0.8);
        case Signal::programme:
            // A gain of 0.02 is about -34 dB, the far-down quiet part that a relative gate at 10
            // LU or at 20 LU would drop alike.
            return gatedProgramme (numChannels, sampleRate, 0.02);
        case Signal::programmeQuiet14LU:
            return gatedProgramme (numChannels, sampleRate, juce::Decibels::decibelsToGain (-14.0));
        case Signal::programmeQuiet16LU:
            return gatedProgramme (numChannels, sampleRate, juce::Decibels::decibelsToGain (-16.0));
        case Signal::programmeQuiet18LU:
            return gatedProgramme (numChannels, sampleRate, juce::Decibels::decibelsToGain (-18.0));
    }

    // Every enumerator returns above. Without a default label a compiler can still warn when a new
    // Signal has no case, and this line covers values outside the enumeration.
    return {};
}

// The name becomes part of the GoogleTest test name, which must be unique and hold just letters,
// digits and underscores; hence 44k1 instead of 44.1k.
struct LibraryCase
{
    const char* name;
    Signal signal;
    double sampleRate;
    int numChannels;
};

class LoudnessAgainstLibebur128 : public ::testing::TestWithParam<LibraryCase>
{
};
} // namespace

TEST_P (LoudnessAgainstLibebur128, IntegratedAndLargestShortTermMatchLessTheHighPassOffset)
{
    const auto c = GetParam();
    const auto audio = makeSignal (c.signal, c.numChannels, c.sampleRate);
    const auto expected = referenceLoudness (audio, c.numChannels, c.sampleRate);

    // The trailing empty braces pass an empty cancellation test, so this measurement runs to its
    // end.
    const auto result = vantor::measureLoudness (audio, c.numChannels, audio.getNumSamples(), c.sampleRate, {});

    EXPECT_NEAR (result.integratedLoudness, expected.integrated, 0.005);
    EXPECT_NEAR (result.maxShortTermLoudness, expected.maxShortTerm, 0.005);
}

// Each kind of signal appears at differing rates and channel counts because the filter
// coefficients, the hop and the offset depend on the sample rate, while the channel sum depends on
// the count. The 40 Hz sine stresses the high-pass, the 12 kHz sine the shelf.
INSTANTIATE_TEST_SUITE_P (
    Loudness,
    LoudnessAgainstLibebur128,
    ::testing::Values (LibraryCase { "sine40Hz_48k_mono", Signal::sine40Hz, 48000.0, 1 },
                       LibraryCase { "sine1kHz_44k1_stereo", Signal::sine1kHz, 44100.0, 2 },
                       LibraryCase { "sine12kHz_96k_mono", Signal::sine12kHz, 96000.0, 1 },
                       LibraryCase { "sine12kHz_44k1_stereo", Signal::sine12kHz, 44100.0, 2 },
                       LibraryCase { "pink_44k1_mono", Signal::pink, 44100.0, 1 },
                       LibraryCase { "pink_48k_stereo", Signal::pink, 48000.0, 2 },
                       LibraryCase { "pink_96k_stereo", Signal::pink, 96000.0, 2 },
                       LibraryCase { "programme_44k1_stereo", Signal::programme, 44100.0, 2 },
                       LibraryCase { "programme_48k_mono", Signal::programme, 48000.0, 1 },
                       LibraryCase { "programme_96k_stereo", Signal::programme, 96000.0, 2 },
                       LibraryCase { "programmeQuiet14LU_44k1_stereo", Signal::programmeQuiet14LU, 44100.0, 2 },
                       LibraryCase { "programmeQuiet16LU_48k_mono", Signal::programmeQuiet16LU, 48000.0, 1 },
                       LibraryCase { "programmeQuiet18LU_96k_stereo", Signal::programmeQuiet18LU, 96000.0, 2 }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

// This test does not use libebur128 or productOffsetDb, so an error in the offset that the other
// tests subtract cannot hide here.
TEST (LoudnessMeasurement, FullScale997HzSineReadsTheWeightedSinePowerInOneAndTwoChannels)
{
    constexpr double fs = 48000.0;
    const auto mono = testsignals::sine (1, 480000, 997.0, fs);
    const auto stereo = testsignals::sine (2, 480000, 997.0, fs);

    // A unit sine has power 1/2; the weighting scales it by |H|^2 at 997 Hz.
    const auto weightedPower = 0.5 * productHighPass (fs).powerGainAt (997.0, fs) * productHighShelf (fs).powerGainAt (997.0, fs);
    const auto expectedMono = 10.0 * std::log10 (weightedPower) - 0.691;

    const auto monoResult = vantor::measureLoudness (mono, 1, mono.getNumSamples(), fs, {});
    const auto stereoResult = vantor::measureLoudness (stereo, 2, stereo.getNumSamples(), fs, {});

    EXPECT_NEAR (monoResult.integratedLoudness, expectedMono, 0.002);
    // A literal figure beside the computed one: a mistake made both in Biquad's formulas and in
    // the measured code would still show.
    EXPECT_NEAR (monoResult.integratedLoudness, -3.05, 0.005);
    EXPECT_NEAR (monoResult.maxShortTermLoudness, expectedMono, 0.002);
    // Channel powers are summed, not averaged. The same sine in two channels doubles the power,
    // which adds 10 * log10(2), about 3.01 LU.
    EXPECT_NEAR (stereoResult.integratedLoudness, expectedMono + 10.0 * std::log10 (2.0), 0.002);
    EXPECT_NEAR (stereoResult.integratedLoudness - monoResult.integratedLoudness, 3.01, 0.005);
}

TEST (LoudnessMeasurement, OnlyTheRequestedChannelsAndSamplesAreMeasured)
{
    constexpr double fs = 48000.0;
    auto audio = pinkNoise (2, 240000, 11u, 0.5);
    audio.applyGain (1, 0, 240000, 0.1f); // channel 1 much quieter, so leaving it out shows
    // Same seed as above, so these 192000 samples equal the first 4 s of channel 0 in audio. That
    // makes this buffer the expected content of the shortened request below.
    auto head = pinkNoise (1, 192000, 11u, 0.5);

    const auto expectedFirstChannel = referenceLoudness (audio, 1, fs);
    const auto firstChannel = vantor::measureLoudness (audio, 1, 240000, fs, {});
    EXPECT_NEAR (firstChannel.integratedLoudness, expectedFirstChannel.integrated, 0.005);

    const auto expectedHead = referenceLoudness (head, 1, fs);
    // Asks for 4 s out of a 5 s buffer; reading past the requested count would add windows from
    // the last second and move the results.
    const auto headOnly = vantor::measureLoudness (audio, 1, 192000, fs, {});
    EXPECT_NEAR (headOnly.integratedLoudness, expectedHead.integrated, 0.005);
    EXPECT_NEAR (headOnly.maxShortTermLoudness, expectedHead.maxShortTerm, 0.005);
}

//==============================================================================
namespace
{
struct ShortBufferCase
{
    const char* name;
    double seconds;
};

class LoudnessShortBuffer : public ::testing::TestWithParam<ShortBufferCase>
{
};
} // namespace

// Shorter than one 3 s window: no window to take the largest of, so the whole
// buffer's ungated loudness stands in; below one 400 ms block nothing is gated in.
TEST_P (LoudnessShortBuffer, LargestShortTermIsTheWholeBuffer)
{
    constexpr double fs = 48000.0;
    const auto n = (int) std::lround (GetParam().seconds * fs);
    const auto audio = pinkNoise (2, n, 5u, 0.7);

    // The third argument lets the meter look back over windows of up to 3000 ms, enough for the
    // longest case.
    Ebur128Meter meter (2, fs, 3000);
    meter.add (audio, 0, n);
    // The window is as long as the buffer, for example 300 ms for 14400 samples, so the library
    // averages everything it was fed, without gating.
    const auto wholeBuffer = meter.window ((unsigned long) std::lround (GetParam().seconds * 1000.0)) - productOffsetDb (fs);

    const auto result = vantor::measureLoudness (audio, 2, n, fs, {});

    EXPECT_NEAR (result.maxShortTermLoudness, wholeBuffer, 0.005);

    // A 400 ms block is 19200 samples at 48 kHz. The 0.3 s case has 14400, so no block exists and
    // the integrated value is exactly the -100 floor; the longer cases need just a coarse bound to
    // show that blocks were counted.
    if (GetParam().seconds < 0.4)
    {
        EXPECT_EQ (result.integratedLoudness, -100.0f);
    }
    else
    {
        EXPECT_GT (result.integratedLoudness, -30.0f);
    }
}

// The 3.0 s case sits on the boundary: 144000 samples make exactly one window, which must read the
// same as the whole buffer.
INSTANTIATE_TEST_SUITE_P (Loudness,
                          LoudnessShortBuffer,
                          ::testing::Values (ShortBufferCase { "s0_3", 0.3 }, ShortBufferCase { "s2", 2.0 }, ShortBufferCase { "s3", 3.0 }),
                          [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

TEST (LoudnessMeasurement, WindowsAndBlocksEndOnTheHopGridAt44100)
{
    // At 44100 Hz: block 17640, hop 4410, short-term window 132300 samples. A
    // loud burst in the last samples is seen only once a window or block
    // reaches them, that is when the buffer ends on the grid.
    constexpr double fs = 44100.0;
    constexpr int block = 17640, hop = 4410, window = 132300;

    // Lays 4409 loud samples, one short of a hop, over the end of noise about 26 dB quieter. With
    // n = 132300 + 4409 the burst starts at sample 132300, just after the first window; one sample
    // more completes the hop and the next window takes in the whole burst.
    const auto withBurst = [] (int n) {
        auto audio = pinkNoise (1, n, 9u, 0.05);
        auto burst = pinkNoise (1, hop - 1, 10u, 1.0);
        audio.copyFrom (0, n - (hop - 1), burst, 0, 0, hop - 1);
        return audio;
    };

    // Feeds the meter from sample 0 up to end and asks for the last windowMs. Starting at 0
    // matters: the filters then arrive at the window with the same history as in a continuous
    // scan.
    const auto libraryWindow = [] (const juce::AudioBuffer<float>& audio, unsigned long windowMs, int end) {
        Ebur128Meter meter (1, fs, windowMs);
        meter.add (audio, 0, end);
        return meter.window (windowMs) - productOffsetDb (fs);
    };

    // Short-term: one window ending 4409 samples before the end, then a second at the end.
    const auto offGrid = withBurst (window + hop - 1);
    const auto onGrid = withBurst (window + hop);
    EXPECT_NEAR (vantor::measureLoudness (offGrid, 1, offGrid.getNumSamples(), fs, {}).maxShortTermLoudness, libraryWindow (offGrid, 3000, window), 0.005);
    EXPECT_NEAR (vantor::measureLoudness (onGrid, 1, onGrid.getNumSamples(), fs, {}).maxShortTermLoudness, libraryWindow (onGrid, 3000, window + hop), 0.005);

    // Blocks: one block under 17640 samples is none; the next block needs a whole hop more.
    const auto belowBlock = pinkNoise (1, block - 1, 9u, 0.5);
    const auto oneBlock = pinkNoise (1, block, 9u, 0.5);
    EXPECT_EQ (vantor::measureLoudness (belowBlock, 1, block - 1, fs, {}).integratedLoudness, -100.0f);
    // With a single block the gates change nothing, since a block cannot lie 10 LU under its own
    // level, so the integrated value equals that block's plain loudness.
    EXPECT_NEAR (vantor::measureLoudness (oneBlock, 1, block, fs, {}).integratedLoudness, libraryWindow (oneBlock, 400, block), 0.005);

    const auto blockOffGrid = withBurst (block + hop - 1);
    const auto blockOnGrid = withBurst (block + hop);
    const auto firstBlock = libraryWindow (blockOffGrid, 400, block);
    EXPECT_NEAR (vantor::measureLoudness (blockOffGrid, 1, block + hop - 1, fs, {}).integratedLoudness, firstBlock, 0.005);
    // The second block holds the burst in a quarter of its length, which lifts it by very roughly
    // 26 - 6 = 20 LU. The margin of 3 is therefore wide, yet out of reach if the block were
    // missed.
    EXPECT_GT (vantor::measureLoudness (blockOnGrid, 1, block + hop, fs, {}).integratedLoudness, firstBlock + 3.0f);
}

namespace
{
struct SilenceCase
{
    const char* name;
    int numSamples;
    float expectedShortTerm;
};

class LoudnessOfSilence : public ::testing::TestWithParam<SilenceCase>
{
};
} // namespace

TEST_P (LoudnessOfSilence, ReadsTheFloors)
{
    const auto c = GetParam();
    // The buffer keeps at least one sample even for the empty case; the zero length is passed to
    // measureLoudness as the sample count instead.
    juce::AudioBuffer<float> silence (2, std::max (1, c.numSamples));
    // A new AudioBuffer has undefined contents, so the silence has to be written.
    silence.clear();

    const auto result = vantor::measureLoudness (silence, 2, c.numSamples, 48000.0, {});

    EXPECT_EQ (result.integratedLoudness, -100.0f);
    EXPECT_NEAR (result.maxShortTermLoudness, c.expectedShortTerm, 1.0e-3);
}

// No samples at all read -100. Silence shorter than a window takes the whole-buffer path and reads
// the power floor, about -120.69, while ten seconds, long enough for real windows, reads -100
// again.
INSTANTIATE_TEST_SUITE_P (Loudness,
                          LoudnessOfSilence,
                          ::testing::Values (SilenceCase { "empty", 0, -100.0f },
                                             SilenceCase { "oneSample", 1, (float) floorLoudness() },
                                             SilenceCase { "oneSecond", 48000, (float) floorLoudness() },
                                             SilenceCase { "tenSeconds", 480000, -100.0f }),
                          [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

TEST (LoudnessMeasurement, NonFiniteSamplesCountAsSilence)
{
    constexpr double fs = 48000.0;
    auto audio = pinkNoise (2, 480000, 21u, 0.5);
    // AudioBuffer copies its samples, so the two buffers can be changed separately below.
    auto zeroed = audio;

    // A NaN and infinity burst in the first second, then the programme goes on.
    for (int i = 1000; i < 1100; ++i)
    {
        // The burst comes early on purpose: one NaN entering a recursive filter stays in its
        // state, so all later samples would be spoilt and the comparison would fail by far more
        // than the tolerance.
        audio.setSample (0, i, std::numeric_limits<float>::quiet_NaN());
        audio.setSample (1, i, i % 2 == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
        zeroed.setSample (0, i, 0.0f);
        zeroed.setSample (1, i, 0.0f);
    }

    const auto expected = referenceLoudness (zeroed, 2, fs);
    const auto result = vantor::measureLoudness (audio, 2, audio.getNumSamples(), fs, {});

    EXPECT_NEAR (result.integratedLoudness, expected.integrated, 0.005);
    EXPECT_NEAR (result.maxShortTermLoudness, expected.maxShortTerm, 0.005);
}

TEST (LoudnessMeasurement, UnusableRequestsReadAsSilenceInsteadOfFailing)
{
    const auto audio = pinkNoise (1, 48000, 2u, 0.5);

    // These rates cover zero, negative, NaN and infinite values; the two floors are expected for
    // each, and the rate is printed if one fails.
    for (const auto fs : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        const auto result = vantor::measureLoudness (audio, 1, 48000, fs, {});
        EXPECT_EQ (result.integratedLoudness, -100.0f) << fs;
        EXPECT_EQ (result.maxShortTermLoudness, -100.0f) << fs;
    }

    // More channels or samples than the buffer has: what is there is measured.
    const auto expected = vantor::measureLoudness (audio, 1, 48000, 48000.0, {});
    const auto oversized = vantor::measureLoudness (audio, 2, 96000, 48000.0, {});
    // Exact equality is right here, because both calls should run the same arithmetic over the
    // same 48000 samples of one channel.
    EXPECT_EQ (oversized.integratedLoudness, expected.integratedLoudness);
    EXPECT_EQ (oversized.maxShortTermLoudness, expected.maxShortTermLoudness);
}

//==============================================================================
namespace
{
class LoudnessCancellationChecks : public ::testing::TestWithParam<testsupport::CheckCountCase>
{
};
} // namespace

// One check on entry, then one before every 4096 samples of every channel.
TEST_P (LoudnessCancellationChecks, RunOnEntryAndEvery4096SamplesOfEachChannel)
{
    const auto c = GetParam();
    const auto audio = pinkNoise (2, std::max (1, c.numSamples), 1u, 0.5);
    const testsupport::CancellationProbe probe;

    vantor::measureLoudness (audio, c.numChannels, c.numSamples, 48000.0, probe.test());

    // The division rounds up. For 2 channels, 4096 samples give 1 + 2 * 1 = 3 checks and 4097 give
    // 1 + 2 * 2 = 5; an empty request leaves just the entry check.
    EXPECT_EQ (probe.getCalls(), 1 + c.numChannels * ((c.numSamples + 4095) / 4096));
}

INSTANTIATE_TEST_SUITE_P (Loudness,
                          LoudnessCancellationChecks,
                          ::testing::Values (testsupport::CheckCountCase { "empty", 2, 0 },
                                             testsupport::CheckCountCase { "oneSample", 1, 1 },
                                             testsupport::CheckCountCase { "exactly4096", 2, 4096 },
                                             testsupport::CheckCountCase { "4097", 2, 4097 },
                                             testsupport::CheckCountCase { "oneSecondMono", 1, 48000 }),
                          [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

TEST (LoudnessMeasurement, FlagSetDuringA60SecondScanStopsAtTheNextCheck)
{
    constexpr int n = 60 * 48000;
    const auto audio = pinkNoise (2, n, 4u, 0.5);

    // Check 1 is the entry; checks 2 to 705 cover channel 0 (704 * 4096 >= n), the rest channel 1.
    for (const auto cancelAt : { 1, 300, 704 + 200 })
    {
        const testsupport::CancellationProbe probe (cancelAt);
        EXPECT_THROW (vantor::measureLoudness (audio, 2, n, 48000.0, probe.test()), vantor::AnalysisCancelled);
        // An equal count shows that the exception left the scan at the very check that asked for
        // it, with no further polling afterwards.
        EXPECT_EQ (probe.getCalls(), cancelAt);
    }

    // The same buffer with an empty test must complete, so the exceptions above come from the
    // probe and not from the length of the audio.
    EXPECT_NO_THROW (vantor::measureLoudness (audio, 2, n, 48000.0, {}));
}
