/*
 * Checks the plugin's editor in three ways: the window size chosen for a given display area, the
 * component tree a host gets when it opens the editor, and repeated opening and closing while
 * audio runs. The size cases call a static function and need no processor; the other tests prepare
 * a processor first and then create the editor through createEditor, as a host would. In the last
 * test one processor is shared between the test's thread, which pumps messages, and a thread that
 * calls processBlock. The spectrum level is checked only where a display exists.
 */
#include "editor/VantorAudioProcessorEditor.h"
#include "editor/MainComponent.h"
#include "editor/MorvaLookAndFeel.h"
#include "editor/SpectrumAnalyzer.h"
#include "engine/VantorAudioProcessor.h"

#include "TestSignals.h"
#include "editor/EditorTestSupport.h"
#include "engine/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace
{
struct SizeCase
{
    const char* name;
    std::optional<juce::Rectangle<int>> userArea;
    int width, height, minWidth, minHeight;
};

class EditorWindowSize : public ::testing::TestWithParam<SizeCase>
{
};

// Plays a sine through the processor on its own thread, as a host's audio thread does.
struct AudioThread
{
    explicit AudioThread (VantorAudioProcessor& p)
        : processor (p),
          thread ([this] { run(); })
    {
    }

    ~AudioThread()
    {
        // Cleared before the join, because run() only ends when it sees the flag; the other order
        // would block for good.
        running = false;
        thread.join();
    }

    void run()
    {
        const auto sine = testsignals::sine (2, 512, 440.0, 48000.0, 0.5);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        while (running)
        {
            // processBlock works in place, so the sine is copied in afresh for each block; the
            // flag keeps the buffer's allocation.
            buffer.makeCopyOf (sine, true);
            processor.processBlock (buffer, midi);
            ++blocks;
            // 512 samples last about 10.7 ms at 48 kHz, so a 2 ms pause lets the blocks come
            // faster than real time and keeps the test short.
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    VantorAudioProcessor& processor;
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    // Declared last: members are initialised in this order, and run() reads the flag and the
    // counter as soon as the thread starts.
    std::thread thread;
};
} // namespace

TEST_P (EditorWindowSize, FitsTheDisplay)
{
    const auto c = GetParam();
    const auto size = VantorAudioProcessorEditor::chooseWindowSize (960, 740, c.userArea);

    EXPECT_EQ (size.width, c.width);
    EXPECT_EQ (size.height, c.height);
    EXPECT_EQ (size.minWidth, c.minWidth);
    EXPECT_EQ (size.minHeight, c.minHeight);
    EXPECT_EQ (size.maxWidth, 960);
    EXPECT_EQ (size.maxHeight, 740);
}

// The expected sizes fit a margin of 80 each way: 1040 by 820 just holds 960 by 740, and 1000 by
// 700 leaves 920 by 620. There the minimum height drops from 720 to 620 with the window, while the
// minimum width stays 900. For 80 by 60 nothing is left, and each size stops at 1.
INSTANTIATE_TEST_SUITE_P (VantorAudioProcessorEditor,
                          EditorWindowSize,
                          ::testing::Values (SizeCase { "large_display", juce::Rectangle<int> (0, 0, 1040, 820), 960, 740, 900, 720 },
                                             SizeCase { "small_display", juce::Rectangle<int> (0, 30, 1000, 700), 920, 620, 900, 620 },
                                             SizeCase { "tiny_display", juce::Rectangle<int> (0, 0, 80, 60), 1, 1, 1, 1 },
                                             SizeCase { "no_display", std::nullopt, 960, 740, 900, 720 }),
                          [] (const auto& testParam) { return std::string (testParam.param.name); });

TEST (VantorAudioProcessorEditor, HostOpensItWithTheLookTheContentAndATooltipWindow)
{
    VantorAudioProcessor processor;
    testsupport::prepareProcessor (processor, 2, 48000.0, 512);
    ASSERT_TRUE (processor.hasEditor());

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (dynamic_cast<VantorAudioProcessorEditor*> (editor.get()), nullptr);
    EXPECT_NE (dynamic_cast<MorvaLookAndFeel*> (&editor->getLookAndFeel()), nullptr);

    auto* main = dynamic_cast<VantorAudioProcessorEditor&> (*editor).getMainComponent();
    ASSERT_NE (main, nullptr);
    EXPECT_EQ (main->getBounds(), editor->getLocalBounds());
    EXPECT_NE (dynamic_cast<MorvaLookAndFeel*> (&main->getLookAndFeel()), nullptr);

    auto tooltips = 0;
    for (auto* child : editor->getChildren())
        tooltips += dynamic_cast<juce::TooltipWindow*> (child) != nullptr ? 1 : 0;
    EXPECT_EQ (tooltips, 1);

    // The host may resize within the limits; the content follows.
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMaximumWidth(), 960);
    EXPECT_EQ (constrainer->getMaximumHeight(), 740);
    // This differs from the full 960 by 740, so the bounds below match only if the content is laid
    // out again on a resize.
    editor->setSize (930, 730);
    EXPECT_EQ (main->getBounds(), juce::Rectangle<int> (0, 0, 930, 730));

    // Opaque from the window down, so repaints of the content never paint the editor beneath.
    EXPECT_TRUE (main->isOpaque());
    // The snapshot covers one pixel, so its (0, 0) is the editor's (5, 150).
    EXPECT_EQ (editor->createComponentSnapshot ({ 5, 150, 1, 1 }).getPixelAt (0, 0), juce::Colour (0xff252525));
}

TEST (VantorAudioProcessorEditor, OpensAndClosesRepeatedlyWhileAudioRuns)
{
    VantorAudioProcessor processor;
    testsupport::prepareProcessor (processor, 2, 48000.0, 512);
    // Taken before the first editor exists, so windows that were already open do not count as left
    // behind.
    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();

    {
        // The inner scope joins the audio thread before the final counts and before the processor
        // goes.
        AudioThread audio (processor);

        for (int round = 0; round < 4; ++round)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
            const auto blocksAtOpening = audio.blocks.load();

            if (editortest::hasDisplay())
            {
                editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
                editor->setVisible (true);
            }

            // Timers, spectrum frames and repaints run against the live audio, for some blocks.
            ASSERT_TRUE (editortest::pumpUntil ([&] { return audio.blocks > blocksAtOpening + 20; }, testsupport::eventTimeoutMs));

            if (editortest::hasDisplay())
            {
                // On screen, the spectrum follows the 440 Hz sine (bin 18.8 at 48 kHz).
                auto* main = dynamic_cast<VantorAudioProcessorEditor&> (*editor).getMainComponent();
                auto* spectrum = dynamic_cast<vantor::SpectrumAnalyzer*> (main->findChildWithID ("spectrumAnalyzer"));
                ASSERT_NE (spectrum, nullptr);
                // Bin 19 is the nearest to 18.8. The level is polled because it rises only as
                // frames are processed.
                EXPECT_TRUE (editortest::pumpUntil ([&] { return spectrum->getBinLevelDb (false, 19) > -40.0f; }, testsupport::eventTimeoutMs))
                    << spectrum->getBinLevelDb (false, 19);
            }

            // The editor closes while blocks still arrive; pumping afterwards handles what it left
            // in the message queue before the next round or the final counts.
            editor.reset();
            editortest::pumpPostedMessages();
        }
    }

    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}
