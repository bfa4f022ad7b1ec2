/*
 * Sets a record's final loudness by rendering the mix through the chain, measuring the result and
 * turning the gap to the target into a drive in dB. A drive of 0 or more becomes maximizer depth,
 * while a negative one becomes an output gain cut. The measurement can spread over helper threads,
 * which share a stop flag, a counter and one result slot per channel with the calling thread. The
 * helpers are joined on success and on failure alike, since they refer to the caller's locals.
 */
#include "assistant/analysis/SuggestionCalibration.h"

#include "assistant/AnalysisCancelled.h"
#include "assistant/analysis/LoudnessMeasurement.h"
#include "assistant/analysis/TruePeakMeasurement.h"
#include "engine/DspHelpers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vantor
{

namespace
{
constexpr float silentRenderLufs = -99.0f;
constexpr float maxDriveDb = 48.0f;
constexpr float peakFloorDb = -100.0f;
// How long the wait for the helpers lasts before isCancelled is asked again.
constexpr auto cancelPollInterval = std::chrono::milliseconds (5);

float linearToDbTruePeak (float peak) noexcept
{
    return gainToDecibels (peak, peakFloorDb);
}
} // namespace

RenderedLevels measureRenderedLevels (const juce::AudioBuffer<float>& audio,
                                      int numChannels,
                                      double sampleRate,
                                      const std::function<bool()>& isCancelled,
                                      bool concurrent)
{
    throwIfCancelled (isCancelled);

    RenderedLevels levels;
    const auto numSamples = audio.getNumSamples();

    if (! concurrent)
    {
        levels.integratedLoudness = measureLoudness (audio, numChannels, numSamples, sampleRate, isCancelled).integratedLoudness;
        levels.truePeak = measureTruePeak (audio, numChannels, numSamples, isCancelled);
        return levels;
    }

    // Each channel's true peak runs on a helper thread that only watches a local flag; this
    // thread measures the loudness, then waits for the helpers while it keeps asking
    // isCancelled. The channels' peaks are combined by max, which is exact in any order.
    std::atomic<bool> stop { false };
    const std::function<bool()> helperCancelled = [&stop] { return stop.load(); };
    // Guards helpersDone only. The peak and failure slots need no lock, because each helper writes
    // its own index and they are read after the join.
    std::mutex lock;
    std::condition_variable finished;
    auto helpersDone = 0;
    std::array<float, 2> channelPeaks {};
    std::array<std::exception_ptr, 2> helperFailures {};
    std::vector<std::thread> helpers;
    // Two at most, the size of the result arrays, and no more than the buffer holds. With 0 no
    // helper starts and the wait below ends at once.
    const auto channels = std::clamp (numChannels, 0, std::min (2, audio.getNumChannels()));

    const auto joinHelpers = [&] {
        for (auto& helper : helpers)
            helper.join();
    };

    // Starting the threads is inside the try as well: if the second cannot start, the first is
    // still joined. Destroying a joinable std::thread would end the program.
    try
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            // The channel number is captured by value because the loop goes on changing its own
            // variable while the helper runs.
            helpers.emplace_back ([&, ch] {
                const juce::ScopedNoDenormals noDenormals;

                try
                {
                    auto* data = const_cast<float*> (audio.getReadPointer (ch)); // read only
                    const juce::AudioBuffer<float> channel (&data, 1, numSamples);
                    channelPeaks[(size_t) ch] = measureTruePeak (channel, 1, numSamples, helperCancelled);
                }
                catch (...)
                {
                    // An exception leaving a thread's function would end the program, so it is
                    // carried over and rethrown on the calling thread.
                    helperFailures[(size_t) ch] = std::current_exception();
                }

                {
                    // Counted after a failure too, otherwise the calling thread would wait
                    // forever.
                    const std::lock_guard<std::mutex> guard (lock);
                    ++helpersDone;
                }

                finished.notify_all();
            });
        }

        levels.integratedLoudness = measureLoudness (audio, numChannels, numSamples, sampleRate, isCancelled).integratedLoudness;

        std::unique_lock<std::mutex> guard (lock);

        while (! finished.wait_for (guard, cancelPollInterval, [&] { return helpersDone == (int) helpers.size(); }))
        {
            // Released while the caller's callback runs, so that helpers can report meanwhile.
            guard.unlock();
            throwIfCancelled (isCancelled);
            guard.lock();
        }
    }
    catch (...)
    {
        // The flag must be set before joining, or a cancellation would wait for the full peak
        // measurement. The guard belongs to the try block and is already released here, so the
        // helpers can still take the lock and finish.
        stop = true;
        joinHelpers();
        throw;
    }

    joinHelpers();

    for (int ch = 0; ch < channels; ++ch)
    {
        if (helperFailures[(size_t) ch] != nullptr)
            std::rethrow_exception (helperFailures[(size_t) ch]);

        levels.truePeak = std::max (levels.truePeak, channelPeaks[(size_t) ch]);
    }

    return levels;
}

CalibrationReport calibrateSuggestion (CalibrationChain& chain,
                                       MasteringParameters& record,
                                       const juce::AudioBuffer<float>& mix,
                                       double sampleRate,
                                       float loudnessTargetLufs,
                                       float peakAllowanceDb,
                                       const std::function<bool()>& isCancelled)
{
    throwIfCancelled (isCancelled);

    CalibrationReport report;
    report.loudnessTargetLufs = loudnessTargetLufs;
    report.peakAllowanceDb = peakAllowanceDb;

    const auto numChannels = std::min (2, mix.getNumChannels());
    const auto numSamples = mix.getNumSamples();

    // Written as a negated comparison so that a NaN sample rate is rejected too. The report then
    // says not calibrated and the record stays as it was.
    if (numChannels < 1 || numSamples < 1 || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return report;

    // A copy, because the chain renders in place and the caller's mix is const.
    juce::AudioBuffer<float> work (numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        work.copyFrom (ch, 0, mix, ch, 0, numSamples);

    chain.render (record, work, numChannels, sampleRate, isCancelled);

    const auto concurrent = chain.getThreading() == CalibrationChain::Threading::pipelined;
    const auto levels = measureRenderedLevels (work, numChannels, sampleRate, isCancelled, concurrent);
    const auto loudness = levels.integratedLoudness;
    const auto peakDb = linearToDbTruePeak (levels.truePeak);
    report.renderedLoudness = loudness;
    report.renderedTruePeakDb = peakDb;

    if (! std::isfinite (loudness) || ! std::isfinite (peakDb) || loudness <= silentRenderLufs)
        return report;

    // The gain that brings the render to the target, but no further than brings its true peak to
    // the ceiling plus the allowance.
    const auto loudnessStep = loudnessTargetLufs - loudness;
    // With a target of -12, a render at -18 LUFS, a ceiling of -1, a true peak of -3 and an
    // allowance of 1.2, the step is 6 but the room only 3.2. The drive is 3.2, the threshold
    // becomes -3.2 dB and loudnessBound is false.
    const auto peakRoom = (record.maximizerCeilingDb - peakDb) + peakAllowanceDb;
    const auto unclampedDrive = std::min (loudnessStep, peakRoom);

    if (! std::isfinite (unclampedDrive))
        return report;

    const auto drive = std::clamp (unclampedDrive, -maxDriveDb, maxDriveDb);
    report.calibrated = true;
    report.driveDb = drive;
    report.loudnessBound = loudnessStep <= peakRoom;

    // A drive of 0 counts as no cut. The output gain keeps the value used in the render, as the
    // measured levels already include it.
    if (! (drive < 0.0f))
    {
        record.maximizerThresholdDb = -drive;
        return report;
    }

    // Turning down happens in the gain module, whose parameter moves in steps: keep the gain that
    // will really be applied, never below one step, and leave whatever the snapped gain falls
    // short of the cut to the maximizer.
    const auto renderedGain = chain.snapOutputGain (record.outputGain);
    const auto wantedGain = renderedGain * decibelsToGain (drive);
    // With a gain of 1, a drive of -6 dB and a step of 0.01, the wanted 0.501 snaps to 0.50, a cut
    // of 6.02 dB. The 0.02 dB cut too much comes back as a threshold of -0.02 dB. If snapping cuts
    // too little, the difference is negative and the threshold becomes 0.
    const auto appliedGain = std::max (chain.snapOutputGain (wantedGain), minimumCalibratedOutputGain);
    const auto appliedCutDb = gainToDecibels (appliedGain) - gainToDecibels (renderedGain);

    record.outputGain = appliedGain;
    record.maximizerThresholdDb = -std::clamp (drive - appliedCutDb, 0.0f, maxDriveDb);
    return report;
}

} // namespace vantor
