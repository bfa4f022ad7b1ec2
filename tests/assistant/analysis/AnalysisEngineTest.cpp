/*
 * Feeds synthetic noise programmes to AnalysisEngine and checks the suggestions it returns. The
 * outcome tests apply a suggestion to a real processor, render the capture through it and measure
 * loudness and true peak against the calibration report. Further tests compare records byte for
 * byte between threaded and single-threaded engines, and use a counting probe to cancel a request
 * at a chosen check. The rest cover captures that are too short and the rules for peak allowance
 * and loudness target.
 */
#include "assistant/analysis/AnalysisEngine.h"
#include "TestSignals.h"
#include "assistant/AnalysisCancelled.h"
#include "assistant/CancellationProbe.h"
#include "assistant/analysis/GenreProfiles.h"
#include "assistant/analysis/LoudnessMeasurement.h"
#include "assistant/analysis/TruePeakMeasurement.h"
#include "engine/ProcessorHarness.h"
#include "engine/VantorAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

enum class Channels
{
    correlated, // the right channel mostly the left one
    independent,
    mono
};

// An aggregate, so the tests can write one in braces in this field order. The saturated flag has a
// default and comes last, which lets most entries leave it out.
struct Programme
{
    // Also becomes the suffix of the parameterised test's name, so there it must be unique and
    // made of letters, digits and underscores.
    const char* name;
    double exponent; // 1 pink, 2 brown
    // Level requested from the noise generator. The channel mix, the quiet stretches and the
    // clipper come afterwards, so the finished programme can have another level.
    double rms;
    Channels channels;
    bool dynamic; // alternating quiet and loud stretches
    bool saturated = false; // driven into a soft clipper: loud and dense, little crest
};

// Builds the noise, then mixes the channels, shapes the level and clips, in that order. With the
// clipper last, saturated programmes stay within 0.8 of full scale whatever came before.
juce::AudioBuffer<float> makeProgramme (const Programme& p, double seconds)
{
    const auto numSamples = (int) (seconds * fs);
    // For correlated programmes the loop below mixes the right channel in place, reading its old
    // sample before overwriting it. With two independent channels of equal level, 0.85 and 0.3
    // give a correlation of about 0.94 and a right channel at about 0.9 of the left one's level.
    auto audio = testsignals::powerLawNoise (p.channels == Channels::mono ? 1 : 2, numSamples, 17u, p.rms, p.exponent);

    if (p.channels == Channels::correlated)
        for (int i = 0; i < numSamples; ++i)
            audio.setSample (1, i, 0.85f * audio.getSample (0, i) + 0.3f * audio.getSample (1, i));

    if (p.dynamic)
    {
        // Two seconds 18 dB down, two seconds full, with 50 ms ramps between them.
        const auto stretch = (int) (2.0 * fs);
        const auto ramp = (int) (0.05 * fs);
        // 18 dB down is a factor of about 0.126.
        const auto quiet = std::pow (10.0f, -18.0f / 20.0f);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto inStretch = i % stretch;
            const auto loud = (i / stretch) % 2 == 1;
            // Climbs from 0 to 1 over the first 2400 samples of a stretch and then stays at 1. For
            // sample 97200, 1200 into the first loud stretch, it is 0.5, so the gain is 0.126 +
            // 0.874 * 0.5, about 0.56. The very first stretch is a quiet one and ramps down from
            // full level.
            const auto edge = std::min (1.0f, (float) inStretch / (float) ramp);
            const auto from = loud ? quiet : 1.0f;
            const auto to = loud ? 1.0f : quiet;
            const auto gain = from + (to - from) * edge;

            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                audio.setSample (ch, i, audio.getSample (ch, i) * gain);
        }
    }

    if (p.saturated)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < numSamples; ++i)
                audio.setSample (ch, i, 0.8f * std::tanh (3.0f * audio.getSample (ch, i)));

    return audio;
}

/** The capture through a new processor set to the suggestion: the whole chain, maximizer
    included, in host-sized blocks; the first latency samples (the look-ahead) dropped. */
juce::AudioBuffer<float> renderThroughProcessor (const vantor::MasteringParameters& suggestion, const juce::AudioBuffer<float>& capture)
{
    VantorAudioProcessor processor;
    EXPECT_TRUE (processor.applyMasteringParameters (suggestion));
    testsupport::prepareProcessor (processor, capture.getNumChannels(), fs, blockSize);

    // Read after the suggestion is applied and the processor prepared, so that it describes the
    // chain that does the rendering.
    const auto latency = processor.getLatencySamples();
    auto audio = capture;
    // Keeps the audio and adds silence for the length of the latency. Without this tail the last
    // samples of the capture would still be inside the chain when the loop ends.
    audio.setSize (capture.getNumChannels(), capture.getNumSamples() + latency, true, true);
    juce::MidiBuffer midi;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        // Refers to the memory of audio instead of copying it, so processBlock works in place. The
        // last block is shortened to what is left.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, std::min (blockSize, audio.getNumSamples() - start));
        processor.processBlock (block, midi);
    }

    juce::AudioBuffer<float> output (capture.getNumChannels(), capture.getNumSamples());

    // Output sample 0 is taken from position latency, which lines the result up with the capture
    // and gives it the same length.
    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        output.copyFrom (ch, 0, audio, ch, latency, capture.getNumSamples());

    return output;
}

class AutomaticSuggestionOutcome : public ::testing::TestWithParam<Programme>
{
};
} // namespace

// Apply the suggestion, play the capture through the whole chain, and measure what comes out.
TEST_P (AutomaticSuggestionOutcome, ReachesTheTargetWithinTheCeiling)
{
    const auto capture = makeProgramme (GetParam(), 8.0);

    vantor::AnalysisEngine engine;
    vantor::CalibrationReport report;
    const auto suggestion = engine.createSuggestion (capture, fs, {}, {}, &report);

    ASSERT_TRUE (suggestion.valid);
    // The checks below rely on the target in the report, so there is no point in going on without
    // a calibration.
    ASSERT_TRUE (report.calibrated);
    EXPECT_LE (suggestion.maximizerCeilingDb, -1.0f);
    EXPECT_LE (report.loudnessTargetLufs, -9.5f);

    const auto output = renderThroughProcessor (suggestion, capture);
    const auto channels = output.getNumChannels();
    const auto loudness = vantor::measureLoudness (output, channels, output.getNumSamples(), fs, {}).integratedLoudness;
    // The measurement is a linear peak, where 1.0 is 0 dB and 0.5 about -6 dB; the ceiling is in
    // dB.
    const auto truePeakDb = 20.0f * std::log10 (vantor::measureTruePeak (output, channels, output.getNumSamples(), {}));

    // Two outcomes are accepted. When loudness set the limit, the render must land within 0.5 of
    // the target; when the peaks set it, the result only has to stay below the target.
    if (report.loudnessBound)
        EXPECT_NEAR (loudness, report.loudnessTargetLufs, 0.5f) << "rendered " << report.renderedLoudness << " LUFS";
    else
        EXPECT_LT (loudness, report.loudnessTargetLufs) << "peak-bound";

    // Leaves half a decibel of tolerance: with a ceiling of -1.0 dB, a true peak of up to -0.5 dB
    // passes.
    EXPECT_LE (truePeakDb, suggestion.maximizerCeilingDb + 0.5f);
}

INSTANTIATE_TEST_SUITE_P (
    AnalysisEngine,
    AutomaticSuggestionOutcome,
    ::testing::Values (Programme { "pink_quiet_correlated", 1.0, 0.02, Channels::correlated, false },
                       Programme { "pink_moderate_independent", 1.0, 0.08, Channels::independent, false },
                       Programme { "pink_hot_correlated", 1.0, 0.35, Channels::correlated, false },
                       Programme { "brown_quiet_independent", 2.0, 0.03, Channels::independent, false },
                       Programme { "brown_moderate_correlated", 2.0, 0.12, Channels::correlated, false },
                       Programme { "pink_dynamic_correlated", 1.0, 0.1, Channels::correlated, true },
                       Programme { "pink_mono", 1.0, 0.07, Channels::mono, false },
                       Programme { "pink_saturated_louder_than_target", 1.0, 0.3, Channels::correlated, false, true }),
    [] (const ::testing::TestParamInfo<Programme>& programme) { return std::string (programme.param.name); });

//==============================================================================
namespace
{
// Compares bytes, which is stricter than ==: 0.0 and -0.0 count as different, while identical NaNs
// count as equal. Going field by field keeps padding between the fields out of the comparison, but
// a field added to the record has to be added here too.
bool sameRecord (const vantor::MasteringParameters& a, const vantor::MasteringParameters& b)
{
    const auto same = [] (const auto& x, const auto& y) { return std::memcmp (&x, &y, sizeof (x)) == 0; };

    return same (a.eqGainDb, b.eqGainDb) && same (a.dynamicEqThresholdDb, b.dynamicEqThresholdDb)
           && same (a.dynamicEqRangeDb, b.dynamicEqRangeDb) && same (a.crossoverHz, b.crossoverHz)
           && same (a.compressorBands, b.compressorBands) && same (a.stereoWidth, b.stereoWidth)
           && same (a.outputGain, b.outputGain) && same (a.maximizerThresholdDb, b.maximizerThresholdDb)
           && same (a.maximizerCeilingDb, b.maximizerCeilingDb) && same (a.maximizerReleaseMs, b.maximizerReleaseMs)
           && a.maximizerMode == b.maximizerMode && a.valid == b.valid;
}
} // namespace

TEST (AnalysisEngineThreads, HelperThreadsGiveTheSingleThreadedBits)
{
    // At 4.5 seconds the capture holds a quiet stretch, a loud one and the start of the next quiet
    // one.
    const auto capture = makeProgramme ({ "dynamic", 1.0, 0.1, Channels::independent, true }, 4.5);

    vantor::AnalysisEngine threaded (vantor::CalibrationChain::Threading::pipelined);
    vantor::AnalysisEngine single (vantor::CalibrationChain::Threading::singleThreaded);
    const auto a = threaded.createSuggestion (capture, fs, {}, {});
    const auto b = single.createSuggestion (capture, fs, {}, {});

    ASSERT_TRUE (a.valid);
    EXPECT_TRUE (sameRecord (a, b));

    // And again on the same engine: nothing of the first request is left.
    EXPECT_TRUE (sameRecord (threaded.createSuggestion (capture, fs, {}, {}), b));
}

TEST (AnalysisEngineThreads, ReferenceMatchWithHelperThreadsGivesTheSingleThreadedBits)
{
    const auto mix = makeProgramme ({ "dynamic", 1.0, 0.1, Channels::independent, true }, 4.0);
    // Made with 48 kHz sample counts but passed on as 44.1 kHz below, so mix and reference differ
    // in rate. Its 144000 samples then count as about 3.27 seconds.
    const auto reference = makeProgramme ({ "brown_dense", 2.0, 0.2, Channels::correlated, false, true }, 3.0);

    vantor::AnalysisEngine threaded (vantor::CalibrationChain::Threading::pipelined);
    vantor::AnalysisEngine single (vantor::CalibrationChain::Threading::singleThreaded);
    const auto a = threaded.createReferenceMatch (mix, fs, reference, 44100.0, {});
    const auto b = single.createReferenceMatch (mix, fs, reference, 44100.0, {});

    ASSERT_TRUE (a.valid);
    EXPECT_TRUE (sameRecord (a, b));
    EXPECT_TRUE (sameRecord (threaded.createReferenceMatch (mix, fs, reference, 44100.0, {}), b));
}

TEST (AnalysisEngine, ReferenceMatchCancelledInsideItsCalibrationThrows)
{
    const auto mix = makeProgramme ({ "pink", 1.0, 0.1, Channels::independent, false }, 3.0);
    vantor::AnalysisEngine engine;

    // Count the checks of an uncancelled match, then cancel at the last one: inside the render.
    testsupport::CancellationProbe counter;
    ASSERT_TRUE (engine.createReferenceMatch (mix, fs, mix, fs, counter.test()).valid);

    // Covers both ends: the first check, before the work has got far, and the last one. The second
    // value needs the number of checks to be the same from run to run.
    for (const auto cancelAt : { 1, counter.getCalls() })
    {
        testsupport::CancellationProbe probe (cancelAt);
        EXPECT_THROW (engine.createReferenceMatch (mix, fs, mix, fs, probe.test()), vantor::AnalysisCancelled) << cancelAt;
        // A higher count would mean that the engine kept on checking after it had been told to
        // stop.
        EXPECT_EQ (probe.getCalls(), cancelAt);
    }
}

TEST (AnalysisEngine, TooLittleAudioGivesAnInvalidRecordWithoutCalibration)
{
    vantor::AnalysisEngine engine;
    vantor::CalibrationReport report;
    // 1000 samples are about 21 ms at 48 kHz.
    const auto shortCapture = testsignals::noise (2, 1000, 3u, 0.3);
    const auto result = engine.createSuggestion (shortCapture, fs, {}, {}, &report);

    EXPECT_FALSE (result.valid);
    EXPECT_FALSE (report.calibrated);
    // The result must be the untouched default record, not a half-filled one with the flag
    // cleared.
    EXPECT_TRUE (sameRecord (result, vantor::MasteringParameters {}));
}

TEST (AnalysisEngine, CancelledAtTheFirstCheckThrows)
{
    vantor::AnalysisEngine engine;
    testsupport::CancellationProbe probe (1);
    const auto capture = makeProgramme ({ "pink", 1.0, 0.1, Channels::independent, false }, 3.0);
    EXPECT_THROW (engine.createSuggestion (capture, fs, {}, probe.test()), vantor::AnalysisCancelled);
    EXPECT_EQ (probe.getCalls(), 1);
}

TEST (AnalysisEngine, PeakAllowanceByGenreDirectionAndCrest)
{
    using vantor::Genre;
    using vantor::MasteringDirection;

    struct Case
    {
        Genre genre;
        MasteringDirection direction;
        float crestDb;
        float allowanceDb;
    };

    // The first four rows expect 1.0 dB at a crest of 12 dB and of 3 dB alike. The others show the
    // step at 7 dB: 7.0 and 7.5 give 2.5 dB, while 6.99 gives 1.2 dB.
    for (const auto c : { Case { Genre::pop, MasteringDirection::transparent, 12.0f, 1.0f },
                          Case { Genre::acousticSolo, MasteringDirection::balanced, 12.0f, 1.0f },
                          Case { Genre::orchestral, MasteringDirection::punchy, 12.0f, 1.0f },
                          Case { Genre::chamber, MasteringDirection::wide, 3.0f, 1.0f },
                          Case { Genre::cinematic, MasteringDirection::balanced, 7.0f, 2.5f },
                          Case { Genre::rock, MasteringDirection::warm, 6.99f, 1.2f },
                          Case { Genre::universal, MasteringDirection::balanced, 7.5f, 2.5f } })
        EXPECT_EQ (vantor::AnalysisEngine::getPeakAllowanceDb (c.genre, c.direction, c.crestDb), c.allowanceDb)
            << vantor::getGenreName (c.genre) << " " << vantor::getDirectionName (c.direction) << " crest " << c.crestDb;
}

TEST (AnalysisEngine, LoudnessTargetNeverAboveMinusNinePointFive)
{
    auto capped = 0;

    // The bounds are the numeric enum values, 27 genres by 6 directions, or 162 pairs. Values
    // beyond them are not tested until the bounds are raised.
    for (int g = 0; g <= 26; ++g)
    {
        for (int d = 0; d <= 5; ++d)
        {
            const auto genre = static_cast<vantor::Genre> (g);
            const auto direction = static_cast<vantor::MasteringDirection> (d);
            const auto wanted = vantor::getGenreProfile (genre).targetLufs + vantor::getDirectionStyle (direction).loudnessOffsetDb;
            const auto target = vantor::AnalysisEngine::getLoudnessTargetLufs (genre, direction);

            EXPECT_LE (target, -9.5f);

            // The cap acts only above the limit: a wish for -8.0 becomes -9.5, while -11.0 must
            // come back exactly as it is.
            if (wanted > -9.5f)
            {
                EXPECT_EQ (target, -9.5f);
                ++capped;
            }
            else
            {
                EXPECT_EQ (target, wanted);
            }
        }
    }

    // Guards the test itself: if no pair exceeded the limit, the capped branch above would never
    // run and the cap would go untested.
    EXPECT_GT (capped, 0) << "some genre and direction ask for more than -9.5 LUFS";
}
