#include "assistant/AnalysisCancelled.h"
#include "editor/AssistantDialog.h"
#include "editor/MainComponent.h"
#include "editor/MorvaLookAndFeel.h"
#include "engine/VantorAudioProcessor.h"

#include "TestSignals.h"
#include "assistant/ReferenceFiles.h"
#include "editor/EditorTestKit.h"
#include "editor/EditorTestSupport.h"
#include "engine/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using editortest::findChild;
using editortest::pumpPostedMessages;
using editortest::pumpUntil;
using editortest::waitWithoutPumping;
using testsupport::eventTimeoutMs;

namespace
{
using State = MainComponent::AssistantUiState;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
const juce::String assistantQuestion = "Analysis complete.\nApply the recommended mastering settings to the modules?";
const juce::String noSignalText = "No audio signal was detected.\nPlay the loudest section of your mix and try again.";

// -55 dBFS: the loudest captured sample that still counts as a signal.
const float signalGate = static_cast<float> (std::pow (10.0, -2.75));

// The equalizer's fixed band layout, which every applied suggestion restores.
constexpr std::array<float, 15> bandFrequencies { { 30, 40, 60, 100, 180, 300, 500, 900, 1500, 2500, 4000, 6000, 10000, 15000, 20000 } };
constexpr std::array<float, 15> bandQs { { 0.78f, 0.84f, 0.92f, 1.02f, 1.10f, 1.16f, 1.22f, 1.28f, 1.28f, 1.22f, 1.14f, 1.05f, 0.95f, 0.84f, 0.76f } };

/** A processor whose analysis front ends a test can script: pass through to the real analysis,
    fail, or hold each job until the test releases it. A held job stops when its request is
    cancelled, unless it is told to ignore that (as a slow analysis between two checks would). */
class ScriptedProcessor : public VantorAudioProcessor
{
public:
    // real calls the base class, and fail returns false with failureSentence. The two hold modes
    // wait for a release and then report a valid record without analysing anything; they differ in
    // whether a waiting job looks at its cancel flag.
    enum class Mode
    {
        real,
        fail,
        hold,
        holdIgnoringCancel
    };

    // The release comes first, because a job in holdIgnoringCancel leaves its loop only through
    // releasesGiven. The timeout of -1 makes removeAllJobs wait until the running job has ended,
    // however long that takes.
    ~ScriptedProcessor() override
    {
        // A running job calls the front ends of this class: it must end before they go.
        releasesGiven = 1 << 30;
        cancelAssistantRequest();
        assistantPool.removeAllJobs (true, -1);
    }

    // This front end has no message parameter, so a sentence set by run is dropped here and the
    // editor has to supply its own text.
    bool buildSuggestionFromMix (vantor::MasteringParameters& out, const std::function<bool()>& isCancelled) override
    {
        juce::String unused;
        return run (out, unused, isCancelled, false);
    }

    bool buildReferenceMatch (vantor::MasteringParameters& out, juce::String& message, const std::function<bool()>& isCancelled) override
    {
        return run (out, message, isCancelled, true);
    }

    // The value is far above any ticket a test reaches, so it frees the waiting jobs and also
    // those that start later, until a test sets releasesGiven back.
    void releaseAll() { releasesGiven = 1 << 30; }

    /** True once the job has ended on the pool and posted its result, if it had one. */
    bool jobIsOver() { return assistantPool.getNumJobs() == 0; }

    std::atomic<Mode> mode { Mode::real };
    std::atomic<bool> heldJobsHandAnInvalidRecord { false }; // as an analysis that succeeds on nothing
    // A plain string that the job's thread reads, so a test has to set it before the job starts.
    juce::String failureSentence;
    std::atomic<int> jobsStarted { 0 };
    // Raised just before run returns or throws, so a test that sees the new count cannot assume
    // that the result has been posted. The tests pump or sleep a little longer after it.
    std::atomic<int> jobsReturned { 0 };
    std::atomic<int> releasesGiven { 0 }; // job n (from 1) may finish once this reaches n
    std::atomic<bool> sawCancel { false };

    // The last record a front end handed to the job (real analysis only).
    std::mutex recordLock;
    // Written on the job's thread and read by the test, in both places under recordLock. It stays
    // empty until a job in Mode::real has come back.
    std::optional<vantor::MasteringParameters> lastRecord;

private:
    bool run (vantor::MasteringParameters& out, juce::String& message, const std::function<bool()>& isCancelled, bool reference)
    {
        const auto ticket = ++jobsStarted;
        auto success = false;

        if (mode == Mode::hold || mode == Mode::holdIgnoringCancel)
        {
            while (releasesGiven < ticket)
            {
                if (mode == Mode::hold && isCancelled())
                {
                    sawCancel = true;
                    ++jobsReturned;
                    throw vantor::AnalysisCancelled();
                }

                juce::Thread::sleep (2);
            }

            out.valid = ! heldJobsHandAnInvalidRecord;
            success = true;
        }
        else if (mode == Mode::fail)
        {
            message = failureSentence;
        }
        else
        {
            success = reference ? VantorAudioProcessor::buildReferenceMatch (out, message, isCancelled)
                                : VantorAudioProcessor::buildSuggestionFromMix (out, isCancelled);

            const std::lock_guard<std::mutex> lock (recordLock);
            lastRecord = out;
        }

        ++jobsReturned;
        return success;
    }
};

/** Records every host notification of the processor's forwarded parameters. */
struct HostNotifications : juce::AudioProcessorParameter::Listener
{
    // A set keeps each index once, so tests can ask whether a parameter was reported but not how
    // often.
    void parameterValueChanged (int index, float) override { changed.insert (index); }
    void parameterGestureChanged (int, bool) override {}

    std::set<int> changed;
};

/** The default look and feel, which JUCE's own message boxes use; it notes each box it makes. */
struct BoxRecorder : MorvaLookAndFeel
{
    juce::AlertWindow* createAlertWindow (const juce::String& title,
                                          const juce::String& message,
                                          const juce::String& button1,
                                          const juce::String& button2,
                                          const juce::String& button3,
                                          juce::MessageBoxIconType iconType,
                                          int numButtons,
                                          juce::Component* associatedComponent) override
    {
        // The box is noted when it is created, which can be before it is modal; waitForBox
        // therefore checks isBoxOpen as well.
        boxes.push_back ({ title, message, iconType });
        return MorvaLookAndFeel::createAlertWindow (title, message, button1, button2, button3, iconType, numButtons, associatedComponent);
    }

    struct Box
    {
        juce::String title, message;
        juce::MessageBoxIconType icon;
    };

    std::vector<Box> boxes;
};

// Looks at direct children only and compares the whole text; null means that no such button
// exists.
juce::Button* dialogButton (juce::Component& dialog, const juce::String& text)
{
    for (auto* child : dialog.getChildren())
        if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == text)
            return b;

    return nullptr;
}

/** Answers a dialog's Cancel by its button ("Cancel") or by the Escape key ("Escape"). */
void answerCancel (juce::Component& dialog, const juce::String& how)
{
    // Any text other than "Cancel" is taken as Escape.
    if (how == "Cancel")
        dialogButton (dialog, "Cancel")->triggerClick();
    else
        dialog.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
}

// Index 0 is the topmost modal component; the result is null when nothing is modal.
juce::Component* topModal()
{
    return juce::ModalComponentManager::getInstance()->getModalComponent (0);
}

int numModal()
{
    return juce::ModalComponentManager::getInstance()->getNumModalComponents();
}

// Dialogs are top-level windows: the workflow tests need a screen (Xvfb in the test command).
struct WorkflowFixture : ::testing::Test
{
    // Members are destroyed in reverse order, so with the processor declared ahead of main the
    // editor would go first even without the explicit resets in TearDown.
    std::unique_ptr<ScriptedProcessor> processor = std::make_unique<ScriptedProcessor>();
    MorvaLookAndFeel lookAndFeel;
    BoxRecorder boxRecorder;
    std::unique_ptr<MainComponent> main;
    HostNotifications notifications;
    referencefiles::TemporaryFolder temp;
    // The editor reads this through millisecondClock. It stands still until a test moves it, so
    // listening cannot run out on its own.
    double nowMs = 1000.0;

    // The audio thread: programme-like (pink) noise, or silence, in host-sized blocks.
    juce::AudioBuffer<float> programme = testsignals::powerLawNoise (2, 1 << 17, 11u, 0.1, 1.0);
    std::atomic<bool> playSilence { false };
    std::atomic<float> silenceStartsWith { 0.0f }; // the first sample of each silent block
    std::atomic<bool> stopAudio { false };
    std::atomic<int> blocksPlayed { 0 };
    std::thread audioThread;

    // A chooser that keeps its answer until the test gives it.
    std::function<void (const juce::File&)> pendingChooserAnswer;
    // Shows that a press of REFERENCE was ignored: the count then stays as it was.
    int choosersOpened = 0;

    void SetUp() override
    {
        if (! editortest::hasDisplay())
            GTEST_SKIP() << "no display";

        juce::LookAndFeel::setDefaultLookAndFeel (&boxRecorder);
        testsupport::prepareProcessor (*processor, 2, sampleRate, blockSize);

        for (auto* parameter : processor->hostParameters)
            parameter->addListener (&notifications);

        main = std::make_unique<MainComponent> (*processor);
        main->setLookAndFeel (&lookAndFeel);
        main->setBounds (100, 100, 960, 740);
        main->millisecondClock = [this] { return nowMs; };
        main->referenceChooserLauncher = [this] (std::function<void (const juce::File&)> answer) {
            ++choosersOpened;
            pendingChooserAnswer = std::move (answer);
        };

        audioThread = std::thread ([this] {
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            auto position = 0;

            while (! stopAudio)
            {
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, programme, ch, position, blockSize);

                if (playSilence)
                {
                    block.clear();
                    block.setSample (0, 0, silenceStartsWith);
                }

                position = (position + blockSize) % programme.getNumSamples();
                processor->processBlock (block, midi);
                ++blocksPlayed;
                std::this_thread::sleep_for (std::chrono::milliseconds (2)); // about five times real time
            }
        });
    }

    void TearDown() override
    {
        if (! editortest::hasDisplay())
            return;

        if (main != nullptr)
            main->setLookAndFeel (nullptr);

        main.reset();
        closeBoxes();
        EXPECT_EQ (numModal(), 0);
        stopAudio = true;
        audioThread.join();

        for (auto* parameter : processor->hostParameters)
            parameter->removeListener (&notifications);

        processor.reset();
        pumpPostedMessages();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    // The buttons are found by component name, which stays the same while their text changes from
    // "CADELLE" to "LISTENING..." and back.
    juce::Button& cadelle() { return dynamic_cast<juce::Button&> (*findChild (*main, "Cadelle")); }
    juce::Button& reference() { return dynamic_cast<juce::Button&> (*findChild (*main, "Reference match")); }

    void click (juce::Button& button)
    {
        button.triggerClick();
        pumpPostedMessages();
    }

    /** Runs both assistant buttons' handlers as a click on an enabled button would: the buttons
        are disabled while a session runs, so only the workflow's own guards stand in the way. */
    void pressBothButtonsDirectly()
    {
        cadelle().onClick();
        reference().onClick();
        pumpPostedMessages();
    }

    /** Lets real audio into the capture ring: at least the given number of seconds of it. */
    void play (double seconds)
    {
        const auto target = blocksPlayed + (int) std::ceil (seconds * sampleRate / blockSize);
        ASSERT_TRUE (pumpUntil ([&] { return blocksPlayed >= target; }, eventTimeoutMs));
    }

    /** Moves the injected clock past the end of listening and lets the timer see it. */
    void finishListening()
    {
        nowMs += MainComponent::defaultListeningDurationMs;
        const auto state = main->getAssistantState();
        ASSERT_TRUE (pumpUntil ([&] { return main->getAssistantState() != state; }, eventTimeoutMs)); // the next timer tick
        pumpPostedMessages();
    }

    /** Waits until the job has ended and its result, if it posted one, has been delivered. */
    void finishTheJob()
    {
        ASSERT_TRUE (waitWithoutPumping ([&] { return processor->jobIsOver(); }, eventTimeoutMs));
        pumpPostedMessages();
    }

    // Pumps until the top modal component is an AssistantDialog with this title, then looks again
    // and returns null if it is not. The title separates the progress dialog from the
    // confirmation. A timeout of 0 asks what is on top now, without a real wait.
    AssistantDialog* waitForDialog (const juce::String& title, int timeoutMs = 120000)
    {
        pumpUntil ([&] {
            auto* dialog = dynamic_cast<AssistantDialog*> (topModal());
            return dialog != nullptr && dialog->getName() == title;
        },
                   timeoutMs);
        auto* dialog = dynamic_cast<AssistantDialog*> (topModal());
        return dialog != nullptr && dialog->getName() == title ? dialog : nullptr;
    }

    /** Waits for the test's first message box and closes it; returns its title and text. */
    BoxRecorder::Box waitForBox()
    {
        const auto shown = pumpUntil ([&] { return ! boxRecorder.boxes.empty() && isBoxOpen(); }, eventTimeoutMs);
        EXPECT_TRUE (shown);
        closeBoxes();
        return boxRecorder.boxes.empty() ? BoxRecorder::Box { {}, {}, juce::MessageBoxIconType::NoIcon } : boxRecorder.boxes.back();
    }

    // Any modal component on top that is not an AssistantDialog counts as a message box.
    static bool isBoxOpen()
    {
        auto* top = topModal();
        return top != nullptr && dynamic_cast<AssistantDialog*> (top) == nullptr;
    }

    void closeBoxes()
    {
        pumpPostedMessages();

        while (numModal() > 0)
        {
            if (auto* window = dynamic_cast<juce::AlertWindow*> (topModal()))
                window->exitModalState (0);

            pumpPostedMessages();
        }
    }

    // The order is that of hostParameters, so two results can be compared index by index, even
    // between two processors.
    std::vector<float> hostValues() const
    {
        std::vector<float> values;

        for (auto* parameter : processor->hostParameters)
            values.push_back (parameter->getValue());

        return values;
    }

    juce::File writeReference (const juce::String& name, int numSamples)
    {
        auto file = temp.file (name);
        std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));

        if (writer != nullptr)
        {
            // On success the writer owns the stream, so the unique_ptr must give it up or it would
            // be deleted twice. On failure the unique_ptr keeps it and frees it.
            stream.release();
            const auto audio = testsignals::powerLawNoise (2, numSamples, 5u, 0.15, 1.0);
            writer->writeFromAudioSampleBuffer (audio, 0, numSamples);
        }

        // The writer is destroyed at the end of the block above or on return, before the caller
        // opens the file; that is when the WAV header gets its final length.
        return file;
    }

    /** Presses REFERENCE and answers the chooser with the file. */
    void chooseReference (const juce::File& file)
    {
        click (reference());
        ASSERT_TRUE (pendingChooserAnswer != nullptr);
        auto answer = std::exchange (pendingChooserAnswer, nullptr);
        answer (file);
        pumpPostedMessages();
    }

    bool referenceLoaded()
    {
        // The lock guards the reference data against other threads. Audio or a name alone counts
        // as loaded, so a cleared reference must have lost both.
        const juce::SpinLock::ScopedLockType lock (processor->referenceLock);
        return processor->referenceBuffer.getNumSamples() > 0 || processor->referenceFileName.isNotEmpty();
    }

    // The full picture of a finished session: state, texts, enabled buttons, and no reference
    // audio or name kept.
    void expectIdle()
    {
        EXPECT_EQ (main->getAssistantState(), State::idle);
        EXPECT_EQ (cadelle().getButtonText(), "CADELLE");
        EXPECT_EQ (reference().getButtonText(), "REFERENCE");
        EXPECT_TRUE (cadelle().isEnabled());
        EXPECT_TRUE (reference().isEnabled());
        EXPECT_FALSE (referenceLoaded());
    }

    // Both buttons must be disabled whatever their texts are, as one session at a time blocks both
    // roads.
    void expectButtons (const juce::String& assistantText, const juce::String& referenceText)
    {
        EXPECT_EQ (cadelle().getButtonText(), assistantText);
        EXPECT_EQ (reference().getButtonText(), referenceText);
        EXPECT_FALSE (cadelle().isEnabled());
        EXPECT_FALSE (reference().isEnabled());
    }

    /** CADELLE through listening into the analysis. */
    void listenAndAnalyse()
    {
        click (cadelle());
        ASSERT_EQ (main->getAssistantState(), State::assistantListening);
        // Fills the capture with 3 seconds of audio before the clock is moved, since moving the
        // clock alone adds no sound. A failed ASSERT in here returns from this helper only, not
        // from the calling test.
        play (3.0);
        finishListening();
        ASSERT_EQ (main->getAssistantState(), State::analysing);
    }
};
} // namespace

//==============================================================================
TEST_F (WorkflowFixture, AssistantRoadListensAnalysesAndAppliesTheSuggestion)
{
    click (cadelle());
    EXPECT_EQ (main->getAssistantState(), State::assistantListening);
    expectButtons ("LISTENING...", "REFERENCE");

    auto* listening = waitForDialog ("Cadelle Listening", eventTimeoutMs);
    ASSERT_NE (listening, nullptr);
    EXPECT_EQ (listening->getMessageText(), "Listening to your mix now.\nLoudness may rise after processing.\nPlay the loudest section if needed.");
    EXPECT_NE (dialogButton (*listening, "Cancel"), nullptr);

    // Half-way the bar shows a half; neither button starts anything else meanwhile.
    play (3.0);
    nowMs += 30000.0;
    EXPECT_TRUE (pumpUntil ([&] { return listening->progress == 0.5; }, eventTimeoutMs));
    const auto session = main->getAssistantSession();
    pressBothButtonsDirectly();
    EXPECT_EQ (main->getAssistantState(), State::assistantListening);
    EXPECT_EQ (main->getAssistantSession(), session);
    EXPECT_EQ (choosersOpened, 0);

    nowMs += 30000.0;
    ASSERT_TRUE (pumpUntil ([&] { return main->getAssistantState() != State::assistantListening; }, eventTimeoutMs));
    EXPECT_EQ (main->getAssistantState(), State::analysing);
    expectButtons ("ANALYSING...", "REFERENCE");
    ASSERT_EQ (waitForDialog ("Cadelle Listening", 0), listening);
    EXPECT_DOUBLE_EQ (listening->progress, -1.0);
    EXPECT_EQ (listening->getMessageText(), "Listening complete.\nAnalyzing audio and preparing your master...\nPlease wait for the Apply confirmation.");

    pressBothButtonsDirectly();
    EXPECT_EQ (main->getAssistantSession(), session);
    EXPECT_EQ (choosersOpened, 0);

    auto* confirmation = waitForDialog ("Cadelle");
    ASSERT_NE (confirmation, nullptr);
    EXPECT_EQ (confirmation->getMessageText(), assistantQuestion);
    EXPECT_EQ (main->getAssistantState(), State::awaitingApplyConfirmation);
    expectButtons ("CADELLE", "REFERENCE");
    EXPECT_EQ (numModal(), 1); // the progress dialog is gone

    pressBothButtonsDirectly();
    EXPECT_EQ (main->getAssistantState(), State::awaitingApplyConfirmation);
    EXPECT_EQ (main->getAssistantSession(), session);
    EXPECT_EQ (choosersOpened, 0);
    EXPECT_EQ (waitForDialog ("Cadelle", 0), confirmation);

    // The user had moved the equalizer's bands: applying puts them back on the fixed layout.
    auto* equalizer = testsupport::findModule (*processor, "Graphic EQ");
    ASSERT_NE (equalizer, nullptr);

    for (size_t band = 0; band < bandFrequencies.size(); ++band)
    {
        testsupport::findParameter (*equalizer, "Freq" + juce::String (band))->setValueNotifyingHost (0.5f);
        testsupport::findParameter (*equalizer, "Q" + juce::String (band))->setValueNotifyingHost (0.5f);
    }

    const auto before = hostValues();
    notifications.changed.clear();
    dialogButton (*confirmation, "Apply")->triggerClick();
    ASSERT_TRUE (pumpUntil ([] { return numModal() == 0; }, eventTimeoutMs));
    expectIdle();

    // The modules hold what the analysis suggested: the same record applied to a fresh processor
    // gives the same host values. The host heard every value that moved.
    std::optional<vantor::MasteringParameters> record;
    {
        const std::lock_guard<std::mutex> lock (processor->recordLock);
        record = processor->lastRecord;
    }
    ASSERT_TRUE (record.has_value() && record->valid);

    VantorAudioProcessor expected;
    testsupport::prepareProcessor (expected, 2, sampleRate, blockSize);
    ASSERT_TRUE (expected.applyMasteringParameters (*record));

    const auto after = hostValues();
    ASSERT_EQ (expected.hostParameters.size(), after.size());
    auto moved = 0;

    for (size_t i = 0; i < after.size(); ++i)
    {
        EXPECT_FLOAT_EQ (after[i], expected.hostParameters[i]->getValue()) << processor->hostParameters[i]->getParameterID();

        if (after[i] != before[i])
        {
            ++moved;
            EXPECT_EQ (notifications.changed.count (processor->hostParameters[i]->getParameterIndex()), 1u)
                << processor->hostParameters[i]->getParameterID() << " changed without telling the host";
        }
    }

    EXPECT_GT (moved, 10);

    // At the parameters' own steps (0.1 Hz, 0.01): half a step either way.
    for (size_t band = 0; band < bandFrequencies.size(); ++band)
    {
        auto* frequency = testsupport::findParameter (*equalizer, "Freq" + juce::String (band));
        auto* q = testsupport::findParameter (*equalizer, "Q" + juce::String (band));
        EXPECT_NEAR (frequency->convertFrom0to1 (frequency->getValue()), bandFrequencies[band], 0.05f) << band;
        EXPECT_NEAR (q->convertFrom0to1 (q->getValue()), bandQs[band], 0.005f) << band;
    }
}

TEST_F (WorkflowFixture, CancelAndEscapeOnTheConfirmationChangeNothing)
{
    for (const auto* answer : { "Cancel", "Escape" })
    {
        SCOPED_TRACE (answer);
        processor->mode = ScriptedProcessor::Mode::hold;
        processor->releasesGiven = 0;
        listenAndAnalyse();
        processor->releaseAll();

        auto* confirmation = waitForDialog ("Cadelle");
        ASSERT_NE (confirmation, nullptr);
        const auto before = hostValues();
        notifications.changed.clear();

        answerCancel (*confirmation, answer);
        ASSERT_TRUE (pumpUntil ([] { return numModal() == 0; }, eventTimeoutMs));
        expectIdle();
        EXPECT_EQ (hostValues(), before);
        EXPECT_TRUE (notifications.changed.empty());
        EXPECT_TRUE (boxRecorder.boxes.empty());
    }
}

TEST_F (WorkflowFixture, ReferenceRoadLoadsListensMatchesAndApplies)
{
    const auto name = juce::String ("a-very-long-reference-track-name-mix.wav"); // 40 characters
    ASSERT_EQ (name.length(), 40);
    chooseReference (writeReference (name, (int) sampleRate * 8));

    EXPECT_EQ (main->getAssistantState(), State::referenceListening);
    expectButtons ("CADELLE", "LISTENING...");
    auto* listening = waitForDialog ("Reference Listening", eventTimeoutMs);
    ASSERT_NE (listening, nullptr);
    EXPECT_EQ (listening->getMessageText(), "Reference ready.\nListening to your mix now.\nPlay the loudest section.");
    EXPECT_TRUE (referenceLoaded());

    play (3.0);
    finishListening();
    EXPECT_EQ (main->getAssistantState(), State::analysing);
    expectButtons ("CADELLE", "ANALYSING...");

    auto* confirmation = waitForDialog ("Reference Match");
    ASSERT_NE (confirmation, nullptr);
    // Its first 12 characters, "..." and its last 13.
    EXPECT_EQ (confirmation->getMessageText(), "Reference analysis complete.\nApply the matched settings from \"a-very-long-...-name-mix.wav\"?");

    const auto before = hostValues();
    notifications.changed.clear();
    dialogButton (*confirmation, "Apply")->triggerClick();
    ASSERT_TRUE (pumpUntil ([] { return numModal() == 0; }, eventTimeoutMs));
    expectIdle();

    const auto after = hostValues();
    auto moved = 0;

    for (size_t i = 0; i < after.size(); ++i)
    {
        if (after[i] != before[i])
        {
            ++moved;
            EXPECT_EQ (notifications.changed.count (processor->hostParameters[i]->getParameterIndex()), 1u);
        }
    }

    EXPECT_GT (moved, 10);
    EXPECT_TRUE (boxRecorder.boxes.empty());
}

TEST_F (WorkflowFixture, ShortReferenceNameIsShownWhole)
{
    processor->mode = ScriptedProcessor::Mode::hold;
    processor->releaseAll();
    const juce::String name = "twenty-eight-chars-name1.wav";
    ASSERT_EQ (name.length(), 28);
    chooseReference (writeReference (name, 4096));
    play (0.5);
    finishListening();

    auto* confirmation = waitForDialog ("Reference Match");
    ASSERT_NE (confirmation, nullptr);
    EXPECT_EQ (confirmation->getMessageText(), "Reference analysis complete.\nApply the matched settings from \"twenty-eight-chars-name1.wav\"?");
    dialogButton (*confirmation, "Cancel")->triggerClick();
    ASSERT_TRUE (pumpUntil ([] { return numModal() == 0; }, eventTimeoutMs));
    expectIdle();
}

TEST_F (WorkflowFixture, ApplyThatFailsSaysSoAndClearsTheReference)
{
    // The match "succeeds" with a record the processor refuses to apply.
    processor->mode = ScriptedProcessor::Mode::hold;
    processor->heldJobsHandAnInvalidRecord = true;
    processor->releaseAll();
    chooseReference (writeReference ("reference.wav", 48000));
    ASSERT_TRUE (referenceLoaded());
    play (0.5);
    finishListening();

    auto* confirmation = waitForDialog ("Reference Match");
    ASSERT_NE (confirmation, nullptr);
    const auto before = hostValues();
    dialogButton (*confirmation, "Apply")->triggerClick();

    const auto box = waitForBox();
    EXPECT_EQ (box.title, "Reference Match");
    EXPECT_EQ (box.message, "Unable to apply settings.\nNo valid audio profile is available.");
    EXPECT_EQ (box.icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (boxRecorder.boxes.size(), 1u);
    expectIdle();
    EXPECT_EQ (hostValues(), before);
}

//==============================================================================
// Every way a session fails ends in idle with the reference cleared and one box saying why.
struct FailureCase
{
    const char* name;
    // True goes through the file chooser and REFERENCE, false through CADELLE; referenceFile
    // matters only in the first case.
    bool reference;
    const char* referenceFile; // "broken", "short" or a normal file
    bool silence;
    ScriptedProcessor::Mode mode;
    // Empty means that the job gives no reason of its own, and the editor's default sentence is
    // expected in text.
    const char* jobSentence;
    const char* title;
    const char* text;
};

// The fixture is already a ::testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class WorkflowFailure : public WorkflowFixture,
                        public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P (WorkflowFailure, ShowsItsSentenceAndReturnsToIdle)
{
    const auto& c = GetParam();
    // Set before the session starts, so the second of audio played below is silent from its
    // beginning.
    playSilence = c.silence;
    processor->mode = c.mode;
    processor->failureSentence = c.jobSentence;
    const auto sessionBefore = main->getAssistantSession();

    if (c.reference)
    {
        auto file = temp.file ("reference.wav");

        // The file has a .wav name but no valid content, so it passes a check of the extension and
        // fails when it is opened.
        if (juce::String (c.referenceFile) == "broken")
            file.replaceWithText ("RIFF not really a wave file");
        else
            file = writeReference ("reference.wav", juce::String (c.referenceFile) == "short" ? 500 : 48000);

        chooseReference (file);

        if (juce::String (c.referenceFile) == "broken")
        {
            // A file that cannot be opened is refused before listening begins, so this case ends
            // here and the steps for listening and analysis are left out.
            EXPECT_EQ (main->getAssistantSession(), sessionBefore); // no session began
            const auto box = waitForBox();
            EXPECT_EQ (box.title, c.title);
            EXPECT_EQ (box.message, c.text);
            EXPECT_EQ (box.icon, juce::MessageBoxIconType::WarningIcon);
            expectIdle();
            return;
        }

        ASSERT_EQ (main->getAssistantState(), State::referenceListening);
    }
    else
    {
        click (cadelle());
        ASSERT_EQ (main->getAssistantState(), State::assistantListening);
    }

    // The short reference of 500 samples gets this far: it opens and starts a session, and is
    // found unusable only after listening.
    play (1.0);
    finishListening();

    const auto box = waitForBox();
    EXPECT_EQ (box.title, c.title);
    EXPECT_EQ (box.message, c.text);
    EXPECT_EQ (box.icon, juce::MessageBoxIconType::WarningIcon);
    // boxes keeps every box made during the test, so a second message would be counted even after
    // it was closed.
    EXPECT_EQ (boxRecorder.boxes.size(), 1u);
    expectIdle();
    EXPECT_EQ (numModal(), 0);
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores. The two fail cases differ in jobSentence: empty leads to the default text, a given
// sentence is shown in its place.
INSTANTIATE_TEST_SUITE_P (
    Sentences,
    WorkflowFailure,
    ::testing::Values (
        FailureCase { "SilenceAfterListening", false, "", true, ScriptedProcessor::Mode::real, "", "Cadelle", "No audio signal was detected.\nPlay the loudest section of your mix and try again." },
        FailureCase { "SilenceAfterReferenceListening", true, "", true, ScriptedProcessor::Mode::real, "", "Reference Match", "No audio signal was detected.\nPlay the loudest section of your mix and try again." },
        FailureCase { "BrokenReferenceFile", true, "broken", false, ScriptedProcessor::Mode::real, "", "Reference Match", "Unable to open the selected reference file." },
        FailureCase { "ReferenceTooShortToMatch", true, "short", false, ScriptedProcessor::Mode::real, "", "Reference Match", "No valid reference file is loaded." },
        FailureCase { "JobFailsWithoutASentence", false, "", false, ScriptedProcessor::Mode::fail, "", "Cadelle", "Unable to build the mastering suggestion.\nTry listening again with a stronger signal." },
        FailureCase { "JobSentenceReplacesTheDefault", true, "", false, ScriptedProcessor::Mode::fail, "The mix or reference does not contain enough valid audio.", "Reference Match", "The mix or reference does not contain enough valid audio." }),
    [] (const ::testing::TestParamInfo<FailureCase>& param) { return std::string (param.param.name); });

//==============================================================================
// The signal gate on what listening captured: a peak at the gate starts the analysis, the float
// below it does not.
struct GateCase
{
    const char* name;
    float capturedPeak;
    bool analyses;
};

class WorkflowGate : public WorkflowFixture,
                     public ::testing::WithParamInterface<GateCase>
{
};

TEST_P (WorkflowGate, DecidesOnTheCapturedPeak)
{
    const auto& c = GetParam();
    processor->mode = ScriptedProcessor::Mode::hold; // the job waits; only the editor decides here
    playSilence = true;
    silenceStartsWith = c.capturedPeak;
    play (2.0 * blockSize / sampleRate); // a block read before the switch is through

    click (cadelle());
    ASSERT_EQ (main->getAssistantState(), State::assistantListening);
    play (0.5);
    ASSERT_EQ (processor->captureRing.getPeak(), c.capturedPeak);
    finishListening();

    if (c.analyses)
    {
        EXPECT_EQ (main->getAssistantState(), State::analysing);
        EXPECT_TRUE (boxRecorder.boxes.empty());
        return;
    }

    const auto box = waitForBox();
    EXPECT_EQ (box.title, "Cadelle");
    EXPECT_EQ (box.message, noSignalText);
    expectIdle();
    EXPECT_EQ (processor->jobsStarted, 0);
}

INSTANTIATE_TEST_SUITE_P (Peaks,
                          WorkflowGate,
                          ::testing::Values (GateCase { "AtTheGate", signalGate, true },
                                             GateCase { "OneFloatBelowTheGate", std::nextafter (signalGate, 0.0f), false }),
                          [] (const ::testing::TestParamInfo<GateCase>& param) { return std::string (param.param.name); });

// Unlike the broken WAV file, this one is refused for its type, so the message names the formats
// that are accepted.
TEST_F (WorkflowFixture, NotAWavOrFlacFileIsRefusedUnderReferenceMatch)
{
    auto file = temp.file ("reference.aiff");
    file.replaceWithText ("FORM");
    chooseReference (file);
    const auto box = waitForBox();
    EXPECT_EQ (box.title, "Reference Match");
    EXPECT_EQ (box.message, "Only WAV and FLAC reference files are supported.");
    expectIdle();
}

TEST_F (WorkflowFixture, CancelledChooserChangesNothing)
{
    const auto session = main->getAssistantSession();
    // An empty File is the answer of a chooser that was closed without a choice. It must not start
    // a session, and it must not show a box either.
    chooseReference (juce::File());
    expectIdle();
    EXPECT_EQ (main->getAssistantSession(), session);
    EXPECT_EQ (numModal(), 0);
    EXPECT_TRUE (boxRecorder.boxes.empty());
}

//==============================================================================
// Cancelling: the session ends silently, the job stops, and a result that comes late is dropped.
TEST_F (WorkflowFixture, CancelledListeningEndsTheSessionWithoutAMessage)
{
    for (const auto* how : { "Cancel", "Escape" })
    {
        SCOPED_TRACE (how);
        chooseReference (writeReference ("reference.wav", 48000));
        auto* listening = waitForDialog ("Reference Listening", eventTimeoutMs);
        ASSERT_NE (listening, nullptr);

        answerCancel (*listening, how);
        ASSERT_TRUE (pumpUntil ([] { return numModal() == 0; }, eventTimeoutMs));
        expectIdle();

        // The old session's clock running out later starts nothing.
        nowMs += MainComponent::defaultListeningDurationMs;
        main->timerCallback();
        pumpPostedMessages();
        EXPECT_EQ (main->getAssistantState(), State::idle);
        EXPECT_TRUE (boxRecorder.boxes.empty());
    }
}

TEST_F (WorkflowFixture, CancelledAnalysisStopsTheJobAndDropsItsResult)
{
    processor->mode = ScriptedProcessor::Mode::hold;
    listenAndAnalyse();
    ASSERT_TRUE (pumpUntil ([&] { return processor->jobsStarted == 1; }, eventTimeoutMs));

    auto* analysing = waitForDialog ("Cadelle Listening", 0);
    ASSERT_NE (analysing, nullptr);
    dialogButton (*analysing, "Cancel")->triggerClick();
    ASSERT_TRUE (pumpUntil ([] { return numModal() == 0; }, eventTimeoutMs));
    expectIdle();

    ASSERT_TRUE (pumpUntil ([&] { return processor->jobsReturned == 1; }, eventTimeoutMs));
    EXPECT_TRUE (processor->sawCancel);
    finishTheJob();
    EXPECT_EQ (numModal(), 0);
    EXPECT_TRUE (boxRecorder.boxes.empty());
}

TEST_F (WorkflowFixture, ResultOfAnEarlierSessionIsIgnored)
{
    // A job that misses its cancel: its result is posted while a newer session analyses, and only
    // the session number stands between it and the newer session's dialogs.
    processor->mode = ScriptedProcessor::Mode::holdIgnoringCancel;
    listenAndAnalyse();
    ASSERT_TRUE (pumpUntil ([&] { return processor->jobsStarted == 1; }, eventTimeoutMs));
    const auto firstFlag = processor->assistantCancelFlag;
    ASSERT_NE (firstFlag, nullptr);

    dialogButton (*waitForDialog ("Cadelle Listening", 0), "Cancel")->triggerClick();
    ASSERT_TRUE (pumpUntil ([] { return numModal() == 0; }, eventTimeoutMs));
    expectIdle();

    listenAndAnalyse(); // the second request waits behind the first on the pool's one thread
    ASSERT_NE (processor->assistantCancelFlag, firstFlag);
    firstFlag->store (false); // as if the cancel had been missed

    // The second job starts once the first has posted its result; then that result is delivered.
    processor->releasesGiven = 1;
    ASSERT_TRUE (waitWithoutPumping ([&] { return processor->jobsStarted == 2; }, eventTimeoutMs));
    ASSERT_EQ (processor->jobsReturned, 1);
    pumpPostedMessages();
    EXPECT_EQ (main->getAssistantState(), State::analysing);
    EXPECT_NE (waitForDialog ("Cadelle Listening", 0), nullptr);
    EXPECT_EQ (numModal(), 1);

    processor->releasesGiven = 2;
    ASSERT_NE (waitForDialog ("Cadelle"), nullptr);
    EXPECT_EQ (main->getAssistantState(), State::awaitingApplyConfirmation);
    EXPECT_EQ (numModal(), 1);
}

TEST_F (WorkflowFixture, LateCancelOfTheProgressDialogKeepsTheNewerConfirmation)
{
    processor->mode = ScriptedProcessor::Mode::hold;
    listenAndAnalyse();
    auto* analysing = waitForDialog ("Cadelle Listening", 0);
    ASSERT_NE (analysing, nullptr);

    // The result is posted first, then the user's Escape on the progress dialog: its 0 arrives
    // after the confirmation has replaced the dialog. No message is dispatched while waiting,
    // so the posted result cannot replace the dialog before the Escape reaches it.
    const juce::Component::SafePointer<juce::Component> analysingDialog (analysing);
    processor->releaseAll();
    ASSERT_TRUE (waitWithoutPumping ([&] { return processor->jobIsOver(); }, eventTimeoutMs)); // posted
    ASSERT_EQ (processor->jobsReturned, 1);
    ASSERT_NE (analysingDialog, nullptr);
    analysingDialog->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));

    auto* confirmation = waitForDialog ("Cadelle", eventTimeoutMs);
    ASSERT_NE (confirmation, nullptr);
    pumpPostedMessages(); // the Escape's answer arrives
    EXPECT_EQ (main->getAssistantState(), State::awaitingApplyConfirmation);
    EXPECT_EQ (waitForDialog ("Cadelle", 0), confirmation);
}

TEST_F (WorkflowFixture, ChooserAnswerDuringARunningSessionIsIgnored)
{
    click (reference());
    ASSERT_EQ (choosersOpened, 1);
    click (reference()); // the chooser is open already: no second one
    EXPECT_EQ (choosersOpened, 1);

    // The chooser does not block the editor: CADELLE starts listening meanwhile.
    click (cadelle());
    ASSERT_EQ (main->getAssistantState(), State::assistantListening);
    const auto session = main->getAssistantSession();

    auto answer = std::exchange (pendingChooserAnswer, nullptr);
    answer (writeReference ("reference.wav", 48000));
    pumpPostedMessages();

    EXPECT_EQ (main->getAssistantState(), State::assistantListening);
    EXPECT_EQ (main->getAssistantSession(), session);
    EXPECT_FALSE (referenceLoaded());
    EXPECT_EQ (numModal(), 1);
    EXPECT_NE (waitForDialog ("Cadelle Listening", 0), nullptr);
}

//==============================================================================
// Closing the editor in any state cancels the session; nothing calls back into it.
struct CloseCase
{
    // Becomes the last part of the test name.
    const char* name;
    State state;
};

// Builds on the workflow fixture and takes its case through WithParamInterface, like
// WorkflowFailure.
class WorkflowClose : public WorkflowFixture,
                      public ::testing::WithParamInterface<CloseCase>
{
};

TEST_P (WorkflowClose, ClosingTheEditorCancelsCleanly)
{
    const auto& c = GetParam();
    processor->mode = ScriptedProcessor::Mode::hold;

    if (c.state == State::awaitingApplyConfirmation)
        processor->releaseAll();

    chooseReference (writeReference ("reference.wav", 48000));
    ASSERT_EQ (main->getAssistantState(), State::referenceListening);

    if (c.state != State::referenceListening)
    {
        play (0.5);
        finishListening();
        ASSERT_TRUE (pumpUntil ([&] { return processor->jobsStarted == 1; }, eventTimeoutMs));
    }

    if (c.state == State::awaitingApplyConfirmation)
    {
        ASSERT_NE (waitForDialog ("Reference Match"), nullptr);
    }

    ASSERT_EQ (main->getAssistantState(), c.state);
    const auto before = hostValues();

    main->setLookAndFeel (nullptr);
    main.reset();
    EXPECT_EQ (processor->assistantCancelFlag == nullptr || processor->assistantCancelFlag->load(), true);

    processor->releaseAll(); // a held job would now finish: its result must go nowhere
    finishTheJob();
    EXPECT_EQ (numModal(), 0);
    EXPECT_FALSE (referenceLoaded());
    EXPECT_EQ (hostValues(), before);
    EXPECT_TRUE (boxRecorder.boxes.empty());
}

// The cases are the states in which a session can be open on the reference road, in the order they
// are reached.
INSTANTIATE_TEST_SUITE_P (States,
                          WorkflowClose,
                          ::testing::Values (CloseCase { "WhileListening", State::referenceListening },
                                             CloseCase { "WhileAnalysing", State::analysing },
                                             CloseCase { "WhileAwaitingApply", State::awaitingApplyConfirmation }),
                          [] (const ::testing::TestParamInfo<CloseCase>& param) { return std::string (param.param.name); });

//==============================================================================
// A real reference match is under way when the user cancels or closes the editor: the session
// clears the stored reference on the message thread while the job reads it on the assistant's
// thread (ThreadSanitizer watches the pair), and whatever the job comes to reaches nobody.
class WorkflowStopDuringMatch : public WorkflowFixture,
                                public ::testing::WithParamInterface<const char*>
{
};

TEST_P (WorkflowStopDuringMatch, ClearsTheReferenceUnderTheRunningJob)
{
    const juce::String how = GetParam();
    chooseReference (writeReference ("reference.wav", (int) sampleRate * 15));
    ASSERT_EQ (main->getAssistantState(), State::referenceListening);
    play (3.0);
    const auto before = hostValues();
    finishListening();
    ASSERT_EQ (main->getAssistantState(), State::analysing);
    ASSERT_TRUE (pumpUntil ([&] { return processor->jobsStarted == 1; }, 10000));

    if (how == "Cancel")
    {
        dialogButton (*waitForDialog ("Reference Listening", 0), "Cancel")->triggerClick();
        ASSERT_TRUE (pumpUntil ([] { return numModal() == 0; }, 2000));
        expectIdle();
    }
    else
    {
        main->setLookAndFeel (nullptr);
        main.reset();
        EXPECT_FALSE (referenceLoaded());
    }

    ASSERT_TRUE (pumpUntil ([&] { return processor->assistantPool.getNumJobs() == 0; }, 300000)) << "the job did not stop";
    // A result the job posted is queued by now: it is dispatched before this marker.
    auto flushed = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([flushed] { *flushed = true; });
    ASSERT_TRUE (pumpUntil ([&] { return flushed->load(); }, 10000));
    EXPECT_EQ (numModal(), 0);
    EXPECT_FALSE (referenceLoaded());
    EXPECT_EQ (hostValues(), before);
    EXPECT_TRUE (boxRecorder.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P (Answers,
                          WorkflowStopDuringMatch,
                          ::testing::Values ("Cancel", "CloseEditor"),
                          [] (const ::testing::TestParamInfo<const char*>& param) { return std::string (param.param); });

//==============================================================================
// The one session at its true length: 60 seconds of real clock and real audio.
TEST_F (WorkflowFixture, TrueSixtySecondSessionReachesTheConfirmation)
{
    main->millisecondClock = [] { return juce::Time::getMillisecondCounterHiRes(); };
    const auto start = juce::Time::getMillisecondCounterHiRes();
    click (cadelle());
    auto* listening = waitForDialog ("Cadelle Listening", eventTimeoutMs);
    ASSERT_NE (listening, nullptr);

    // Still listening just before the minute is up; the bar never overshoots.
    ASSERT_TRUE (pumpUntil ([&] { return juce::Time::getMillisecondCounterHiRes() - start > 58000.0; }, 70000));
    EXPECT_EQ (main->getAssistantState(), State::assistantListening);
    EXPECT_GT (listening->progress, 0.9);
    EXPECT_LT (listening->progress, 1.0);

    ASSERT_TRUE (pumpUntil ([&] { return main->getAssistantState() != State::assistantListening; }, eventTimeoutMs));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 60000.0);
    EXPECT_EQ (main->getAssistantState(), State::analysing);

    auto* confirmation = waitForDialog ("Cadelle", 300000);
    ASSERT_NE (confirmation, nullptr);
    EXPECT_EQ (confirmation->getMessageText(), assistantQuestion);
    dialogButton (*confirmation, "Apply")->triggerClick();
    ASSERT_TRUE (pumpUntil ([] { return numModal() == 0; }, eventTimeoutMs));
    expectIdle();
}

// What the reference chooser lists: WAV and FLAC files whatever the case of their extensions, in
// JUCE's own file browser and in the desktop's dialog (zenity, kdialog) that JUCE starts instead.
TEST (ReferenceChooser, ListsWavAndFlacFilesInAnyCase)
{
    struct Listing
    {
        const char* fileName;
        bool listed;
    };

    const Listing listings[] = { { "a.wav", true }, { "b.FLAC", true }, { "MIX.WAV", true }, { "Take.Flac", true }, { "c.wAv", true }, { "x.mp3", false }, { "x.WAVE", false }, { "x.flac.mp3", false }, { "x.fla", false }, { "wav", false } };

    // JUCE's own browser filters through this, built as its chooser builds it for picking files.
    const juce::WildcardFileFilter browserFilter (MainComponent::referenceFilePatterns (false), {}, {});

    // The desktop's dialog gets the patterns split as JUCE splits them for zenity and kdialog, and
    // matches each one as a shell glob, case and all.
    juce::StringArray globs;
    globs.addTokens (MainComponent::referenceFilePatterns (true), ";,|", "\"");
    ASSERT_FALSE (globs.isEmpty());

    for (const auto& listing : listings)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (listing.fileName);
        EXPECT_EQ (browserFilter.isFileSuitable (file), listing.listed) << listing.fileName;

        const auto globbed = std::any_of (globs.begin(), globs.end(), [&listing] (const juce::String& glob) {
            return ::fnmatch (glob.toRawUTF8(), listing.fileName, 0) == 0;
        });
        EXPECT_EQ (globbed, listing.listed) << listing.fileName;
    }
}
