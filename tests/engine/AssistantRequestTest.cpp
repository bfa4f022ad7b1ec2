/*
 * Drives the assistant's asynchronous requests from start to callback and checks what is
 * delivered, how often and on which thread. A request runs a front end, buildSuggestionFromMix or
 * buildReferenceMatch, as a job on the processor's pool, and its result is posted to the message
 * thread, where the callback is made. The tests stop that path at a chosen point, by waiting for
 * the pool without pumping messages or by holding a job on an event, and then cancel, replace or
 * destroy. The first suite uses the processor's own front ends on prepared captures; later ones
 * mostly script them.
 */
#include "TestSignals.h"
#include "assistant/AnalysisCancelled.h"
#include "engine/ProcessorHarness.h"
#include "engine/VantorAudioProcessor.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
constexpr int blockSize = 512;
constexpr int deliveryTimeoutMs = testsupport::eventTimeoutMs;

// 10 to the power -2.75 is about 0.00178, or -55 dB relative to full scale. The cases use this
// exact float and its neighbour below to pin the comparison at the gate.
const float peakGate = static_cast<float> (std::pow (10.0, -2.75));

// These sentences are compared word for word with what the callback receives, so a change of
// wording in the processor must be made here too.
constexpr const char* noMixMessage = "No mix signal was captured for matching.";
constexpr const char* noReferenceMessage = "No valid reference file is loaded.";
constexpr const char* shortMixMessage = "Unable to capture enough mix audio for matching.";
constexpr const char* invalidAudioMessage = "The mix or reference does not contain enough valid audio.";
constexpr const char* unfinishedMessage = "Unable to finish analysis. Try a shorter capture.";

/** What the callbacks of one request received, and whether each came on the message thread. */
struct Outcome
{
    std::atomic<int> calls { 0 };
    std::atomic<int> callsOffTheMessageThread { 0 };
    bool success = false;
    vantor::MasteringParameters record;
    juce::String message;
};

VantorAudioProcessor::AssistantCallback recordInto (const std::shared_ptr<Outcome>& outcome)
{
    // The callback holds its own share of the outcome, so a call that comes late still writes to a
    // live object.
    return [outcome] (bool success, vantor::MasteringParameters record, juce::String message) {
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++outcome->callsOffTheMessageThread;

        outcome->success = success;
        outcome->record = record;
        outcome->message = message;
        // Counted last: a test that sees calls above 0 can then read the plain fields written
        // before it.
        ++outcome->calls;
    };
}

/** Waits (without running the message loop) until the pool has finished every job, so that a
    result is posted but not yet delivered. */
bool waitForIdlePool (VantorAudioProcessor& processor)
{
    return testsupport::waitWithoutPumping ([&] { return processor.assistantPool.getNumJobs() == 0; }, deliveryTimeoutMs);
}

/** Waits until the request's job is over and its result, if it posted one, has been delivered. */
void finishRequest (VantorAudioProcessor& processor)
{
    // The order matters: pumping before the pool is idle could miss a result posted just
    // afterwards, and a check that nothing was delivered would then prove nothing.
    ASSERT_TRUE (waitForIdlePool (processor));
    testsupport::pumpPostedMessages();
}

/** Seeded noise at the given peak in both channels. */
juce::AudioBuffer<float> noiseAtPeak (int numSamples, float peak)
{
    // The noise is requested at half the peak, then one sample in the middle of the first channel
    // is set to the peak itself, so the buffer holds that exact value. For 1024 samples it is
    // sample 512.
    auto audio = testsignals::noise (2, numSamples, 31u, 0.5 * (double) peak);
    audio.setSample (0, numSamples / 2, peak);
    return audio;
}

void setReference (VantorAudioProcessor& processor, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // Buffer and rate change under one lock, so a reader that takes it cannot pair new audio with
    // the old rate.
    const juce::SpinLock::ScopedLockType lock (processor.referenceLock);
    processor.referenceBuffer = audio;
    processor.referenceSampleRate = sampleRate;
}

/** The processor's own front ends, watched: each counts the cancellation checks the analysis
    makes, which tells a capture refused before the analysis from one the analysis refused. */
class AnalysisWatchingProcessor : public VantorAudioProcessor
{
public:
    ~AnalysisWatchingProcessor() override
    {
        // A running job may still be inside an override or counting a check, so the pool is
        // emptied here, while this class's members exist. The timeout of -1 waits without limit.
        cancelAssistantRequest();
        assistantPool.removeAllJobs (true, -1);
    }

    bool buildSuggestionFromMix (vantor::MasteringParameters& out, const std::function<bool()>& isCancelled) override
    {
        return VantorAudioProcessor::buildSuggestionFromMix (out, counted (isCancelled));
    }

    bool buildReferenceMatch (vantor::MasteringParameters& out, juce::String& message, const std::function<bool()>& isCancelled) override
    {
        return VantorAudioProcessor::buildReferenceMatch (out, message, counted (isCancelled));
    }

    // Raised on the pool's thread and read by the test, hence atomic.
    std::atomic<int> analysisChecks { 0 };

private:
    std::function<bool()> counted (const std::function<bool()>& isCancelled)
    {
        // The original check is copied into the wrapper, so it does not depend on the reference
        // passed in. Its answer is returned unchanged, which leaves the analysis to behave as it
        // would unwatched.
        return [this, isCancelled] {
            ++analysisChecks;
            return isCancelled();
        };
    }
};

//==============================================================================
struct FailureCase
{
    const char* name;
    bool useReference;
    // The rate the processor is prepared at. The reference is set at 44100 Hz in every case, so
    // the reference cases also pair two different rates.
    double captureRate;
    int captureSamples;
    float capturePeak;
    int referenceSamples; // 0: none loaded
    bool silentReference;
    bool withoutEngine;
    bool expectedSuccess;
    const char* expectedMessage;
    bool reachesTheAnalysis; // false: the request refuses the capture on its own
};

class AssistantRequestFailures : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P (AssistantRequestFailures, DeliverTheirSentenceOnce)
{
    const auto& c = GetParam();
    AnalysisWatchingProcessor processor;
    testsupport::prepareProcessor (processor, 2, c.captureRate, blockSize);

    if (c.captureSamples > 0)
        processor.captureRing.write (noiseAtPeak (c.captureSamples, c.capturePeak));

    if (c.referenceSamples > 0)
    {
        auto reference = noiseAtPeak (c.referenceSamples, 0.5f);

        // Clearing keeps the length, so a silent reference passes the length check and is refused
        // for its content instead.
        if (c.silentReference)
            reference.clear();

        setReference (processor, reference, 44100.0);
    }

    // Removed after the preparation, so the request meets a prepared processor with a valid
    // capture and only the engine missing.
    if (c.withoutEngine)
        processor.analysisEngine.reset();

    auto outcome = std::make_shared<Outcome>();
    processor.createAssistantSuggestionAsync (c.useReference, recordInto (outcome));

    ASSERT_TRUE (testsupport::pumpUntil ([&] { return outcome->calls > 0; }, deliveryTimeoutMs));
    // Waits on after the first callback, so that a second delivery would be counted before the
    // check for exactly one.
    finishRequest (processor);

    EXPECT_EQ (outcome->calls, 1);
    EXPECT_EQ (outcome->callsOffTheMessageThread, 0);
    EXPECT_EQ (outcome->success, c.expectedSuccess);
    EXPECT_EQ (outcome->message, juce::String (c.expectedMessage));
    EXPECT_EQ (outcome->record.valid, c.expectedSuccess);
    EXPECT_EQ (processor.analysisChecks > 0, c.reachesTheAnalysis);
}

// The largest float below the gate. It relies on peakGate being defined earlier in this file,
// since both are initialised in order of definition.
const float belowGate = std::nextafter (peakGate, 0.0f);

// Neighbouring rows mark each limit: 1023 samples are refused by the request and 1024 go on to the
// analysis, and a peak at the gate passes where the next float below fails. The mix refused by the
// analysis has 16000 samples at 8 kHz, 2 s just like the 96000 at 48 kHz that succeed, so the rate
// and not the duration sets them apart. With a reference, the capture's peak is reported even when
// the reference is good, and a missing reference is reported once the peak passes.
INSTANTIATE_TEST_SUITE_P (
    AssistantRequest,
    AssistantRequestFailures,
    ::testing::Values (
        // The automatic suggestion reports no sentence of its own.
        FailureCase { "mix_below_gate", false, 48000.0, 48000, belowGate, 0, false, false, false, "", false },
        FailureCase { "mix_1023_samples", false, 48000.0, 1023, 0.5f, 0, false, false, false, "", false },
        FailureCase { "mix_without_engine", false, 48000.0, 96000, 0.5f, 0, false, true, false, "", false },
        FailureCase { "mix_refused_by_analysis", false, 8000.0, 16000, 0.5f, 0, false, false, false, "", true },
        FailureCase { "mix_1024_samples_at_gate_succeeds", false, 48000.0, 1024, peakGate, 0, false, false, true, "", true },
        FailureCase { "mix_succeeds", false, 48000.0, 96000, 0.5f, 0, false, false, true, "", true },
        // The reference match, row by row of its checks.
        FailureCase { "reference_capture_below_gate", true, 48000.0, 48000, belowGate, 96000, false, false, false, noMixMessage, false },
        FailureCase { "reference_capture_at_gate_none_loaded", true, 48000.0, 48000, peakGate, 0, false, false, false, noReferenceMessage, false },
        FailureCase { "reference_1023_samples", true, 48000.0, 48000, 0.5f, 1023, false, false, false, noReferenceMessage, false },
        FailureCase { "reference_1024_silent_samples", true, 48000.0, 48000, 0.5f, 1024, true, false, false, invalidAudioMessage, true },
        FailureCase { "reference_capture_1023_samples", true, 48000.0, 1023, 0.5f, 96000, false, false, false, shortMixMessage, false },
        FailureCase { "reference_capture_1024_samples_silent_reference", true, 48000.0, 1024, 0.5f, 96000, true, false, false, invalidAudioMessage, true },
        FailureCase { "reference_without_engine", true, 48000.0, 96000, 0.5f, 96000, false, true, false, invalidAudioMessage, false },
        FailureCase { "reference_succeeds", true, 48000.0, 96000, 0.5f, 96000, false, false, true, "", true }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
/** A processor whose front ends a test scripts; it stops its pool in its own destructor, before
    the front ends it overrides are gone. */
class ScriptedProcessor : public VantorAudioProcessor
{
public:
    using FrontEnd = std::function<bool (int call, vantor::MasteringParameters&, juce::String&, const std::function<bool()>&)>;

    explicit ScriptedProcessor (FrontEnd frontEndToUse)
        : frontEnd (std::move (frontEndToUse))
    {
    }

    ~ScriptedProcessor() override
    {
        // Cancelling first lets a script that polls its check end early; the removal then waits
        // for it without limit.
        cancelAssistantRequest();
        assistantPool.removeAllJobs (true, -1);
    }

    bool buildSuggestionFromMix (vantor::MasteringParameters& out, const std::function<bool()>& isCancelled) override
    {
        // The mix route has no message to fill, so the script gets a string that is thrown away.
        // This lets one script serve both routes.
        juce::String unused;
        // Incremented before the call, so scripts see the first request to reach a front end as
        // call 1.
        return frontEnd (++calls, out, unused, isCancelled);
    }

    bool buildReferenceMatch (vantor::MasteringParameters& out, juce::String& message, const std::function<bool()>& isCancelled) override
    {
        return frontEnd (++calls, out, message, isCancelled);
    }

    std::atomic<int> calls { 0 };

private:
    FrontEnd frontEnd;
};

bool succeed (vantor::MasteringParameters& out)
{
    // The flag travels with the record to the callback, separately from the returned success.
    out.valid = true;
    return true;
}

struct ThrowCase
{
    const char* name;
    bool useReference;
    bool standardException;
};

class AssistantRequestExceptions : public ::testing::TestWithParam<ThrowCase>
{
};

TEST_P (AssistantRequestExceptions, AreReportedAsAnUnfinishedAnalysis)
{
    const auto c = GetParam();
    // The processor is not prepared, because the script replaces the analysis and uses no audio.
    ScriptedProcessor processor ([c] (int, vantor::MasteringParameters&, juce::String&, const std::function<bool()>&) -> bool {
        if (c.standardException)
            throw std::runtime_error ("out of memory");

        // An int does not derive from std::exception, so only a catch-all handler stops it. An
        // exception that left the pool's thread uncaught would end the whole program.
        throw 42;
    });

    auto outcome = std::make_shared<Outcome>();
    processor.createAssistantSuggestionAsync (c.useReference, recordInto (outcome));

    ASSERT_TRUE (testsupport::pumpUntil ([&] { return outcome->calls > 0; }, deliveryTimeoutMs));
    EXPECT_EQ (outcome->callsOffTheMessageThread, 0);
    EXPECT_FALSE (outcome->success);
    // The fixed sentence is expected in all four cases; the text carried by the exception does not
    // reach the user.
    EXPECT_EQ (outcome->message, juce::String (unfinishedMessage));
}

INSTANTIATE_TEST_SUITE_P (AssistantRequest,
                          AssistantRequestExceptions,
                          ::testing::Values (ThrowCase { "mix_std_exception", false, true },
                                             ThrowCase { "mix_other_exception", false, false },
                                             ThrowCase { "reference_std_exception", true, true },
                                             ThrowCase { "reference_other_exception", true, false }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
// Threading: these suites also run under ThreadSanitizer.

TEST (AssistantRequestThreads, SecondRequestCancelsARunningFirstWhoseCallbackNeverComes)
{
    // Declared before the processor, so it outlives the job that signals it: the processor's
    // destructor waits for that job.
    juce::WaitableEvent firstStarted;
    ScriptedProcessor processor ([&] (int call, vantor::MasteringParameters& out, juce::String&, const std::function<bool()>& isCancelled) {
        if (call == 1)
        {
            firstStarted.signal();

            // An analysis that only ends by its cancellation check.
            for (int i = 0; i < deliveryTimeoutMs; ++i)
            {
                // The loop is bounded, so without a cancel the script ends by succeeding, and the
                // test fails instead of hanging.
                vantor::throwIfCancelled (isCancelled);
                juce::Thread::sleep (1);
            }
        }

        return succeed (out);
    });

    auto first = std::make_shared<Outcome>();
    auto second = std::make_shared<Outcome>();
    processor.createAssistantSuggestionAsync (true, recordInto (first));
    // The first must be running before the second is requested. If it were still queued, it could
    // be dropped without ever starting, which is a different case.
    ASSERT_TRUE (firstStarted.wait (deliveryTimeoutMs));

    processor.createAssistantSuggestionAsync (true, recordInto (second));
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return second->calls > 0; }, deliveryTimeoutMs));
    finishRequest (processor);

    EXPECT_EQ (first->calls, 0);
    EXPECT_EQ (second->calls, 1);
    EXPECT_EQ (second->callsOffTheMessageThread, 0);
    EXPECT_TRUE (second->success);
    // Two calls show that the first request did reach its front end, so its missing callback is
    // due to the cancel.
    EXPECT_EQ (processor.calls.load(), 2);
}

TEST (AssistantRequestThreads, SecondRequestDropsTheFirstResultAlreadyPosted)
{
    ScriptedProcessor processor ([] (int, vantor::MasteringParameters& out, juce::String&, const std::function<bool()>&) { return succeed (out); });

    auto first = std::make_shared<Outcome>();
    auto second = std::make_shared<Outcome>();
    processor.createAssistantSuggestionAsync (false, recordInto (first));
    ASSERT_TRUE (waitForIdlePool (processor)); // posted, not yet delivered

    // The first job is already over, so there is nothing left to interrupt; its result has to be
    // rejected at delivery.
    processor.createAssistantSuggestionAsync (false, recordInto (second));
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return second->calls > 0; }, deliveryTimeoutMs));
    finishRequest (processor);

    // Posted messages are handled in order, so the first result's turn came before the second's. A
    // count of 0 means it was dropped and is not merely late.
    EXPECT_EQ (first->calls, 0);
    EXPECT_EQ (second->calls, 1);
}

TEST (AssistantRequestThreads, CancelDropsAQueuedResult)
{
    ScriptedProcessor processor ([] (int, vantor::MasteringParameters& out, juce::String&, const std::function<bool()>&) { return succeed (out); });

    auto outcome = std::make_shared<Outcome>();
    processor.createAssistantSuggestionAsync (true, recordInto (outcome));
    ASSERT_TRUE (waitForIdlePool (processor));

    processor.cancelAssistantRequest();
    testsupport::pumpPostedMessages();

    EXPECT_EQ (outcome->calls, 0);
    // The front end ran once, so the missing callback means a finished result was discarded, not
    // that the job never started.
    EXPECT_EQ (processor.calls.load(), 1);
}

TEST (AssistantRequestThreads, RequestCancelledBeforeItStartsNeverRuns)
{
    // The first request holds the pool's only thread until released, so the later ones wait in
    // the queue.
    juce::WaitableEvent firstStarted;
    juce::WaitableEvent releaseFirst;
    ScriptedProcessor processor ([&] (int call, vantor::MasteringParameters& out, juce::String&, const std::function<bool()>&) {
        if (call == 1)
        {
            firstStarted.signal();
            // The wait has a limit, so a test that fails before the release does not block the
            // processor's destructor for good.
            releaseFirst.wait (deliveryTimeoutMs);
        }

        return succeed (out);
    });

    auto first = std::make_shared<Outcome>();
    auto removed = std::make_shared<Outcome>();
    processor.createAssistantSuggestionAsync (false, recordInto (first));
    ASSERT_TRUE (firstStarted.wait (deliveryTimeoutMs));

    // Cancelled while queued: removed from the queue.
    processor.createAssistantSuggestionAsync (false, recordInto (removed));
    // With the only thread held, this request cannot have started, so the cancel finds it in the
    // queue.
    processor.cancelAssistantRequest();

    // Flagged while queued but left in the queue: it starts and ends at its first check.
    auto flagged = std::make_shared<Outcome>();
    processor.createAssistantSuggestionAsync (false, recordInto (flagged));
    // The flag is set directly, since cancelAssistantRequest would also take the job out of the
    // queue. It is set after the request so that it marks this one.
    processor.assistantCancelFlag->store (true);

    releaseFirst.signal();
    finishRequest (processor);

    EXPECT_EQ (first->calls, 0); // cancelled by the second request while it ran
    EXPECT_EQ (removed->calls, 0);
    EXPECT_EQ (flagged->calls, 0);
    // Only the first request reached its front end. Neither the removed one nor the flagged one
    // got that far, although the flagged job was started.
    EXPECT_EQ (processor.calls.load(), 1);
}

/** The processor's own mix analysis behind a front end that says when it has started and
    records what the analysis' cancellation checks saw. It adds no cancel or wait of its own to
    the destruction: the processor's destructor, which is under test, must stop the job. The
    front end touches nothing of this class once it runs but its copy of the probe. */
class StartSignallingProcessor : public VantorAudioProcessor
{
public:
    // Shared by the test and the job, so the flags can still be read once the processor is gone.
    // They are atomic because the job sets them on the pool's thread.
    struct Probe
    {
        juce::WaitableEvent started;
        std::atomic<bool> sawCancel { false };
        std::atomic<bool> stoppedByTheCancel { false };
        std::atomic<bool> finished { false };
    };

    explicit StartSignallingProcessor (std::shared_ptr<Probe> probeToUse)
        : probe (std::move (probeToUse))
    {
    }

    bool buildSuggestionFromMix (vantor::MasteringParameters& out, const std::function<bool()>& isCancelled) override
    {
        // The member is destroyed with this class's part, before the base destructor stops the
        // job. The copy keeps the probe alive for the checks made in between.
        const auto watched = probe;
        const std::function<bool()> watchedCancel = [watched, isCancelled] {
            const auto cancelled = isCancelled();

            if (cancelled)
                watched->sawCancel = true;

            return cancelled;
        };

        // Signalled only after the probe and the check have been copied, because the test may
        // destroy the processor from this moment on.
        watched->started.signal();

        try
        {
            const auto success = VantorAudioProcessor::buildSuggestionFromMix (out, watchedCancel);
            // Set for a refusal as well as a success: it says that the analysis ran to its end
            // without being thrown out of.
            watched->finished = true;
            return success;
        }
        catch (const vantor::AnalysisCancelled&)
        {
            watched->stoppedByTheCancel = true;
            // Passed on, so the request handles the cancel just as it would without the probe.
            throw;
        }
    }

private:
    std::shared_ptr<Probe> probe;
};

TEST (AssistantRequestThreads, DestructorDuringAnAnalysisStopsItAtItsNextCheckAndNothingIsCalledAfterwards)
{
    constexpr double rate = 48000.0;
    auto probe = std::make_shared<StartSignallingProcessor::Probe>();
    auto outcome = std::make_shared<Outcome>();
    auto processor = std::make_unique<StartSignallingProcessor> (probe);
    testsupport::prepareProcessor (*processor, 2, rate, blockSize);
    // 8 s at 48 kHz are 384000 samples per channel, which gives the analysis enough work to be
    // interrupted in.
    processor->captureRing.write (testsignals::powerLawNoise (2, (int) (8.0 * rate), 9u, 0.1, 1.0));
    processor->createAssistantSuggestionAsync (false, recordInto (outcome));
    // Without this wait the job could be removed while still queued, and none of the probe's flags
    // would be set.
    ASSERT_TRUE (probe->started.wait (deliveryTimeoutMs));

    // The destructor has to wait for the job before it returns, so the flags read below are final.
    processor.reset();

    // The running analysis stopped at a check that saw the cancel, instead of finishing.
    EXPECT_TRUE (probe->sawCancel);
    EXPECT_TRUE (probe->stoppedByTheCancel);
    EXPECT_FALSE (probe->finished);

    // Anything the job posted in spite of the cancel would be delivered here, after the processor
    // is gone, and would show up in the count.
    testsupport::pumpPostedMessages();
    EXPECT_EQ (outcome->calls, 0);
}

} // namespace
