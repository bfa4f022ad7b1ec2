/*
 * Drives the processor's asynchronous assistant requests from start to callback. A request runs as
 * a job on the processor's pool, and its result is posted to the message thread, where recordInto
 * stores it in a shared Outcome. The tests therefore have to pump messages before they can see a
 * result, and leave them unpumped to hold a result in between. The first suite uses the real
 * analysis with audio written straight into the capture ring and reference buffer; most of the
 * later ones replace the analysis with a script to control its timing, its exceptions and its
 * cancellation.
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
constexpr int deliveryTimeoutMs = 60000; // only ever reached when something hangs

// About 0.00178, which is -55 dB relative to full scale, since 20 * -2.75 = -55. It has to be
// defined before belowGate, as both are initialised at run time in the order they appear.
const float peakGate = static_cast<float> (std::pow (10.0, -2.75));

constexpr const char* noMixMessage = "No mix signal was captured for matching.";
constexpr const char* noReferenceMessage = "No valid reference file is loaded.";
constexpr const char* shortMixMessage = "Unable to capture enough mix audio for matching.";
constexpr const char* invalidAudioMessage = "The mix or reference does not contain enough valid audio.";
constexpr const char* unfinishedMessage = "Unable to finish analysis. Try a shorter capture.";

/** What the callbacks of one request received, on the message thread. */
struct Outcome
{
    // A counter rather than a flag, so that a callback delivered twice is noticed as well as one
    // that never comes.
    int calls = 0;
    bool success = false;
    vantor::MasteringParameters record;
    juce::String message;
};

// The callback shares ownership of the outcome, so a late delivery still writes to a live object.
// No lock is needed because both the callback and the test's checks run on the message thread.
VantorAudioProcessor::AssistantCallback recordInto (const std::shared_ptr<Outcome>& outcome)
{
    return [outcome] (bool success, vantor::MasteringParameters record, juce::String message) {
        ++outcome->calls;
        outcome->success = success;
        outcome->record = record;
        outcome->message = message;
    };
}

/** Waits (without running the message loop) until the pool has finished every job, so that a
    result is posted but not yet delivered. */
bool waitForIdlePool (VantorAudioProcessor& processor)
{
    for (int i = 0; i < deliveryTimeoutMs; ++i)
    {
        // The count covers queued jobs as well as running ones, so zero means that no analysis is
        // left to start.
        if (processor.assistantPool.getNumJobs() == 0)
            return true;

        juce::Thread::sleep (1);
    }

    return false;
}

/** Seeded noise at the given peak in both channels. */
juce::AudioBuffer<float> noiseAtPeak (int numSamples, float peak)
{
    // The noise is requested at half the peak, and the single sample written below then sets the
    // peak to exactly the given float. The gate cases need that precision, as they differ by one
    // float step.
    auto audio = testsignals::noise (2, numSamples, 31u, 0.5 * (double) peak);
    audio.setSample (0, numSamples / 2, peak);
    return audio;
}

// Puts a reference in place without loading a file. Samples and rate change under one lock, so a
// reader holding it cannot pair new audio with an old rate.
void setReference (VantorAudioProcessor& processor, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const juce::SpinLock::ScopedLockType lock (processor.referenceLock);
    processor.referenceBuffer = audio;
    processor.referenceSampleRate = sampleRate;
}

//==============================================================================
struct FailureCase
{
    const char* name;
    bool useReference;
    // Also the rate the processor is prepared with, so it decides how many seconds captureSamples
    // stand for.
    double captureRate;
    int captureSamples;
    float capturePeak;
    int referenceSamples; // 0: none loaded
    bool silentReference;
    bool withoutEngine;
    bool expectedSuccess;
    const char* expectedMessage;
};

class AssistantRequestFailures : public ::testing::TestWithParam<FailureCase>
{
};

// Sets up one row of the table, sends the request and checks the callback's count, success,
// message and record together. Rows that succeed go through the same path, which shows that the
// failures come from the altered input and not from the setup.
TEST_P (AssistantRequestFailures, DeliverTheirSentenceOnce)
{
    const auto& c = GetParam();
    VantorAudioProcessor processor;
    // Preparing comes before the capture is written, because a ring without storage ignores
    // writes.
    testsupport::prepareProcessor (processor, 2, c.captureRate, blockSize);

    if (c.captureSamples > 0)
        processor.captureRing.write (noiseAtPeak (c.captureSamples, c.capturePeak));

    if (c.referenceSamples > 0)
    {
        // The peak of 0.5 lies far above the gate, so a reference row fails through its length,
        // its silence or another input, not through a quiet reference.
        auto reference = noiseAtPeak (c.referenceSamples, 0.5f);

        // Clearing keeps the length, so a silent reference can pass the length check and fail on
        // its content.
        if (c.silentReference)
            reference.clear();

        setReference (processor, reference, 44100.0);
    }

    if (c.withoutEngine)
        processor.analysisEngine.reset();

    auto outcome = std::make_shared<Outcome>();
    processor.createAssistantSuggestionAsync (c.useReference, recordInto (outcome));

    ASSERT_TRUE (testsupport::pumpUntil ([&] { return outcome->calls > 0; }, deliveryTimeoutMs));
    // Keeps delivering messages for a while after the first callback, so that a second one would
    // show up in the count.
    testsupport::pumpMessages (20);

    EXPECT_EQ (outcome->calls, 1);
    EXPECT_EQ (outcome->success, c.expectedSuccess);
    EXPECT_EQ (outcome->message, juce::String (c.expectedMessage));
    EXPECT_EQ (outcome->record.valid, c.expectedSuccess);
}

// The largest float below the gate. Paired with the row that sits exactly at peakGate, it pins the
// comparison: a peak equal to the gate passes, and one step less fails.
const float belowGate = std::nextafter (peakGate, 0.0f);

// Neighbouring rows bracket each limit. A 1023-sample reference counts as not loaded, while 1024
// silent samples get past that check and fail as invalid audio; the capture length has the same
// limit with its own sentence. The refused 8 kHz row holds 16000 samples, two seconds just like
// the 96000 samples at 48 kHz that succeed, so its rate and not its duration is what fails.
INSTANTIATE_TEST_SUITE_P (
    AssistantRequest,
    AssistantRequestFailures,
    ::testing::Values (
        // The automatic suggestion reports no sentence of its own.
        FailureCase { "mix_below_gate", false, 48000.0, 48000, belowGate, 0, false, false, false, "" },
        FailureCase { "mix_1023_samples", false, 48000.0, 1023, 0.5f, 0, false, false, false, "" },
        FailureCase { "mix_without_engine", false, 48000.0, 96000, 0.5f, 0, false, true, false, "" },
        FailureCase { "mix_refused_by_analysis", false, 8000.0, 16000, 0.5f, 0, false, false, false, "" },
        FailureCase { "mix_succeeds", false, 48000.0, 96000, 0.5f, 0, false, false, true, "" },
        // The reference match, row by row of its checks.
        FailureCase { "reference_capture_below_gate", true, 48000.0, 48000, belowGate, 96000, false, false, false, noMixMessage },
        FailureCase { "reference_capture_at_gate_none_loaded", true, 48000.0, 48000, peakGate, 0, false, false, false, noReferenceMessage },
        FailureCase { "reference_1023_samples", true, 48000.0, 48000, 0.5f, 1023, false, false, false, noReferenceMessage },
        FailureCase { "reference_1024_silent_samples", true, 48000.0, 48000, 0.5f, 1024, true, false, false, invalidAudioMessage },
        FailureCase { "reference_capture_1023_samples", true, 48000.0, 1023, 0.5f, 96000, false, false, false, shortMixMessage },
        FailureCase { "reference_capture_1024_samples_silent_reference", true, 48000.0, 1024, 0.5f, 96000, true, false, false, invalidAudioMessage },
        FailureCase { "reference_without_engine", true, 48000.0, 96000, 0.5f, 96000, false, true, false, invalidAudioMessage },
        FailureCase { "reference_succeeds", true, 48000.0, 96000, 0.5f, 96000, false, false, true, "" }),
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
        // Cancelling first lets a running script see its cancellation check turn true. The next
        // line then waits without a time limit until the job has ended, so no pool thread can
        // still be inside frontEnd when it is destroyed.
        cancelAssistantRequest();
        assistantPool.removeAllJobs (true, -1);
    }

    // Hands the call to the script with a number that starts at 1, so that a script can treat the
    // first request differently. The automatic suggestion has no message parameter, so what the
    // script writes there is dropped.
    bool buildSuggestionFromMix (vantor::MasteringParameters& out, const std::function<bool()>& isCancelled) override
    {
        juce::String unused;
        return frontEnd (++calls, out, unused, isCancelled);
    }

    bool buildReferenceMatch (vantor::MasteringParameters& out, juce::String& message, const std::function<bool()>& isCancelled) override
    {
        return frontEnd (++calls, out, message, isCancelled);
    }

    // Counts the analyses that really started. It is atomic because the pool thread increments it
    // while the test thread reads it.
    std::atomic<int> calls { 0 };

private:
    FrontEnd frontEnd;
};

// The smallest successful result: the record is marked valid and its other fields stay as they
// were.
bool succeed (vantor::MasteringParameters& out)
{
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

// Both kinds of request must turn an exception into the same sentence, including the automatic
// suggestion, whose ordinary failures carry an empty message. The processor needs no prepared
// audio here, because the script replaces the analysis that would read it.
TEST_P (AssistantRequestExceptions, AreReportedAsAnUnfinishedAnalysis)
{
    const auto c = GetParam();
    ScriptedProcessor processor ([c] (int, vantor::MasteringParameters&, juce::String&, const std::function<bool()>&) -> bool {
        if (c.standardException)
            throw std::runtime_error ("out of memory");

        // An int is not derived from std::exception, so a handler for that type alone would let it
        // escape the job.
        throw 42;
    });

    auto outcome = std::make_shared<Outcome>();
    processor.createAssistantSuggestionAsync (c.useReference, recordInto (outcome));

    ASSERT_TRUE (testsupport::pumpUntil ([&] { return outcome->calls > 0; }, deliveryTimeoutMs));
    EXPECT_FALSE (outcome->success);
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
    // Declared before the processor, whose destructor waits for the pool; the script can therefore
    // not signal an event that is already gone.
    juce::WaitableEvent firstStarted;
    ScriptedProcessor processor ([&] (int call, vantor::MasteringParameters& out, juce::String&, const std::function<bool()>& isCancelled) {
        if (call == 1)
        {
            firstStarted.signal();

            // An analysis that only ends by its cancellation check.
            for (int i = 0; i < deliveryTimeoutMs; ++i)
            {
                // Throws once the second request has set the cancel flag, which takes the job out
                // of the loop. Without a cancellation the loop would run for about a minute before
                // succeeding.
                vantor::throwIfCancelled (isCancelled);
                juce::Thread::sleep (1);
            }
        }

        return succeed (out);
    });

    auto first = std::make_shared<Outcome>();
    auto second = std::make_shared<Outcome>();
    processor.createAssistantSuggestionAsync (true, recordInto (first));
    // Waits until the first analysis is inside its script, so that the second request meets a
    // running job and not a queued one.
    ASSERT_TRUE (firstStarted.wait (deliveryTimeoutMs));

    processor.createAssistantSuggestionAsync (true, recordInto (second));
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return second->calls > 0; }, deliveryTimeoutMs));
    testsupport::pumpMessages (50);

    EXPECT_EQ (first->calls, 0);
    EXPECT_EQ (second->calls, 1);
    EXPECT_TRUE (second->success);
    // Both analyses started, so the first was stopped on its way and not merely removed from the
    // queue.
    EXPECT_EQ (processor.calls.load(), 2);
}

TEST (AssistantRequestThreads, SecondRequestDropsTheFirstResultAlreadyPosted)
{
    ScriptedProcessor processor ([] (int, vantor::MasteringParameters& out, juce::String&, const std::function<bool()>&) { return succeed (out); });

    auto first = std::make_shared<Outcome>();
    auto second = std::make_shared<Outcome>();
    processor.createAssistantSuggestionAsync (false, recordInto (first));
    ASSERT_TRUE (waitForIdlePool (processor)); // posted, not yet delivered

    // The first job has already finished, so there is nothing left to interrupt. Its posted result
    // must be recognised as outdated when the message loop reaches it, which happens in the pump
    // below.
    processor.createAssistantSuggestionAsync (false, recordInto (second));
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return second->calls > 0; }, deliveryTimeoutMs));
    testsupport::pumpMessages (50);

    EXPECT_EQ (first->calls, 0);
    EXPECT_EQ (second->calls, 1);
}

TEST (AssistantRequestThreads, CancelDropsAQueuedResult)
{
    ScriptedProcessor processor ([] (int, vantor::MasteringParameters& out, juce::String&, const std::function<bool()>&) { return succeed (out); });

    auto outcome = std::make_shared<Outcome>();
    processor.createAssistantSuggestionAsync (true, recordInto (outcome));
    ASSERT_TRUE (waitForIdlePool (processor));

    // No newer request takes over here, so cancelling alone has to make the waiting result void.
    processor.cancelAssistantRequest();
    testsupport::pumpMessages (100);

    EXPECT_EQ (outcome->calls, 0);
    // The analysis did run to its end; just its delivery was dropped.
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
            // The script does not look at its cancellation check here, so the first job keeps the
            // thread busy even after the later requests have cancelled it.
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
    processor.cancelAssistantRequest();

    // Flagged while queued but left in the queue: it starts and ends at its first check.
    auto flagged = std::make_shared<Outcome>();
    processor.createAssistantSuggestionAsync (false, recordInto (flagged));
    // Sets the flag directly instead of calling cancelAssistantRequest, which would also take the
    // job out of the queue. The job then has to notice the flag itself when its turn comes.
    processor.assistantCancelFlag->store (true);

    // Released only after both later requests are in their final state; any earlier and one of
    // them could have started before it was cancelled.
    releaseFirst.signal();
    ASSERT_TRUE (waitForIdlePool (processor));
    testsupport::pumpMessages (100);

    EXPECT_EQ (first->calls, 0); // cancelled by the second request while it ran
    EXPECT_EQ (removed->calls, 0);
    EXPECT_EQ (flagged->calls, 0);
    // Only the first request reached the script, so neither the removed nor the flagged one began
    // an analysis.
    EXPECT_EQ (processor.calls.load(), 1);
}

// Times a complete request first, then destroys a second processor about a quarter of the way
// through the same work. Measuring on the spot keeps the limit independent of the machine's speed.
// If the full run took 2000 ms, destruction would begin after 500 ms and have to finish within
// 1000 ms, although about 1500 ms of work would remain.
TEST (AssistantRequestThreads, DestructorDuringAnAnalysisReturnsPromptlyAndNothingIsCalledAfterwards)
{
    constexpr double rate = 48000.0;
    const auto capture = testsignals::powerLawNoise (2, (int) (8.0 * rate), 9u, 0.1, 1.0);

    const auto startRequest = [&] (VantorAudioProcessor& processor, const std::shared_ptr<Outcome>& outcome) {
        testsupport::prepareProcessor (processor, 2, rate, blockSize);
        processor.captureRing.write (capture);
        processor.createAssistantSuggestionAsync (false, recordInto (outcome));
    };

    // How long the whole analysis takes here, undisturbed.
    double fullMs = 0.0;
    {
        VantorAudioProcessor processor;
        auto outcome = std::make_shared<Outcome>();
        // Started before startRequest, so the measured time includes preparing the processor and
        // writing the capture.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        startRequest (processor, outcome);
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return outcome->calls > 0; }, deliveryTimeoutMs));
        fullMs = juce::Time::getMillisecondCounterHiRes() - start;
        ASSERT_TRUE (outcome->success);
    }

    auto outcome = std::make_shared<Outcome>();
    auto processor = std::make_unique<VantorAudioProcessor>();
    startRequest (*processor, outcome);
    juce::Thread::sleep ((int) (fullMs / 4.0));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    processor.reset();
    const auto destructionMs = juce::Time::getMillisecondCounterHiRes() - start;

    // Runs whatever the destroyed processor may have left in the message queue; a callback among
    // it would raise the count checked next.
    testsupport::pumpMessages (200);
    EXPECT_EQ (outcome->calls, 0);

    // The running analysis stopped at its next check instead of finishing its remaining 3/4.
    EXPECT_LT (destructionMs, fullMs / 2.0) << "whole analysis " << fullMs << " ms";
}

} // namespace
