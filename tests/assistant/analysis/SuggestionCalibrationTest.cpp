#include "assistant/analysis/SuggestionCalibration.h"
#include "TestSignals.h"
#include "assistant/AnalysisCancelled.h"
#include "assistant/CancellationProbe.h"
#include "assistant/analysis/CalibrationChain.h"
#include "assistant/analysis/LoudnessMeasurement.h"
#include "assistant/analysis/TruePeakMeasurement.h"
#include "engine/VantorAudioProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

namespace
{
constexpr double fs = 48000.0;

/** A suggestion that moves the signal noticeably in every module, so a chain that forgets a
    value or a state shows it. */
vantor::MasteringParameters busyRecord()
{
    vantor::MasteringParameters p;
    p.eqGainDb = { { 1.5f, 1.0f, 0.5f, 0.0f, -1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 1.0f, 0.5f, 0.0f, -0.5f } };
    p.dynamicEqThresholdDb = { { -30.0f, -32.0f, -34.0f, -36.0f } };
    p.dynamicEqRangeDb = { { 2.0f, 1.5f, 1.0f, 2.5f } };
    p.crossoverHz = { { 150.0f, 1200.0f, 5000.0f } };
    p.stereoWidth = { { 0.2f, 1.0f, 1.1f, 1.2f } };
    p.outputGain = 0.9f;
    p.valid = true;
    return p;
}

/** Seeded noise with channels partly correlated, at the given amplitude. */
juce::AudioBuffer<float> programme (int numChannels, double seconds, float amplitude, unsigned seed = 7u)
{
    auto audio = testsignals::noise (numChannels, (int) (seconds * fs), seed, amplitude);

    if (numChannels > 1)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (1, i, 0.6f * audio.getSample (0, i) + 0.4f * audio.getSample (1, i));

    return audio;
}

/** The render a calibration would make, through a chain of its own. */
juce::AudioBuffer<float> renderFresh (const vantor::MasteringParameters& record, const juce::AudioBuffer<float>& mix, double sampleRate)
{
    vantor::CalibrationChain chain (vantor::CalibrationChain::Threading::singleThreaded);
    const auto channels = std::min (2, mix.getNumChannels());
    juce::AudioBuffer<float> work (channels, mix.getNumSamples());

    for (int ch = 0; ch < channels; ++ch)
        work.copyFrom (ch, 0, mix, ch, 0, mix.getNumSamples());

    chain.render (record, work, channels, sampleRate, {});
    return work;
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

struct RenderedMeasure
{
    float loudness;
    float peakDb;
};

RenderedMeasure measureRender (const juce::AudioBuffer<float>& rendered, double sampleRate)
{
    const auto n = rendered.getNumSamples();
    const auto channels = rendered.getNumChannels();
    return { vantor::measureLoudness (rendered, channels, n, sampleRate, {}).integratedLoudness,
             20.0f * std::log10 (vantor::measureTruePeak (rendered, channels, n, {})) };
}
} // namespace

//==============================================================================
// Each case sets the target and allowance relative to what the render measures, so the expected
// drive follows from the rule: D = min(target - L, ceiling - P + allowance), limited to +-48 dB.
struct DriveCase
{
    const char* name;
    float amplitude;
    float targetAboveRenderLu; // target - L
    float peakRoomDb; // ceiling - P + allowance, as set by choosing the allowance
    float expectedThresholdDb;
    float expectedCutDb; // the output gain's change, 0 when unchanged
};

class CalibrationDriveTest : public ::testing::TestWithParam<DriveCase>
{
};

TEST_P (CalibrationDriveTest, ThresholdAndGainFollowTheSmallerStep)
{
    const auto& c = GetParam();
    const auto mix = programme (2, 6.0, c.amplitude);
    auto record = busyRecord();
    record.outputGain = 1.0f;
    const auto rendered = measureRender (renderFresh (record, mix, fs), fs);

    const auto target = rendered.loudness + c.targetAboveRenderLu;
    const auto allowance = c.peakRoomDb - (record.maximizerCeilingDb - rendered.peakDb);

    vantor::CalibrationChain chain;
    vantor::calibrateSuggestion (chain, record, mix, fs, target, allowance, {});

    if (c.expectedCutDb == 0.0f)
    {
        EXPECT_NEAR (record.maximizerThresholdDb, c.expectedThresholdDb, 2.0e-3f);
        EXPECT_EQ (record.outputGain, 1.0f);
    }
    else
    {
        // The gain is snapped to the parameter's 0.01 steps; when the snapped gain cuts more
        // than asked, the maximizer makes up the difference, so the two together give the cut.
        EXPECT_NEAR (record.outputGain * 100.0f, std::round (record.outputGain * 100.0f), 1.0e-4f);
        EXPECT_NEAR (20.0f * std::log10 (record.outputGain) - record.maximizerThresholdDb, c.expectedCutDb, 2.0e-3f);
        EXPECT_LE (record.maximizerThresholdDb, 0.0f);
        EXPECT_GT (record.maximizerThresholdDb, -0.1f);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Calibration,
    CalibrationDriveTest,
    ::testing::Values (DriveCase { "four_below_target_much_room", 0.1f, 4.0f, 10.0f, -4.0f, 0.0f },
                       DriveCase { "two_above_target", 0.3f, -2.0f, 10.0f, 0.0f, -2.0f },
                       DriveCase { "peak_room_smaller_than_loudness_step", 0.3f, 6.0f, 2.5f, -2.5f, 0.0f },
                       DriveCase { "peaks_leave_no_room", 0.3f, 6.0f, -1.5f, 0.0f, -1.5f },
                       DriveCase { "equal_steps", 0.2f, 3.0f, 3.0f, -3.0f, 0.0f },
                       DriveCase { "drive_beyond_48_db", 0.001f, 60.0f, 70.0f, -48.0f, 0.0f }),
    [] (const ::testing::TestParamInfo<DriveCase>& driveCase) { return std::string (driveCase.param.name); });

TEST (Calibration, CutNeverMutesTheOutput)
{
    // A loud mix aimed 60 LU lower: the drive stops at -48 dB, and a gain of 1 x 10^(-48/20)
    // would lie below the gain parameter's step and apply as 0.
    const auto mix = programme (2, 3.0, 0.5f);
    auto record = busyRecord();
    record.outputGain = 1.0f;

    vantor::CalibrationChain chain;
    vantor::calibrateSuggestion (chain, record, mix, fs, -80.0f, 1.0f, {});

    EXPECT_EQ (record.outputGain, vantor::minimumCalibratedOutputGain);
    EXPECT_EQ (record.maximizerThresholdDb, 0.0f);
}

TEST (Calibration, GainThatApplyingSkipsIsCalibratedFromTheModuleDefault)
{
    // A record whose output gain is not finite renders at the gain module's default (1); the cut
    // is made from there instead of turning the gain into NaN.
    const auto mix = programme (2, 3.0, 0.3f);
    auto record = busyRecord();
    record.outputGain = std::numeric_limits<float>::quiet_NaN();
    auto unity = busyRecord();
    unity.outputGain = 1.0f;

    vantor::CalibrationChain chain;
    vantor::calibrateSuggestion (chain, record, mix, fs, -30.0f, 1.0f, {});
    vantor::calibrateSuggestion (chain, unity, mix, fs, -30.0f, 1.0f, {});

    EXPECT_TRUE (std::isfinite (record.outputGain));
    EXPECT_EQ (record.outputGain, unity.outputGain);
    EXPECT_LT (record.outputGain, 1.0f);
    EXPECT_EQ (record.maximizerThresholdDb, unity.maximizerThresholdDb);
}

TEST (Calibration, SilentRenderOrUnusableInputLeavesTheRecord)
{
    vantor::CalibrationChain chain;

    const auto check = [&] (const juce::AudioBuffer<float>& mix, double sampleRate, float target, const char* what) {
        auto record = busyRecord();
        record.maximizerThresholdDb = -3.25f;
        vantor::calibrateSuggestion (chain, record, mix, sampleRate, target, 1.0f, {});
        EXPECT_EQ (record.maximizerThresholdDb, -3.25f) << what;
        EXPECT_EQ (record.outputGain, 0.9f) << what;
    };

    juce::AudioBuffer<float> silence (2, (int) fs * 2);
    silence.clear();
    check (silence, fs, -14.0f, "silence");
    check (programme (2, 2.0, 1.0e-6f), fs, -14.0f, "below the loudness gate");
    check (juce::AudioBuffer<float> (2, 0), fs, -14.0f, "no samples");
    check (juce::AudioBuffer<float> (0, 0), fs, -14.0f, "no channels");
    check (programme (2, 2.0, 0.2f), 0.0, -14.0f, "no sample rate");
    check (programme (2, 2.0, 0.2f), std::nan (""), -14.0f, "NaN sample rate");
    check (programme (2, 2.0, 0.2f), fs, std::numeric_limits<float>::quiet_NaN(), "NaN target");
}

TEST (Calibration, MonoInOneChannelAndOnlyTheFirstTwoOfMore)
{
    vantor::CalibrationChain chain;
    const auto record = busyRecord();

    const auto stereo = programme (2, 3.0, 0.2f);
    juce::AudioBuffer<float> surround (3, stereo.getNumSamples());
    surround.copyFrom (0, 0, stereo, 0, 0, stereo.getNumSamples());
    surround.copyFrom (1, 0, stereo, 1, 0, stereo.getNumSamples());
    const auto loudThird = testsignals::noise (1, stereo.getNumSamples(), 3u, 1.0);
    surround.copyFrom (2, 0, loudThird, 0, 0, stereo.getNumSamples());

    auto fromStereo = record;
    auto fromSurround = record;
    vantor::calibrateSuggestion (chain, fromStereo, stereo, fs, -12.0f, 1.0f, {});
    vantor::calibrateSuggestion (chain, fromSurround, surround, fs, -12.0f, 1.0f, {});
    EXPECT_EQ (fromSurround.maximizerThresholdDb, fromStereo.maximizerThresholdDb);
    EXPECT_EQ (fromSurround.outputGain, fromStereo.outputGain);

    // A mono mix is rendered and measured in one channel: its loudness is that of one channel.
    const auto mono = programme (1, 3.0, 0.2f);
    auto fromMono = record;
    vantor::calibrateSuggestion (chain, fromMono, mono, fs, -12.0f, 20.0f, {});
    const auto monoRender = measureRender (renderFresh (record, mono, fs), fs);
    EXPECT_NEAR (fromMono.maximizerThresholdDb, -(-12.0f - monoRender.loudness), 1.0e-4f);
}

//==============================================================================
// The chain is made once and reused; every render must give what new modules give.
TEST (CalibrationChain, ReusedChainRendersLikeNewModules)
{
    vantor::CalibrationChain reused;
    const auto stereo = programme (2, 2.0, 0.3f);

    // Leave the chain in a very different state: other values, other rate, mono, and a record
    // with values that applying skips.
    auto other = busyRecord();
    other.eqGainDb.fill (6.0f);
    other.compressorBands[0] = { -40.0f, 8.0f, 1.0f, 20.0f };
    other.stereoWidth = { { 2.0f, 2.0f, 2.0f, 2.0f } };
    other.outputGain = 1.7f;
    auto mono = programme (1, 1.0, 0.9f, 11u);
    reused.render (other, mono, 1, 96000.0, {});

    auto partial = busyRecord();
    partial.eqGainDb[4] = std::numeric_limits<float>::quiet_NaN();
    partial.outputGain = std::numeric_limits<float>::infinity();
    partial.dynamicEqRangeDb[2] = std::numeric_limits<float>::quiet_NaN();

    const auto busy = busyRecord();

    for (const auto* record : std::initializer_list<const vantor::MasteringParameters*> { &busy, &partial })
    {
        auto again = stereo;
        reused.render (*record, again, 2, fs, {});
        EXPECT_TRUE (identical (again, renderFresh (*record, stereo, fs)));
    }

    // The whole calibration, reused against new.
    auto viaReused = busyRecord();
    auto viaNew = busyRecord();
    vantor::calibrateSuggestion (reused, viaReused, stereo, fs, -11.0f, 1.2f, {});
    vantor::CalibrationChain fresh;
    vantor::calibrateSuggestion (fresh, viaNew, stereo, fs, -11.0f, 1.2f, {});
    EXPECT_EQ (viaReused.maximizerThresholdDb, viaNew.maximizerThresholdDb);
    EXPECT_EQ (viaReused.outputGain, viaNew.outputGain);
}

TEST (CalibrationThreads, PipelinedRenderIsBitIdenticalToSingleThreaded)
{
    vantor::CalibrationChain pipelined (vantor::CalibrationChain::Threading::pipelined);

    for (const auto numChannels : { 1, 2 })
    {
        // An odd length: the last block is short.
        auto mix = programme (numChannels, 3.0, 0.4f);
        mix.setSize (numChannels, mix.getNumSamples() - 301, true);
        auto viaPipeline = mix;
        pipelined.render (busyRecord(), viaPipeline, numChannels, fs, {});
        EXPECT_TRUE (identical (viaPipeline, renderFresh (busyRecord(), mix, fs))) << numChannels << " channels";
    }
}

TEST (CalibrationThreads, MeasuringTogetherGivesTheSameLevels)
{
    const auto audio = programme (2, 4.0, 0.3f);
    const auto together = vantor::measureRenderedLevels (audio, 2, fs, {});
    EXPECT_EQ (together.integratedLoudness, vantor::measureLoudness (audio, 2, audio.getNumSamples(), fs, {}).integratedLoudness);
    EXPECT_EQ (together.truePeak, vantor::measureTruePeak (audio, 2, audio.getNumSamples(), {}));
}

//==============================================================================
class CalibrationCancelThreads : public ::testing::TestWithParam<vantor::CalibrationChain::Threading>
{
};

TEST_P (CalibrationCancelThreads, StopsAtTheNextCheckAndLeavesTheChainUsable)
{
    vantor::CalibrationChain chain (GetParam());
    const auto mix = programme (2, 4.0, 0.3f);
    const auto numBlocks = (mix.getNumSamples() + 511) / 512;

    // Cancelled at the start, before each of the first blocks, halfway and at the last block.
    for (const auto cancelAt : { 1, 2, 3, numBlocks / 2, numBlocks + 1 })
    {
        testsupport::CancellationProbe probe (cancelAt);
        auto record = busyRecord();
        EXPECT_THROW (vantor::calibrateSuggestion (chain, record, mix, fs, -12.0f, 1.0f, probe.test()), vantor::AnalysisCancelled) << cancelAt;
        EXPECT_EQ (probe.getCalls(), cancelAt);
        EXPECT_EQ (record.maximizerThresholdDb, busyRecord().maximizerThresholdDb);
    }

    // After the cancellations the chain still renders like new modules.
    auto again = mix;
    chain.render (busyRecord(), again, 2, fs, {});
    EXPECT_TRUE (identical (again, renderFresh (busyRecord(), mix, fs)));

    // At least one check per block: never cancelled, it is asked once at the start and before
    // every block.
    testsupport::CancellationProbe counter;
    auto record = busyRecord();
    vantor::calibrateSuggestion (chain, record, mix, fs, -12.0f, 1.0f, counter.test());
    EXPECT_GE (counter.getCalls(), numBlocks + 1);
}

INSTANTIATE_TEST_SUITE_P (Calibration,
                          CalibrationCancelThreads,
                          ::testing::Values (vantor::CalibrationChain::Threading::pipelined, vantor::CalibrationChain::Threading::singleThreaded),
                          [] (const ::testing::TestParamInfo<vantor::CalibrationChain::Threading>& threading) {
                              return std::string (threading.param == vantor::CalibrationChain::Threading::pipelined ? "pipelined" : "singleThreaded");
                          });

//==============================================================================
// The processor owns the chain; a job on its pool borrows it, and destroying the processor while
// the job calibrates stops the job and frees the chain only afterwards, on the processor's thread.
TEST (CalibrationThreads, ProcessorDestroyedDuringACalibrationStopsItFirst)
{
    auto processor = std::make_unique<VantorAudioProcessor>();
    ASSERT_NE (processor->analysisEngine, nullptr);

    processor->assistantCancelFlag = std::make_shared<std::atomic<bool>> (false);
    const auto mix = programme (2, 30.0, 0.3f);
    std::atomic<bool> started { false };
    std::atomic<int> outcome { 0 }; // 1 finished, 2 cancelled

    processor->assistantPool.addJob ([engine = processor->analysisEngine.get(), flag = processor->assistantCancelFlag, &mix, &started, &outcome] {
        const std::function<bool()> isCancelled = [flag] { return flag->load(); };
        started = true;

        try
        {
            auto record = busyRecord();
            engine->calibrateSuggestion (record, mix, fs, -12.0f, 1.0f, isCancelled);
            outcome = 1;
        }
        catch (const vantor::AnalysisCancelled&)
        {
            outcome = 2;
        }
    });

    while (! started)
        std::this_thread::yield();

    std::this_thread::sleep_for (std::chrono::milliseconds (50));

    const auto begin = std::chrono::steady_clock::now();
    processor.reset();
    const auto tookMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - begin).count();

    EXPECT_EQ (outcome.load(), 2);
    EXPECT_LT (tookMs, 2000.0) << "the destructor waits for the job only until its next check";
}
