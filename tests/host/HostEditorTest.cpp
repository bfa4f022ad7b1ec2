/*
 * Opens and closes the plug-in's editor three times while a second thread keeps calling
 * processBlock on the same instance. The test thread changes parameters and pumps the message
 * loop, and the audio thread reports progress through an atomic block counter. Each round closes
 * its editor only after that counter has moved on by 20.
 */
#include "HostFixture.h"

#include <atomic>
#include <random>
#include <thread>

namespace
{
// Runs blocks through the hosted instance on its own thread, as a host's audio thread does.
struct HostAudioThread
{
    explicit HostAudioThread (juce::AudioPluginInstance& p)
        : instance (p),
          thread ([this] { run(); })
    {
    }

    ~HostAudioThread()
    {
        running = false;
        thread.join();
    }

    void run()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        auto phase = 0.0;

        while (running)
        {
            // The phase carries over from block to block, so the sine has no jumps; 0.0575 radians
            // per sample is about 439 Hz at 48 kHz. Refilling is needed because processBlock
            // overwrites the buffer in place.
            for (int i = 0; i < buffer.getNumSamples(); ++i, phase += 0.0575)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, (float) (0.5 * std::sin (phase)));

            instance.processBlock (buffer, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    }

    juce::AudioPluginInstance& instance;
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    // Declared last so that it starts after the members run() reads are initialised.
    std::thread thread;
};

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace

// A host opens the plug-in's window, plays, automates and closes it, several times.
TEST_F (HostTest, EditorOpensAndClosesWhileAudioRunsAndParametersChange)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";

    auto instance = createInstance (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());
    instance->prepareToPlay (48000.0, 256);

    auto& params = instance->getParameters();
    ASSERT_GT (params.size(), 10);
    std::mt19937 rng (21u);
    std::uniform_real_distribution<float> dist (0.0f, 1.0f);

    {
        // This scope joins the audio thread before releaseResources() below, also when an ASSERT
        // returns early.
        HostAudioThread audio (*instance);

        for (int round = 0; round < 3; ++round)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            EXPECT_GE (editor->getWidth(), 1);
            EXPECT_LE (editor->getWidth(), 960);
            EXPECT_LE (editor->getHeight(), 740);

            juce::Component window;
            window.setSize (editor->getWidth(), editor->getHeight());
            window.addAndMakeVisible (*editor);
            window.addToDesktop (0);
            window.setVisible (true);
            const auto blocksAtOpening = audio.blocks.load();

            for (int step = 0; step < 8; ++step)
            {
                // Host-side automation while the window is open.
                for (int k = 0; k < 10; ++k)
                {
                    // With 95 parameters, a draw of 0.5 gives index 47. The name check then passes
                    // over parameters without " / ".
                    auto* parameter = params[(int) (dist (rng) * (float) (params.size() - 1))];

                    if (parameter->getName (100).contains (" / "))
                        parameter->setValueNotifyingHost (dist (rng));
                }

                pump (40);
            }

            // The window stays open until the audio has run beside it, however slow the machine.
            const auto end = juce::Time::getMillisecondCounterHiRes() + 60000.0;

            // Pumping continues during the wait so the editor stays live; after 60 seconds the
            // assertion below fails instead of hanging.
            while (audio.blocks < blocksAtOpening + 20 && juce::Time::getMillisecondCounterHiRes() < end)
                pump (10);

            ASSERT_GE (audio.blocks.load(), blocksAtOpening + 20) << "the audio thread stalled";
            // Detached first, so the window holds no child when the editor is deleted.
            window.removeChildComponent (editor.get());
            editor.reset();
            pump (30);
        }
    }

    instance->releaseResources();
}
