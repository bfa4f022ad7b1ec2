/*
 * Drives the four-band dynamic EQ through its parameters and processBlock and compares what comes
 * out with values worked out here from the band table. Static cut curve, steady cuts, envelope
 * times and control timing are checked against numbers; identity, block-size, bypass and fault
 * tests compare buffers, often with a second module as reference. Audio is processed in place, so
 * a test that needs its input later keeps a copy. A module carries envelopes, bells and a sample
 * counter from call to call, so the order of the runs within a test matters.
 */
#include "engine/modules/DynamicEqModule.h"
#include "EqTestSupport.h"
#include "ModuleTestKit.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using eqtest::setParameter;

// The band table as the product documents it.
struct BandRow
{
    // Prefix of the band's parameter IDs: "LowMid" gives "LowMidThresh" and "LowMidRange".
    const char* word;
    double centreHz;
    double q;
    // Attack and release are time constants, not total times: the envelope test expects a
    // remaining gap, or a level in silence, to shrink by a factor e over this time.
    double attackMs;
    double releaseMs;
    float defaultThresholdDb;
};

// The row index is also the band number handed to getCutDb and getEnvelope, so the rows have to
// stay in this order.
const BandRow bandTable[] = {
    { "Low", 140.0, 0.92, 16.0, 170.0, -26.0f },
    { "LowMid", 380.0, 1.04, 11.0, 130.0, -28.0f },
    { "HighMid", 3200.0, 1.12, 4.5, 90.0, -30.0f },
    { "High", 9600.0, 0.96, 2.2, 65.0, -32.0f },
};

// Returns a juce::String so callers can append "Thresh" or "Range" with +. There is no range
// check: band must be 0 to 3.
juce::String word (int band)
{
    return bandTable[band].word;
}

// Left a sine and right a cosine at the band's centre: the band-pass passes both at 0 dB, so the
// detector's RMS term is steady at 1.2 * amplitude / sqrt 2, above its peak term (0.82 * amplitude).
juce::AudioBuffer<float> quadrature (int numSamples, double frequencyHz, double sampleRate, double amplitude)
{
    // Both channels are made as a sine, then the second is overwritten with the cosine. Since
    // sin^2 + cos^2 = 1, the power summed over the pair is the same at every sample, where a lone
    // sine would make it ripple at twice its frequency.
    auto buffer = testsignals::sine (2, numSamples, frequencyHz, sampleRate, amplitude);
    const auto cosine = testsignals::sine (1, numSamples, frequencyHz, sampleRate, amplitude, juce::MathConstants<double>::halfPi);
    buffer.copyFrom (1, 0, cosine, 0, 0, numSamples);
    return buffer;
}

double quadratureAmplitudeForLevelDb (double levelDb)
{
    return std::pow (10.0, levelDb / 20.0) * std::sqrt (2.0) / 1.2;
}

// Samples the band-pass needs to ring in or out: a dozen of its decay time constants, 1 / alpha.
int bandPassSettling (int band, double sampleRate)
{
    // With alpha = sin (w) / (2 q), one time constant is 2 q / sin (w) samples. Low at 48 kHz: w =
    // 0.01833, so 12 * 1.84 / 0.01833 gives about 1205 samples, after which the transient is down
    // to exp (-12), roughly 6e-6. The jmin keeps the centre under Nyquist at low sample rates.
    const auto w = juce::MathConstants<double>::twoPi * juce::jmin (0.45 * sampleRate, bandTable[band].centreHz) / sampleRate;
    return (int) std::ceil (12.0 * 2.0 * bandTable[band].q / std::sin (w));
}

void run (vantor::DynamicEqModule& module, juce::AudioBuffer<float>& buffer, int blockSize = 512)
{
    // The buffer is both input and output. Filter and envelope state stays in the module, so
    // successive calls continue one stream.
    eqtest::processInBlocks (module, buffer, { blockSize });
}

void expectBitExact (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    // A failed ASSERT leaves only this helper, and the calling test goes on. The comparison below
    // has no tolerance, and a NaN on either side fails it. The loops take their length from
    // expected, so actual must hold at least as many samples.
    ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels());

    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_EQ (actual.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << ", sample " << i;
}
} // namespace

//==============================================================================
TEST (DynamicEqModule, ParameterLayoutIsTheHostContract)
{
    vantor::DynamicEqModule module;
    std::vector<moduletest::ParameterSpec> expected { moduletest::bypassSpec() };

    // Builds nine entries: bypass, then a threshold and a range for each band from Low to High.
    for (int band = 0; band < 4; ++band)
    {
        expected.push_back ({ word (band) + "Thresh", word (band) + " Threshold", -48.0f, -6.0f, 0.1f, 1.0f, bandTable[band].defaultThresholdDb });
        // The default range of 0 means a fresh module cuts nothing. Other tests rely on this when
        // they set the range of a single band and leave the rest alone.
        expected.push_back ({ word (band) + "Range", word (band) + " Range", 0.0f, 12.0f, 0.1f, 1.0f, 0.0f });
    }

    moduletest::expectParameters (module, expected);
    EXPECT_EQ (module.getBypassParameter(), module.parameters.getParameter ("Bypass"));
}

//==============================================================================
namespace
{
struct CutCurveCase
{
    const char* name;
    float overDb; // level above the threshold
    float rangeDb;
    // Cuts are positive numbers throughout: an expected cut of 6 means a gain of -6 dB.
    double expectedCutDb;
};

// The fixture is empty because it only binds the parameter type for TEST_P; the cases come from
// the instantiation below.
class GainComputerTest : public ::testing::TestWithParam<CutCurveCase>
{
};
} // namespace

TEST_P (GainComputerTest, SoftKneeThenProportionalCutUpToTheRange)
{
    const auto& c = GetParam();
    const auto thresholdDb = -30.0f;
    // The static function is called without a module, so no envelope or smoothing is involved. At
    // the threshold the knee gives 1.75^2 / 7 = 0.4375 dB of excess, times 1.35 = 0.590625. Ten dB
    // above, 13.5 dB would be wanted and a range of 6 limits it. At the knee's end 3.5^2 / 7 =
    // 1.75, so the two pieces of the curve meet.
    EXPECT_NEAR (vantor::DynamicEqModule::computeCutDb (thresholdDb + c.overDb, thresholdDb, c.rangeDb), c.expectedCutDb, 1.0e-5);
}

// The curve: no cut up to 1.75 dB below the threshold; (over + 1.75)^2 / 7 across the 3.5 dB knee;
// the excess itself above it; 1.35 dB of cut per dB of that, at most the range.
INSTANTIATE_TEST_SUITE_P (DynamicEqModule,
                          GainComputerTest,
                          ::testing::Values (CutCurveCase { "farBelow", -10.0f, 12.0f, 0.0 },
                                             CutCurveCase { "kneeStart", -1.75f, 12.0f, 0.0 },
                                             CutCurveCase { "atThreshold", 0.0f, 12.0f, 0.590625 },
                                             CutCurveCase { "insideKnee", 1.0f, 12.0f, 1.35 * 2.75 * 2.75 / 7.0 },
                                             CutCurveCase { "kneeEnd", 1.75f, 12.0f, 1.35 * 1.75 },
                                             CutCurveCase { "aboveKnee", 5.0f, 12.0f, 6.75 },
                                             CutCurveCase { "tenAboveWithRange6", 10.0f, 6.0f, 6.0 },
                                             CutCurveCase { "rangeLimitsTheKnee", 0.0f, 0.5f, 0.5 },
                                             CutCurveCase { "rangeZero", 20.0f, 0.0f, 0.0 },
                                             CutCurveCase { "silenceFloor", -130.0f, 12.0f, 0.0 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
namespace
{
struct SteadyCutCase
{
    const char* name;
    double sampleRate;
    int channels;
    int band;
    double centreHz; // where the band's bell sits at this rate
    double amplitude; // of the tone at the centre; 0 picks a quadrature pair at levelOverDb
    // Read only when amplitude is 0. Such a case needs two channels, because the quadrature pair
    // always has two.
    double levelOverDb;
    float thresholdDb;
    float rangeDb;
    double expectedCutDb;
    // Cases that settle on the sloping part of the curve get 0.011, just over the 0.01 dB a
    // resting cut may be short. Cases limited by the range get 0.01, and the one below the knee
    // expects practically no change.
    double tolerance;
};

class DynamicEqSteadyCutTest : public ::testing::TestWithParam<SteadyCutCase>
{
};
} // namespace

TEST_P (DynamicEqSteadyCutTest, ToneAtTheCentreSettlesAtTheCut)
{
    const auto& c = GetParam();
    vantor::DynamicEqModule module;
    setParameter (module.parameters, word (c.band) + "Thresh", c.thresholdDb);
    // Only the band under test gets a range. The others keep their default of 0, so their bells
    // cannot add to the level change measured at this centre.
    setParameter (module.parameters, word (c.band) + "Range", c.rangeDb);
    eqtest::prepare (module, c.channels, c.sampleRate, 512);

    // The settling time of 0.6 s is more than 37 of the slowest attack constant, 16 ms, so the cut
    // is at rest when the measuring window begins.
    const auto settle = (int) (0.6 * c.sampleRate);
    const auto window = (int) (0.25 * c.sampleRate);
    // A fixed amplitude is used where the cut ends at the range, so the exact detected level does
    // not matter. Where the curve itself is checked the level has to be exact and free of ripple,
    // hence the pair: 3 dB over a threshold of -24 asks for -21 dB, an amplitude of 0.105, and a
    // cut of 3 * 1.35 = 4.05.
    const auto amplitude = c.amplitude > 0.0 ? c.amplitude : quadratureAmplitudeForLevelDb (c.thresholdDb + c.levelOverDb);
    auto buffer = c.amplitude > 0.0 ? testsignals::sine (c.channels, settle + window, c.centreHz, c.sampleRate, amplitude)
                                    : quadrature (settle + window, c.centreHz, c.sampleRate, amplitude);
    run (module, buffer);

    // A peaking bell changes its centre by exactly its gain.
    for (int ch = 0; ch < c.channels; ++ch)
    {
        // The fit starts counting its phase at the window's first sample. That is harmless, since
        // it solves for sine and cosine together and returns only their combined amplitude.
        const auto out = eqtest::fitSineAmplitude (buffer.getReadPointer (ch, settle), window, c.centreHz, c.sampleRate);
        EXPECT_NEAR (20.0 * std::log10 (out / amplitude), -c.expectedCutDb, c.tolerance) << "channel " << ch;
    }
}

// A cut moves the bell only once it changed by more than 0.01 dB, so a cut approached from below
// may rest up to 0.01 dB short of the curve.
INSTANTIATE_TEST_SUITE_P (DynamicEqModule,
                          DynamicEqSteadyCutTest,
                          ::testing::Values (SteadyCutCase { "fullScaleHighMidAt48k", 48000.0, 2, 2, 3200.0, 1.0, 0.0, -30.0f, 6.0f, 6.0, 0.01 },
                                             SteadyCutCase { "fullScaleHighMidMonoAt44k", 44100.0, 1, 2, 3200.0, 1.0, 0.0, -30.0f, 6.0f, 6.0, 0.01 },
                                             SteadyCutCase { "fullScaleHighMidAt96k", 96000.0, 2, 2, 3200.0, 1.0, 0.0, -30.0f, 6.0f, 6.0, 0.01 },
                                             SteadyCutCase { "highStaysAt9600At44k", 44100.0, 2, 3, 9600.0, 0.5, 0.0, -32.0f, 6.0f, 6.0, 0.01 },
                                             SteadyCutCase { "highMovesTo7200At16k", 16000.0, 1, 3, 7200.0, 0.5, 0.0, -32.0f, 6.0f, 6.0, 0.01 },
                                             SteadyCutCase { "lowMonoAt48k", 48000.0, 1, 0, 140.0, 0.5, 0.0, -26.0f, 4.5f, 4.5, 0.01 },
                                             SteadyCutCase { "levelAtThreshold", 48000.0, 2, 2, 3200.0, 0.0, 0.0, -30.0f, 12.0f, 0.590625, 0.011 },
                                             SteadyCutCase { "threeAboveThreshold", 44100.0, 2, 1, 380.0, 0.0, 3.0, -24.0f, 12.0f, 4.05, 0.011 },
                                             SteadyCutCase { "tenAboveWithRange6", 48000.0, 2, 0, 140.0, 0.0, 10.0, -20.0f, 6.0f, 6.0, 0.01 },
                                             SteadyCutCase { "belowTheKnee", 48000.0, 2, 3, 9600.0, 0.0, -2.0, -20.0f, 12.0f, 0.0, 1.0e-4 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
namespace
{
struct IdentityCase
{
    const char* name;
    double sampleRate;
    int channels;
    float thresholdDb; // written to every band; 0 keeps the defaults
};

class DynamicEqIdentityTest : public ::testing::TestWithParam<IdentityCase>
{
};
} // namespace

TEST_P (DynamicEqIdentityTest, AllRangesZeroIsBitExact)
{
    const auto& c = GetParam();
    vantor::DynamicEqModule module;

    // Thresholds are negative, so 0 can serve as the marker for leaving the defaults in place.
    if (c.thresholdDb < 0.0f)
        for (int band = 0; band < 4; ++band)
            setParameter (module.parameters, word (band) + "Thresh", c.thresholdDb);

    eqtest::prepare (module, c.channels, c.sampleRate, 512);

    // Loud enough to push every band far over its threshold.
    const auto input = testsignals::noise (c.channels, 30000, 4u, 1.0);
    auto output = input;
    // The cycle includes an empty block and a single sample, both of which must pass without
    // disturbing the stream.
    eqtest::processInBlocks (module, output, { 512, 1, 7, 0, 64, 333, 511 });
    expectBitExact (output, input);
}

INSTANTIATE_TEST_SUITE_P (DynamicEqModule,
                          DynamicEqIdentityTest,
                          ::testing::Values (IdentityCase { "stereo44kDefaults", 44100.0, 2, 0.0f },
                                             IdentityCase { "mono48kDefaults", 48000.0, 1, 0.0f },
                                             IdentityCase { "stereo96kLowestThresholds", 96000.0, 2, -48.0f }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (DynamicEqModule, QuietAgainMeansTransparentAgain)
{
    // After a loud passage has been cut, silence brings every cut back to 0 with an exact unity
    // design, and quiet audio then passes sample for sample.
    constexpr double fs = 48000.0;
    vantor::DynamicEqModule module;

    for (int band = 0; band < 4; ++band)
        setParameter (module.parameters, word (band) + "Range", 9.0f);

    eqtest::prepare (module, 2, fs, 512);

    auto loud = testsignals::noise (2, 24000, 6u, 1.0);
    run (module, loud);

    // Proves that the loud passage really caused cuts; without it, the checks for a return to zero
    // would also pass on a module that never cut.
    for (int band = 0; band < 4; ++band)
        EXPECT_GT (module.getCutDb (band), 1.0f) << band;

    // An envelope falls 8.69 dB per release constant. Three seconds hold more than 17 of the
    // slowest, 170 ms, which is about 150 dB and takes every band far below its knee.
    juce::AudioBuffer<float> silence (2, 3 * 48000);
    silence.clear();
    run (module, silence);

    // The comparison is exact on purpose: a tiny leftover cut would keep a bell slightly off
    // unity, and the quiet passage could then not come out sample for sample.
    for (int band = 0; band < 4; ++band)
        EXPECT_EQ (module.getCutDb (band), 0.0f) << band;

    // -60 dBFS noise: every band stays far below the knee.
    const auto quiet = testsignals::noise (2, 20000, 7u, 0.001);
    auto output = quiet;
    eqtest::processInBlocks (module, output, { 100, 37 });
    expectBitExact (output, quiet);
}

//==============================================================================
namespace
{
class DynamicEqTimingTest : public ::testing::TestWithParam<int>
{
};
} // namespace

TEST_P (DynamicEqTimingTest, GainComputerRunsEvery32SamplesWhateverTheBlockSize)
{
    const auto blockSize = GetParam();
    constexpr double fs = 48000.0;
    constexpr int total = 24000;

    vantor::DynamicEqModule module;
    // A range of 12 dB is reached 12 / 1.35 = 8.9 dB above the threshold, at about -31 dB. The
    // swell passes that level well before its end, so the cut first moves and then stands at the
    // range.
    setParameter (module.parameters, "HighMidThresh", -40.0f);
    setParameter (module.parameters, "HighMidRange", 12.0f);
    eqtest::prepare (module, 2, fs, 512);

    // A tone that swells from -60 to -20 dBFS, 80 dB per second, so the wanted cut keeps moving.
    auto buffer = testsignals::sine (2, total, 3200.0, fs, 1.0);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < total; ++i)
            buffer.setSample (ch, i, buffer.getSample (ch, i) * (float) std::pow (10.0, -3.0 + 2.0 * i / total));

    juce::MidiBuffer midi;
    auto previousCut = module.getCutDb (2);
    int changes = 0;

    for (int start = 0; start < total; start += blockSize)
    {
        const auto n = juce::jmin (blockSize, total - start);
        // The view refers to the buffer's own memory, so each block is processed in place without
        // a copy. The last block is shortened to the samples that remain.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, start, n);
        module.processBlock (view, midi);

        if (module.getCutDb (2) != previousCut)
        {
            // The gain computer runs on the samples 0, 32, 64, ... counted from preparation.
            const auto firstRunInBlock = (start + 31) / 32 * 32;
            // The integer division rounds start up to the next multiple of 32. A block of 10
            // starting at 10 gives 32, beyond its end at 20, so a changed cut there is an error;
            // one starting at 30 also gives 32, which lies inside it.
            EXPECT_LT (firstRunInBlock, start + n) << "cut changed in the block starting at " << start;
            ++changes;
        }

        previousCut = module.getCutDb (2);
    }

    // Keeps the loop from passing with hardly any change seen. The level crosses the sloping part
    // of the curve, from -41.75 to about -31 dB, in some 0.13 s, which is around 200 runs of the
    // gain computer.
    EXPECT_GT (changes, 100);
    EXPECT_NEAR (module.getCutDb (2), 12.0f, 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (DynamicEqModule,
                          DynamicEqTimingTest,
                          ::testing::Values (1, 10, 31, 33),
                          [] (const auto& testCase) { return "blocksOf" + std::to_string (testCase.param); });

TEST (DynamicEqModule, BlockBoundariesDoNotChangeTheResult)
{
    constexpr double fs = 44100.0;
    constexpr int total = 40000;

    // Bursts of noise so every band cuts, releases and cuts again.
    auto input = testsignals::noise (2, total, 9u, 1.0);

    // Every second stretch of 3000 samples, 68 ms, is 40 dB quieter. The first stretch is loud,
    // because i / 3000 starts at the even number 0.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < total; ++i)
            input.setSample (ch, i, input.getSample (ch, i) * ((i / 3000) % 2 == 0 ? 1.0f : 0.01f));

    // Each render builds its own module and works on a copy of the input, so no state passes from
    // one block pattern to the next.
    const auto render = [&] (const std::vector<int>& sizes) {
        vantor::DynamicEqModule module;

        for (int band = 0; band < 4; ++band)
        {
            setParameter (module.parameters, word (band) + "Thresh", -40.0f);
            setParameter (module.parameters, word (band) + "Range", 8.0f);
        }

        // The announced block size is the whole length, because the reference render hands over
        // all samples in one call.
        eqtest::prepare (module, 2, fs, total);
        auto output = input;
        eqtest::processInBlocks (module, output, sizes);
        return output;
    };

    const auto whole = render ({ total });
    // The sizes are mostly no multiples of 32, so the gain computer's runs fall at varying places
    // inside the blocks. A result that depended on the block start would differ from the single
    // call.
    expectBitExact (render ({ 1, 7, 64, 513, 10 }), whole);
    expectBitExact (render ({ 333, 0, 32, 31 }), whole);
}

//==============================================================================
namespace
{
struct TimingCase
{
    const char* name;
    int band;
    double sampleRate;
};

class DynamicEqEnvelopeTest : public ::testing::TestWithParam<TimingCase>
{
};
} // namespace

TEST_P (DynamicEqEnvelopeTest, AttackAndReleaseFollowTheBandTimes)
{
    const auto& c = GetParam();
    const auto& row = bandTable[c.band];
    vantor::DynamicEqModule module;
    // No parameters are set, so the ranges are 0 and nothing is cut. The envelope is expected to
    // follow the level all the same.
    eqtest::prepare (module, 2, c.sampleRate, 512);

    // Once the band-pass has rung in, the detected level is steady, so the envelope closes the
    // remaining gap by exp (-t / attack); in silence, once the band-pass has rung out, it falls by
    // exp (-t / release).
    constexpr double amplitude = 0.5;
    const auto level = 1.2 * amplitude / std::sqrt (2.0);
    const auto settling = bandPassSettling (c.band, c.sampleRate);
    // The times are rounded to whole samples, so the expected ratios below use the rounded count
    // over the exact time instead of a plain exp (-1). High at 44.1 kHz: 2.2 ms are 97.02 samples,
    // rounded to 97.
    const auto attack = (int) std::lround (row.attackMs * 0.001 * c.sampleRate);
    const auto release = (int) std::lround (row.releaseMs * 0.001 * c.sampleRate);
    const auto loudLength = settling + attack + 12 * attack;

    auto loud = quadrature (loudLength, row.centreHz, c.sampleRate, amplitude);
    int position = 0;
    // position counts samples since preparation, and offset is where the given signal begins on
    // that count. Each call processes only the samples from position up to end, so the ends must
    // rise from call to call. For the silence, offset equals position at first, which maps to its
    // sample 0.
    const auto runUntil = [&] (juce::AudioBuffer<float>& signal, int offset, int end) {
        juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 2, position - offset, end - position);
        eqtest::processInBlocks (module, view, { 256 });
        position = end;
    };

    runUntil (loud, 0, settling);
    const auto gapBefore = level - module.getEnvelope (c.band);
    runUntil (loud, 0, settling + attack);
    const auto gapAfter = level - module.getEnvelope (c.band);
    // The ratio below says something only while a clear gap is left. Had the envelope already
    // arrived during the ring-in, it would divide two values near zero.
    ASSERT_GT (gapBefore, 0.05 * level);
    // Dividing the two gaps cancels whatever the envelope did during the ring-in, so only the
    // decay over one attack time is measured.
    EXPECT_NEAR (gapAfter / gapBefore, std::exp (-attack / (row.attackMs * 0.001 * c.sampleRate)), 2.0e-3);

    runUntil (loud, 0, loudLength);
    EXPECT_NEAR (module.getEnvelope (c.band) / level, 1.0, 1.0e-3);

    juce::AudioBuffer<float> silence (2, settling + release);
    silence.clear();
    const auto silenceStart = position;
    // The band-pass still rings when the silence starts and feeds the detector. The reference
    // value is therefore taken after the ring-out, and only the fall from there is compared.
    runUntil (silence, silenceStart, silenceStart + settling);
    const auto before = module.getEnvelope (c.band);
    runUntil (silence, silenceStart, silenceStart + settling + release);
    EXPECT_NEAR (module.getEnvelope (c.band) / before, std::exp (-release / (row.releaseMs * 0.001 * c.sampleRate)), 2.0e-3);
}

INSTANTIATE_TEST_SUITE_P (DynamicEqModule,
                          DynamicEqEnvelopeTest,
                          ::testing::Values (TimingCase { "lowAt44k", 0, 44100.0 },
                                             TimingCase { "lowMidAt48k", 1, 48000.0 },
                                             TimingCase { "highMidAt96k", 2, 96000.0 },
                                             TimingCase { "highAt44k", 3, 44100.0 },
                                             TimingCase { "lowAt96k", 0, 96000.0 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST (DynamicEqModule, BypassLeavesAudioAloneAndResumesWhereItStopped)
{
    constexpr double fs = 48000.0;
    vantor::DynamicEqModule module, twin;

    // Both modules get the same settings and the same first passage, so they hold equal state when
    // the bypass is switched on.
    for (auto* m : { &module, &twin })
    {
        for (int band = 0; band < 4; ++band)
            setParameter (m->parameters, word (band) + "Range", 6.0f);

        eqtest::prepare (*m, 2, fs, 300);
    }

    auto first = testsignals::noise (2, 6000, 14u, 0.8);
    auto firstTwin = first;
    run (module, first, 300);
    run (twin, firstTwin, 300);

    setParameter (module.parameters, "Bypass", 1.0f);
    // Only one module sees these 700 samples. As 700 is not a multiple of 32, a counter that ran
    // on during bypass would shift the later runs of the gain computer against the twin's.
    const auto bypassed = testsignals::noise (2, 700, 15u, 0.8);
    auto held = bypassed;
    run (module, held, 300);
    expectBitExact (held, bypassed);

    // Envelopes, counter and bells were frozen: it goes on like a twin that never saw the block.
    setParameter (module.parameters, "Bypass", 0.0f);
    auto after = testsignals::noise (2, 6000, 16u, 0.8);
    auto afterTwin = after;
    run (module, after, 300);
    run (twin, afterTwin, 300);
    expectBitExact (after, afterTwin);
}

//==============================================================================
namespace
{
class DynamicEqBadInputTest : public ::testing::TestWithParam<moduletest::BadSample>
{
};
} // namespace

TEST_P (DynamicEqBadInputTest, NeverReachesTheOutputAndAudioComesBack)
{
    const auto& c = GetParam();
    constexpr double fs = 48000.0;
    constexpr int total = 48000;
    constexpr int badAt = 4000;

    // Module and twin come from the same lambda, so their settings cannot drift apart and the
    // injected sample is the only difference between them.
    const auto makeModule = [&] {
        auto module = std::make_unique<vantor::DynamicEqModule>();

        for (int band = 0; band < 4; ++band)
        {
            setParameter (module->parameters, word (band) + "Thresh", -30.0f);
            setParameter (module->parameters, word (band) + "Range", 6.0f);
        }

        eqtest::prepare (*module, c.channels, fs, 512);
        return module;
    };

    // Two tones that keep the Low and HighMid bands cutting.
    auto input = testsignals::sine (c.channels, total, 140.0, fs, 0.4);
    const auto upper = testsignals::sine (c.channels, total, 3200.0, fs, 0.4);

    for (int ch = 0; ch < c.channels; ++ch)
        input.addFrom (ch, 0, upper, ch, 0, total);

    // The copy has to be taken before the bad sample is written. It becomes the twin's input and,
    // being processed in place, later holds the twin's output.
    auto clean = input;
    input.setSample (0, badAt, c.value);

    auto module = makeModule();
    auto output = input;
    run (*module, output);

    for (int ch = 0; ch < c.channels; ++ch)
        for (int i = 0; i < total; ++i)
            ASSERT_TRUE (std::isfinite (output.getSample (ch, i))) << ch << ", " << i;

    // The exact comparisons are made only for NaN and infinity, which are expected to come out as
    // 0. For a finite bad value the test requires finite output and envelopes, and cuts that work
    // again.
    if (! std::isfinite (c.value))
    {
        EXPECT_EQ (output.getSample (0, badAt), 0.0f);

        // From the next sample on the audio is back, and once the bells have settled it is
        // what a module that never saw the fault puts out.
        EXPECT_GT (output.getMagnitude (0, badAt + 1, 64), 0.05f);

        auto twin = makeModule();
        run (*twin, clean);

        for (int ch = 0; ch < c.channels; ++ch)
        {
            // The last 9600 samples are 0.2 s, holding 28 whole periods of 140 Hz and 640 of 3200
            // Hz, so the RMS does not depend on where the window begins. It starts about 0.7 s
            // after the bad sample.
            const auto rms = output.getRMSLevel (ch, total - 9600, 9600);
            EXPECT_NEAR (20.0 * std::log10 (rms / clean.getRMSLevel (ch, total - 9600, 9600)), 0.0, 0.05) << ch;
        }

        // Every detector channel listens again: the band levels are the twin's.
        for (int band = 0; band < 4; ++band)
        {
            EXPECT_NEAR (module->getCutDb (band), twin->getCutDb (band), 0.05f) << band;
            EXPECT_NEAR (20.0 * std::log10 (module->getEnvelope (band) / twin->getEnvelope (band)), 0.0, 0.1) << band;
        }
    }

    for (int band = 0; band < 4; ++band)
        EXPECT_TRUE (std::isfinite (module->getEnvelope (band))) << band;

    // The cut stays in use afterwards: the envelopes followed the audio again.
    EXPECT_GT (output.getRMSLevel (0, total - 9600, 9600), 0.1f);
    // Bands 0 and 2 are the ones the two tones excite.
    EXPECT_GT (module->getCutDb (0), 1.0f);
    EXPECT_GT (module->getCutDb (2), 1.0f);
}

INSTANTIATE_TEST_SUITE_P (DynamicEqModule,
                          DynamicEqBadInputTest,
                          ::testing::ValuesIn (moduletest::badSampleCases()),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
// One absurd but finite sample: the detected level is held at +24 dBFS, so the bands release
// from there and the cut is gone well within two seconds (an envelope left at 1e17 would keep
// the Low band at its full cut for about seven).
TEST (DynamicEqModule, OneHugeSampleDoesNotDuckTheMixForSeconds)
{
    constexpr double fs = 48000.0;
    constexpr int badAt = 4800;
    constexpr int total = 2 * 48000 + badAt;
    // +24 dBFS as a linear level is about 15.85. Falling from there to the Low band's knee start
    // at -27.75 dB takes 51.75 / 8.69, about 6 release constants or 1.0 s, which fits within the
    // two seconds that follow the sample.
    const auto maxLevel = std::pow (10.0f, 24.0f / 20.0f);

    const auto makeModule = [&] {
        auto module = std::make_unique<vantor::DynamicEqModule>();

        for (int band = 0; band < 4; ++band)
            setParameter (module->parameters, word (band) + "Range", 12.0f);

        eqtest::prepare (*module, 2, fs, 512);
        return module;
    };

    // Quiet noise, far below every threshold: no band should cut at all.
    const auto clean = testsignals::noise (2, total, 21u, 0.003);
    auto input = clean;
    input.setSample (0, badAt, std::numeric_limits<float>::max());

    auto module = makeModule();
    // The first run ends exactly on the huge sample, so the envelopes are read at their highest,
    // before any release can hide a level above the limit.
    juce::AudioBuffer<float> head (2, badAt + 1);

    for (int ch = 0; ch < 2; ++ch)
        head.copyFrom (ch, 0, input, ch, 0, badAt + 1);

    run (*module, head);

    // The small factor leaves room for float rounding.
    for (int band = 0; band < 4; ++band)
        EXPECT_LE (module->getEnvelope (band), maxLevel * 1.0001f) << band;

    juce::AudioBuffer<float> tail (2, total - badAt - 1);

    for (int ch = 0; ch < 2; ++ch)
        tail.copyFrom (ch, 0, input, ch, badAt + 1, tail.getNumSamples());

    // The same module goes on without being prepared again, so it starts from the envelopes the
    // huge sample left behind.
    run (*module, tail);

    for (int band = 0; band < 4; ++band)
        EXPECT_EQ (module->getCutDb (band), 0.0f) << band;

    // The last half second is the untouched noise again.
    juce::AudioBuffer<float> expected (2, tail.getNumSamples());

    // Taken from the clean noise at the same offset as the tail, so both windows cover the same
    // samples.
    for (int ch = 0; ch < 2; ++ch)
        expected.copyFrom (ch, 0, clean, ch, badAt + 1, tail.getNumSamples());

    const auto last = tail.getNumSamples() - 24000;

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR (20.0 * std::log10 (tail.getRMSLevel (ch, last, 24000) / expected.getRMSLevel (ch, last, 24000)), 0.0, 0.01) << ch;
}

//==============================================================================
TEST (DynamicEqModule, ProcessingNeverAllocates)
{
    // Stereo and mono are both run, each with a newly prepared module; preparation is finished
    // before the counting helper is called.
    for (const auto channels : { 2, 1 })
    {
        vantor::DynamicEqModule module;
        eqtest::prepare (module, channels, 48000.0, 512);

        // New thresholds and ranges before each block keep the bells being redesigned.
        const auto allocations = moduletest::countProcessingAllocations (module, testsignals::noise (channels, 1024, 5u, 0.9), [&module] (int step) {
            for (int band = 0; band < 4; ++band)
            {
                setParameter (module.parameters, word (band) + "Thresh", -40.0f + (float) ((band + step) % 5));
                // Both values differ from one step to the next for every band: thresholds cycle
                // through -40 to -36 dB and ranges through 0 to 11 dB. At step 0 the ranges are 0,
                // 3, 6 and 9.
                setParameter (module.parameters, word (band) + "Range", (float) ((band * 3 + step) % 12));
            }
        });

        EXPECT_EQ (allocations, 0u) << channels << " channels";
    }
}

TEST (DynamicEqModule, ExtraChannelsPassUntouched)
{
    vantor::DynamicEqModule module;
    setParameter (module.parameters, "HighMidRange", 6.0f);
    eqtest::prepare (module, 2, 48000.0, 4096);

    // Three channels go into a module prepared for two; the third carries a tone that would be cut
    // if it were processed.
    const auto input = testsignals::sine (3, 4096, 3200.0, 48000.0, 1.0);
    auto output = input;
    run (module, output, 4096);

    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (output.getSample (2, i), input.getSample (2, i));

    // Shows that the module was active while the third channel passed: with the full 6 dB cut the
    // tone's peak settles near 0.5.
    EXPECT_LT (output.getMagnitude (0, 3072, 1024), 0.9f);
}
