/*
 * Checks a fifteen-band peaking equalizer from the outside: parameter layout, frequency response,
 * gliding gains, bypass, bad input, allocation and extra channels. Tests write parameters, prepare
 * the module and push buffers through processBlock, and they look inside only through the held
 * band coefficients and the count of designs. The order of writing and preparing matters: a value
 * in place at the first prepare is in force at once, while one written afterwards is reached by a
 * glide. Expected results come from a cookbook design, from a second instance of the module that
 * skips the event under test, or from JUCE's own filters.
 */
#include "engine/modules/EqualizerModule.h"
#include "EqTestSupport.h"
#include "ModuleTestKit.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using eqtest::setParameter;

// The band table as the product documents it: default centre (Hz), Q and gain name.
struct BandDefault
{
    float frequencyHz;
    float q;
    // Display name of the gain parameter. The parameter's ID is built from the band index instead,
    // so the two can change independently.
    const char* gainName;
};

// The row index is the band number used in parameter IDs, so row 7 belongs to Gain7, Freq7 and Q7.
// Tests that leave a band's centre and Q alone take their expected design from this table, so a
// default changed in the module has to change here as well.
const BandDefault bandTable[] = {
    { 30.0f, 0.78f, "30Hz" },
    { 40.0f, 0.84f, "40Hz" },
    { 60.0f, 0.92f, "60Hz" },
    { 100.0f, 1.02f, "100Hz" },
    { 180.0f, 1.10f, "180Hz" },
    { 300.0f, 1.16f, "300Hz" },
    { 500.0f, 1.22f, "500Hz" },
    { 900.0f, 1.28f, "900Hz" },
    { 1500.0f, 1.28f, "1.5kHz" },
    { 2500.0f, 1.22f, "2.5kHz" },
    { 4000.0f, 1.14f, "4.0kHz" },
    { 6000.0f, 1.05f, "6.0kHz" },
    { 10000.0f, 0.95f, "10.0kHz" },
    { 15000.0f, 0.84f, "15.0kHz" },
    { 20000.0f, 0.76f, "20.0kHz" },
};

// Joins the two parts without separator or padding, so "Gain" and 12 give "Gain12".
juce::String id (const char* role, int band)
{
    return juce::String (role) + juce::String (band);
}

// Steady-state gain in dB of the module at frequencyHz on every channel: a sine runs long enough
// for the bells to settle, then a least-squares fit measures its amplitude.
std::vector<double> measureGainDb (vantor::EqualizerModule& eq, int channels, double sampleRate, double frequencyHz, double amplitude = 0.25)
{
    // At 48 kHz this means 9600 samples of settling and 14400 of measuring. The settling time also
    // outlasts the 35 ms parameter glide, so a gain written just before the call is fully in place
    // when the measurement starts.
    const auto settle = (int) (0.2 * sampleRate);
    const auto window = (int) (0.3 * sampleRate);
    auto buffer = testsignals::sine (channels, settle + window, frequencyHz, sampleRate, amplitude);

    eq.prepareToPlay (sampleRate, 512); // fresh filter states for every measurement
    eqtest::processInBlocks (eq, buffer, { 512 });

    std::vector<double> gains;

    // The fit begins at settle, which leaves the start-up transient out. Dividing by the input
    // amplitude makes the result a gain: half the amplitude reads as about -6.02 dB.
    for (int ch = 0; ch < channels; ++ch)
        gains.push_back (20.0 * std::log10 (eqtest::fitSineAmplitude (buffer.getReadPointer (ch, settle), window, frequencyHz, sampleRate) / amplitude));

    return gains;
}

// The coefficients a band holds, against the cookbook design in double precision.
void expectBandDesign (const vantor::EqualizerModule& eq, int band, const eqtest::Biquad& expected, double tolerance = 1.0e-5)
{
    // JUCE keeps a second-order design as b0, b1, b2, a1, a2, already divided by a0, so there is
    // no a0 entry and a1 sits at index 3.
    const auto* c = eq.getBandCoefficients (band).getRawCoefficients();
    EXPECT_NEAR (c[0], expected.b0, tolerance) << "b0, band " << band;
    EXPECT_NEAR (c[1], expected.b1, tolerance) << "b1, band " << band;
    EXPECT_NEAR (c[2], expected.b2, tolerance) << "b2, band " << band;
    EXPECT_NEAR (c[3], expected.a1, tolerance) << "a1, band " << band;
    EXPECT_NEAR (c[4], expected.a2, tolerance) << "a2, band " << band;
}

// Packs the float coefficients in use into a Biquad, so that a response can be computed from what
// the band really holds and not from what its parameters ask for.
eqtest::Biquad heldDesign (const vantor::EqualizerModule& eq, int band)
{
    const auto* c = eq.getBandCoefficients (band).getRawCoefficients();
    return { c[0], c[1], c[2], c[3], c[4] };
}
} // namespace

//==============================================================================
TEST (EqualizerModule, ParameterLayoutIsTheHostContract)
{
    vantor::EqualizerModule eq;

    // "Bypass" first, then the 15 gains, then each band's centre and Q. The centre's skew
    // puts 1000 Hz at the middle of the normalised scale: ln 0.5 / ln (980 / 19980).
    std::vector<moduletest::ParameterSpec> expected { moduletest::bypassSpec() };
    // The normalised position is ((value - start) / (end - start)) raised to the skew. Setting it
    // to 0.5 at 1000 Hz and solving gives a skew of about 0.23.
    const auto frequencySkew = (float) (std::log (0.5) / std::log (980.0 / 19980.0));

    // The numbers in a spec are minimum, maximum, step, skew and default. Gains run evenly from
    // -12 to 12 dB in steps of 0.1 and start at 0 dB.
    for (int band = 0; band < 15; ++band)
        expected.push_back ({ id ("Gain", band), bandTable[band].gainName, -12.0f, 12.0f, 0.1f, 1.0f, 0.0f });

    for (int band = 0; band < 15; ++band)
    {
        // The names "Band frequency" and "Band Q" repeat for every band, so only the ID tells
        // these parameters apart.
        expected.push_back ({ id ("Freq", band), "Band frequency", 20.0f, 20000.0f, 0.1f, frequencySkew, bandTable[band].frequencyHz });
        expected.push_back ({ id ("Q", band), "Band Q", 0.1f, 12.0f, 0.01f, 1.0f, bandTable[band].q });
    }

    moduletest::expectParameters (eq, expected);
    // Pointers are compared, not values: the bypass handed to the host has to be the same object
    // the parameter tree owns.
    EXPECT_EQ (eq.getBypassParameter(), eq.parameters.getParameter ("Bypass"));

    // The cast gives null if the parameter is missing or of another type, and the assertion then
    // ends the test before the pointer is used.
    auto* freq = dynamic_cast<juce::AudioParameterFloat*> (eq.parameters.getParameter ("Freq0"));
    ASSERT_NE (freq, nullptr);
    EXPECT_NEAR (freq->convertFrom0to1 (0.5f), 1000.0f, 0.05f);
}

//==============================================================================
namespace
{
// One boost or cut of a single band at its default centre and Q. The other bands stay at 0 dB, so
// the response of the whole module is that of this one bell.
struct ResponseCase
{
    // Becomes the suffix of the test's name, so GoogleTest requires it to be unique within the
    // suite and made of letters, digits and underscores.
    const char* name;
    double sampleRate;
    int band;
    float gainDb;
};

// Empty on purpose of type only: TEST_P needs a fixture class that carries the parameter type.
class EqualizerResponseTest : public ::testing::TestWithParam<ResponseCase>
{
};
} // namespace

TEST_P (EqualizerResponseTest, MatchesTheCookbookPeak)
{
    const auto& c = GetParam();
    vantor::EqualizerModule eq;
    eqtest::prepare (eq, 2, c.sampleRate, 512);
    setParameter (eq.parameters, id ("Gain", c.band), c.gainDb);

    const auto centre = (double) bandTable[c.band].frequencyHz;
    const auto truth = eqtest::cookbookPeak (c.sampleRate, centre, bandTable[c.band].q, c.gainDb);

    // At the centre a peaking bell gains exactly its dB.
    for (const auto gain : measureGainDb (eq, 2, c.sampleRate, centre))
        EXPECT_NEAR (gain, c.gainDb, 0.01) << "centre";

    // Two octaves to either side of the centre check the width of the bell, which the centre alone
    // cannot show. For the 100 Hz band the points are 25, 50, 80, 125, 200 and 400 Hz.
    for (const auto ratio : { 0.25, 0.5, 0.8, 1.25, 2.0, 4.0 })
    {
        const auto f = centre * ratio;

        // Skips points outside the audible range or too near half the sample rate. For the 10 kHz
        // band at 44.1 kHz the upper bound is 19845 Hz, so 20000 and 40000 Hz drop out.
        if (f < 20.0 || f > 0.45 * c.sampleRate)
            continue;

        for (const auto gain : measureGainDb (eq, 2, c.sampleRate, f))
            EXPECT_NEAR (gain, eqtest::magnitudeDb (truth, f, c.sampleRate), 0.02) << f << " Hz";
    }
}

// The third value is the band index, so 6 is the 500 Hz row and 12 the 10 kHz row. The cases
// include both ends of the gain range, -12 and 12 dB.
INSTANTIATE_TEST_SUITE_P (EqualizerModule,
                          EqualizerResponseTest,
                          ::testing::Values (ResponseCase { "boost500At44k", 44100.0, 6, 6.0f },
                                             ResponseCase { "boost1500At48k", 48000.0, 8, 6.0f },
                                             ResponseCase { "boost6kAt96k", 96000.0, 11, 6.0f },
                                             ResponseCase { "boost100At48k", 48000.0, 3, 6.0f },
                                             ResponseCase { "boost10kAt44k", 44100.0, 12, 6.0f },
                                             ResponseCase { "cut2500At96k", 96000.0, 9, -12.0f },
                                             ResponseCase { "fullBoost900At48k", 48000.0, 7, 12.0f }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
namespace
{
struct IdentityCase
{
    const char* name;
    double sampleRate;
    int channels;
    bool movedBands; // frequencies and Q away from their defaults, gains still 0
};

class EqualizerIdentityTest : public ::testing::TestWithParam<IdentityCase>
{
};
} // namespace

TEST_P (EqualizerIdentityTest, AllGainsZeroIsBitExact)
{
    const auto& c = GetParam();
    vantor::EqualizerModule eq;
    eqtest::prepare (eq, c.channels, c.sampleRate, 512);

    if (c.movedBands)
    {
        for (int band = 0; band < 15; ++band)
        {
            // Spreads the centres from 37 to 18237 Hz and, with the next line, Q from 0.3 to 10.1.
            // All of these lie inside the parameter ranges, so no value is clipped on the way in.
            setParameter (eq.parameters, id ("Freq", band), 37.0f + 1300.0f * (float) band);
            setParameter (eq.parameters, id ("Q", band), 0.3f + 0.7f * (float) band);
        }
    }

    const auto input = testsignals::noise (c.channels, 20000, 3u, 1.0);
    auto output = input;
    // The sizes include an empty block and a single sample, so the result may not depend on how
    // the stream is cut up.
    eqtest::processInBlocks (eq, output, { 512, 1, 7, 0, 64, 333, 511 });

    // Equality is exact because a band at 0 dB may not add even a rounding error, wherever its
    // centre and Q stand.
    for (int ch = 0; ch < c.channels; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i)) << "channel " << ch << ", sample " << i;
}

INSTANTIATE_TEST_SUITE_P (EqualizerModule,
                          EqualizerIdentityTest,
                          ::testing::Values (IdentityCase { "stereo44k", 44100.0, 2, false },
                                             IdentityCase { "mono48k", 48000.0, 1, false },
                                             IdentityCase { "stereo96k", 96000.0, 2, false },
                                             IdentityCase { "stereo48kMovedBands", 48000.0, 2, true },
                                             IdentityCase { "mono96kMovedBands", 96000.0, 1, true }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST (EqualizerModule, GainChangeGlidesOver35MillisecondsThenStopsRecomputing)
{
    constexpr double fs = 48000.0;
    constexpr int block = 512;
    constexpr int band = 7;
    constexpr double rampSamples = 1680.0; // floor (48000 * 0.035)

    vantor::EqualizerModule eq;
    eqtest::prepare (eq, 2, fs, block);
    // Written after preparing, because a gain already in place at that point would be adopted
    // without a glide.
    setParameter (eq.parameters, id ("Gain", band), 6.0f);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;

    for (int k = 1; k <= 8; ++k)
    {
        // Taking the difference from a snapshot leaves out the designs made while preparing and in
        // earlier blocks.
        const auto before = eq.getNumCoefficientUpdates();
        // Silence is enough here, since the test reads coefficients and not audio.
        buffer.clear();
        eq.processBlock (buffer, midi);

        // The coefficients of each block are those of the glide's value at the block's end.
        const auto expectedGain = 6.0 * juce::jmin (1.0, block * k / rampSamples);
        // After block 1 the gain stands at 6 * 512 / 1680, about 1.83 dB, and after block 3 at
        // about 5.49 dB. From block 4 on the sample count exceeds 1680 and jmin holds the full 6
        // dB.
        expectBandDesign (eq, band, eqtest::cookbookPeak (fs, bandTable[band].frequencyHz, bandTable[band].q, expectedGain));

        // Blocks 1 to 4 (2048 samples) cover the 1680-sample glide; afterwards nothing is designed.
        EXPECT_EQ (eq.getNumCoefficientUpdates() - before, k <= 4 ? 1 : 0) << "block " << k;
    }
}

TEST (EqualizerModule, TinyGainMovesKeepTheCoefficients)
{
    constexpr double fs = 48000.0;
    constexpr int band = 10;

    vantor::EqualizerModule eq;
    eqtest::prepare (eq, 1, fs, 1);
    setParameter (eq.parameters, id ("Gain", band), 0.1f);

    // Single-sample blocks move the glide by 0.1 / 1680 dB each: a band is redesigned only once
    // its gain has moved more than 0.0025 dB, so the 0.1 dB step takes at most 40 designs.
    const auto before = eq.getNumCoefficientUpdates();
    juce::AudioBuffer<float> sample (1, 1);
    juce::MidiBuffer midi;

    // 2000 samples outlast the 1680-sample glide, so the band has made its last design when the
    // loop ends.
    for (int i = 0; i < 2000; ++i)
    {
        sample.clear();
        eq.processBlock (sample, midi);
    }

    const auto designs = eq.getNumCoefficientUpdates() - before;
    // The tolerance of 0.0025 dB equals 42 glide steps. A band has to move by more than that, so a
    // design comes about every 43 samples, and 1680 / 43 gives 39. The bounds leave one design on
    // either side for float rounding.
    EXPECT_GE (designs, 38);
    EXPECT_LE (designs, 40);

    // What the band was last designed for lies within the tolerance below the target.
    const auto centreGainDb = eqtest::magnitudeDb (heldDesign (eq, band), bandTable[band].frequencyHz, fs);
    // At its centre a bell gains exactly what it was designed for, so the held gain can be read
    // from the curve there. The last moves of the glide may be too small to cause a design, hence
    // the 0.0025 dB below the target; the extra 1.0e-4 covers float coefficients.
    EXPECT_GE (centreGainDb, 0.1 - 0.0025 - 1.0e-4);
    EXPECT_LE (centreGainDb, 0.1 + 1.0e-4);
}

//==============================================================================
namespace
{
// One band whose requested centre may lie above what the sample rate allows, together with the
// centre the filter has to use.
struct LimitCase
{
    const char* name;
    double sampleRate;
    int band;
    float frequencyHz; // written to the band's "Freq", or 0 to keep the default
    // The smaller of the requested centre and 0.45 times the sample rate: for 18000 Hz at 32 kHz
    // the limit is 14400 Hz, which wins.
    double filteredAtHz;
};

class EqualizerLimitTest : public ::testing::TestWithParam<LimitCase>
{
};
} // namespace

TEST_P (EqualizerLimitTest, CentreStaysBelowFortyFivePercentOfTheRate)
{
    const auto& c = GetParam();
    vantor::EqualizerModule eq;

    if (c.frequencyHz > 0.0f)
        setParameter (eq.parameters, id ("Freq", c.band), c.frequencyHz);

    // Both parameters are written before preparing, so the design can be checked at once, with no
    // audio processed and no glide to wait for.
    setParameter (eq.parameters, id ("Gain", c.band), 6.0f);
    eqtest::prepare (eq, 2, c.sampleRate, 256);

    // Q is expected unchanged: pulling the centre down does not alter the bell's other settings.
    expectBandDesign (eq, c.band, eqtest::cookbookPeak (c.sampleRate, c.filteredAtHz, bandTable[c.band].q, 6.0));

    for (const auto gain : measureGainDb (eq, 2, c.sampleRate, c.filteredAtHz))
        EXPECT_NEAR (gain, 6.0, 0.01);

    // The parameter itself keeps what was asked for.
    const auto asked = c.frequencyHz > 0.0f ? c.frequencyHz : bandTable[c.band].frequencyHz;
    // The limit acts on the design only. In the 32 kHz case the parameter still has to read 18000
    // Hz while the filter works at 14400 Hz.
    EXPECT_NEAR (eq.parameters.getRawParameterValue (id ("Freq", c.band))->load(), asked, 0.05f);
}

// At 48 and 96 kHz the limits are 21600 and 43200 Hz, so the 20000 Hz default passes unchanged
// there.
INSTANTIATE_TEST_SUITE_P (EqualizerModule,
                          EqualizerLimitTest,
                          ::testing::Values (LimitCase { "band14At44k", 44100.0, 14, 0.0f, 19845.0 },
                                             LimitCase { "band14At48k", 48000.0, 14, 0.0f, 20000.0 },
                                             LimitCase { "band14At96k", 96000.0, 14, 0.0f, 20000.0 },
                                             LimitCase { "movedBandAt32k", 32000.0, 12, 18000.0f, 14400.0 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST (EqualizerModule, BypassLeavesAudioAloneAndResumesWhereItStopped)
{
    constexpr double fs = 48000.0;
    // The twin gets the same settings and audio but is never bypassed and never sees the bypassed
    // block, so its output is the expected one.
    vantor::EqualizerModule eq, twin;

    for (auto* m : { &eq, &twin })
    {
        setParameter (m->parameters, "Gain4", 9.0f);
        setParameter (m->parameters, "Gain12", -7.0f);
        eqtest::prepare (*m, 2, fs, 256);
    }

    const auto first = testsignals::noise (2, 256, 11u, 0.5);
    const auto bypassed = testsignals::noise (2, 256, 12u, 0.5);
    const auto after = testsignals::noise (2, 4096, 13u, 0.5);
    juce::MidiBuffer midi;

    // Both modules first filter an ordinary block, so they carry non-zero filter states forward.
    // With empty states, a reset during bypass would go unnoticed.
    auto a = first, b = first;
    eq.processBlock (a, midi);
    twin.processBlock (b, midi);

    // While bypassed even a new setting waits: the buffer and the glide stay untouched.
    setParameter (eq.parameters, "Bypass", 1.0f);
    setParameter (eq.parameters, "Gain4", -3.0f);
    const auto designs = eq.getNumCoefficientUpdates();
    auto held = bypassed;
    eq.processBlock (held, midi);
    EXPECT_EQ (eq.getNumCoefficientUpdates(), designs);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (held.getSample (ch, i), bypassed.getSample (ch, i));

    // Back on, the equalizer continues from its held states, as if the bypassed block never came.
    setParameter (eq.parameters, "Bypass", 0.0f);
    // The twin receives the new gain only now, when the other module leaves bypass, so both glide
    // from 9 to -3 dB over the same samples.
    setParameter (twin.parameters, "Gain4", -3.0f);
    auto outA = after, outB = after;
    eqtest::processInBlocks (eq, outA, { 256 });
    eqtest::processInBlocks (twin, outB, { 256 });

    // The 4096 samples span the whole 1680-sample glide and the settled stretch after it. A glide
    // begun one block early or a cleared state would break the exact match.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < after.getNumSamples(); ++i)
            ASSERT_EQ (outA.getSample (ch, i), outB.getSample (ch, i)) << ch << ", " << i;
}

//==============================================================================
namespace
{
class EqualizerBadInputTest : public ::testing::TestWithParam<moduletest::BadSample>
{
};
} // namespace

TEST_P (EqualizerBadInputTest, NeverReachesTheOutputAndAudioComesBack)
{
    const auto& c = GetParam();
    constexpr double fs = 48000.0;
    constexpr int block = 256;
    constexpr int total = 24 * block;
    // This is sample 1380, 100 samples into its block, so good samples stand on both sides of the
    // bad one within a single processBlock call.
    constexpr int badAt = 5 * block + 100; // inside a block

    // Every band boosted, so a huge sample overflows inside the cascade.
    vantor::EqualizerModule eq, fresh;

    for (auto* m : { &eq, &fresh })
    {
        for (int band = 0; band < 15; ++band)
            setParameter (m->parameters, id ("Gain", band), 12.0f);

        eqtest::prepare (*m, c.channels, fs, block);
    }

    auto input = testsignals::sine (c.channels, total, 1000.0, fs, 0.05);
    // Only channel 0 is disturbed; in the stereo cases channel 1 serves as the control at the end
    // of the test.
    input.setSample (0, badAt, c.value);

    auto output = input;
    eqtest::processInBlocks (eq, output, { block });

    for (int ch = 0; ch < c.channels; ++ch)
        for (int i = 0; i < total; ++i)
            ASSERT_TRUE (std::isfinite (output.getSample (ch, i))) << ch << ", " << i;

    // A NaN or infinity has to come out as exactly 0. A huge finite value is valid input, so
    // nothing is demanded of its own output beyond being finite.
    if (! std::isfinite (c.value))
    {
        EXPECT_EQ (output.getSample (0, badAt), 0.0f);
    }

    // A NaN or infinity costs that one sample: what follows is filtered from cleared states, as a
    // fresh equalizer would filter it. Overflow inside the cascade costs the rest of its block.
    const auto resumeAt = std::isfinite (c.value) ? 6 * block : badAt + 1;
    // For a non-finite sample the comparison starts at 1381, right after it; for a huge finite one
    // at 1536, the start of the next block.
    juce::AudioBuffer<float> tail (c.channels, total - resumeAt);

    for (int ch = 0; ch < c.channels; ++ch)
        tail.copyFrom (ch, 0, input, ch, resumeAt, total - resumeAt);

    // The tail is cut into blocks from its own start, so its block borders may differ from those
    // of the first run. No parameter glides here, so the coefficients are constant and the borders
    // carry no meaning.
    eqtest::processInBlocks (fresh, tail, { block });

    for (int i = 0; i < tail.getNumSamples(); ++i)
        ASSERT_NEAR (output.getSample (0, resumeAt + i), tail.getSample (0, i), 1.0e-6) << i;

    // The input sine has an RMS of only about 0.035, so a level above 0.1 shows that the boost is
    // working again and the channel has not been muted.
    EXPECT_GT (output.getRMSLevel (0, total - 2048, 2048), 0.1f);

    // The other channel never saw the fault.
    if (c.channels == 2)
    {
        // A mono instance fed the same sine without the fault has to match channel 1 bit for bit,
        // which rules out a reset or mute that spreads across channels.
        auto clean = testsignals::sine (1, total, 1000.0, fs, 0.05);
        vantor::EqualizerModule reference;
        for (int band = 0; band < 15; ++band)
            setParameter (reference.parameters, id ("Gain", band), 12.0f);
        eqtest::prepare (reference, 1, fs, block);
        eqtest::processInBlocks (reference, clean, { block });

        for (int i = 0; i < total; ++i)
            ASSERT_EQ (output.getSample (1, i), clean.getSample (0, i)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (EqualizerModule,
                          EqualizerBadInputTest,
                          ::testing::ValuesIn (moduletest::badSampleCases()),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST (EqualizerModule, ProcessingNeverAllocates)
{
    for (const auto channels : { 2, 1 })
    {
        vantor::EqualizerModule eq;
        eqtest::prepare (eq, channels, 48000.0, 512);

        // Every band glides to a new gain, centre and Q before each block.
        const auto allocations = moduletest::countProcessingAllocations (eq, testsignals::noise (channels, 1024, 5u, 0.9), [&eq] (int step) {
            // Gains take whole values from -3 to 3 dB, 0 included, so flat bands occur among the
            // active ones. Centres lie between 50 and 12650 Hz, and Q grows with the step.
            for (int band = 0; band < 15; ++band)
            {
                setParameter (eq.parameters, id ("Gain", band), (float) ((band + step) % 7) - 3.0f);
                setParameter (eq.parameters, id ("Freq", band), 50.0f + 900.0f * (float) ((band * 3 + step) % 15));
                setParameter (eq.parameters, id ("Q", band), 0.5f + (float) step);
            }
        });

        EXPECT_EQ (allocations, 0u) << channels << " channels";
    }
}

TEST (EqualizerModule, ExtraChannelsPassUntouched)
{
    vantor::EqualizerModule eq;
    setParameter (eq.parameters, "Gain8", 6.0f);
    eqtest::prepare (eq, 2, 48000.0, 128);

    // Three channels go into a module prepared for two, so the third has no filter of its own and
    // has to come back bit for bit.
    const auto input = testsignals::noise (3, 128, 8u, 0.5);
    auto output = input;
    juce::MidiBuffer midi;
    eq.processBlock (output, midi);

    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (output.getSample (2, i), input.getSample (2, i));

    // Without this check a module that filtered nothing at all would pass too.
    EXPECT_GT (std::abs (output.getSample (0, 127) - input.getSample (0, 127)), 0.0f);
}

//==============================================================================
namespace
{
// An independent cascade of JUCE's own second-order filters, one per band and channel, fed with
// the coefficients the module used for each block.
class JuceFilterCascade
{
public:
    // Starts each band as a pass-through. The reset has to follow the assignment of the
    // coefficients, because JUCE sizes a filter's state by the order of the design it holds.
    JuceFilterCascade()
    {
        for (auto& band : bands)
        {
            band.coefficients = new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);

            for (auto& filter : band.filters)
            {
                filter.coefficients = band.coefficients;
                filter.reset();
            }
        }
    }

    // Call this after eq.processBlock for the same stretch of audio, since it reads the
    // coefficients the module holds at that moment.
    void process (const vantor::EqualizerModule& eq, juce::AudioBuffer<float>& buffer, int start, int numSamples)
    {
        for (int band = 0; band < vantor::EqualizerModule::numBands; ++band)
        {
            const auto* from = eq.getBandCoefficients (band).getRawCoefficients();
            // Both channel filters of a band point at this one object, so overwriting its five
            // values updates them together and leaves their states alone.
            std::copy (from, from + 5, bands[(size_t) band].coefficients->getRawCoefficients());
        }

        for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
        {
            // JUCE's IIR filter handles one channel at a time, so a one-entry pointer array,
            // already moved to start, presents the stretch as a mono block.
            float* channels[] = { buffer.getWritePointer (ch, start) };
            juce::dsp::AudioBlock<float> block (channels, 1, (size_t) numSamples);
            const juce::dsp::ProcessContextReplacing<float> context (block);

            // The bands run in index order, each on the output of the one before. Rounding depends
            // on that order, so a bit-exact match needs the same order as in the module.
            for (auto& band : bands)
                band.filters[(size_t) ch].process (context);
        }
    }

private:
    struct Band
    {
        juce::dsp::IIR::Coefficients<float>::Ptr coefficients;
        // One filter per channel, because each holds the state of its own signal. This is why
        // process stops at two channels.
        std::array<juce::dsp::IIR::Filter<float>, 2> filters;
    };

    std::array<Band, vantor::EqualizerModule::numBands> bands;
};

struct CascadeCase
{
    const char* name;
    double sampleRate;
    int channels;
};

class EqualizerCascadeTest : public ::testing::TestWithParam<CascadeCase>
{
};
} // namespace

// Noise then a sweep through every band boosted or cut, in odd block sizes, with a glide of all
// gains a third of the way in and a second one back to 0 dB, then silence, in which the states
// ring down into the denormal range: the module's output equals JUCE's filters sample for sample.
TEST_P (EqualizerCascadeTest, MatchesJuceFiltersBitForBit)
{
    const auto& c = GetParam();
    vantor::EqualizerModule eq;
    eqtest::prepare (eq, c.channels, c.sampleRate, 512);

    // Even and odd bands take different values, so neighbouring bells pull in opposite directions
    // during most of the run.
    const auto setGains = [&eq] (float even, float odd) {
        for (int band = 0; band < vantor::EqualizerModule::numBands; ++band)
            setParameter (eq.parameters, id ("Gain", band), band % 2 == 0 ? even : odd);
    };

    setGains (9.5f, -7.0f);
    setParameter (eq.parameters, id ("Q", 4), 11.0f);
    // 19000 Hz lies just below the 19845 Hz limit at 44.1 kHz, so the centre is used as given in
    // all cases.
    setParameter (eq.parameters, id ("Freq", 14), 19000.0f);

    const auto numSamples = (int) (1.5 * c.sampleRate);
    auto expected = testsignals::noiseThenSweep (c.channels, numSamples, c.sampleRate, 11u, 0.7);
    const auto tail = (int) (0.2 * c.sampleRate);
    // At 48 kHz this silences the last 9600 of 72000 samples. It comes before the copy below, so
    // both paths start from the same input; each buffer is then filtered in place.
    expected.clear (numSamples - tail, tail);
    auto actual = expected;

    JuceFilterCascade reference;
    juce::MidiBuffer midi;
    // No block is longer than the prepared 512 samples: the reference takes one coefficient set
    // per block.
    const int sizes[] = { 1, 7, 333, 64, 511, 2, 509, 129 };
    int start = 0;
    int stage = 0;

    for (int k = 0; start < numSamples; ++k)
    {
        // The sizes repeat in a cycle, and the last block is cut to what is left.
        const auto size = juce::jmin (sizes[(size_t) k % std::size (sizes)], numSamples - start);

        // The stage counter lets each gain change happen once, at the first block that starts on
        // or after its mark. With 72000 samples the marks are 24000 and 48000.
        if (stage == 0 && start >= numSamples / 3)
        {
            setGains (-12.0f, 12.0f);
            ++stage;
        }
        else if (stage == 1 && start >= 2 * numSamples / 3)
        {
            setGains (0.0f, 0.0f);
            ++stage;
        }

        // This buffer owns no samples: it refers to a stretch of actual, so processBlock writes
        // its result straight into place.
        juce::AudioBuffer<float> piece (actual.getArrayOfWritePointers(), c.channels, start, size);
        eq.processBlock (piece, midi);
        reference.process (eq, expected, start, size);
        start += size;
    }

    for (int ch = 0; ch < c.channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            ASSERT_EQ (actual.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << ", sample " << i;
}

INSTANTIATE_TEST_SUITE_P (EqualizerModule,
                          EqualizerCascadeTest,
                          ::testing::Values (CascadeCase { "stereo48k", 48000.0, 2 },
                                             CascadeCase { "mono44k", 44100.0, 1 },
                                             CascadeCase { "stereo96k", 96000.0, 2 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });
