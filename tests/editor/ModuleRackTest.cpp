#include "editor/ModuleRack.h"
#include "TestSignals.h"
#include "editor/EditorTestKit.h"
#include "editor/EditorTestSupport.h"
#include "editor/MainComponent.h"
#include "engine/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ostream>
#include <thread>
#include <vector>

namespace
{
juce::StringArray tabNames (const ModuleRack& rack)
{
    juce::StringArray names;

    for (int i = 0; i < rack.getNumFrames(); ++i)
        names.add (rack.getTab (i)->getButtonText());

    return names;
}

juce::StringArray savedOrder (VantorAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    juce::StringArray names;

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
        if (const auto* order = xml->getChildByName ("MODULE_ORDER"))
            for (const auto* module : order->getChildIterator())
                names.add (module->getStringAttribute ("name"));

    return names;
}

juce::Button* headerButton (vantor::ModuleWrapper& frame, const juce::String& name)
{
    for (auto* child : frame.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getName() == name)
            return button;

    return nullptr;
}

int frameIndexOf (const ModuleRack& rack, const juce::String& tabName)
{
    for (int i = 0; i < rack.getNumFrames(); ++i)
        if (rack.getTab (i)->getButtonText() == tabName)
            return i;

    return -1;
}

// The rack at the size the editor's detailed page gives it.
struct RackFixture : ::testing::Test
{
    RackFixture()
    {
        rack.setSize (858, 480);
        rack.updateModuleList();
    }

    VantorAudioProcessor processor;
    ModuleRack rack { processor };
};

// Audio on a thread of its own, as a host runs it: every block must be finite and carry the
// signal, whatever the message thread does to the chain meanwhile.
class AudioThread
{
public:
    explicit AudioThread (VantorAudioProcessor& p)
        : processor (p)
    {
        testsupport::prepareProcessor (processor, 2, 48000.0, blockSize);
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> blocks { 0 };
    std::atomic<int> nonFiniteSamples { 0 };
    std::atomic<int> silentBlocks { 0 };

private:
    static constexpr int blockSize = 256;
    static constexpr int warmUpBlocks = 16; // past the maximizer's look-ahead

    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;
        const auto increment = juce::MathConstants<double>::twoPi * 1000.0 / 48000.0;

        while (running)
        {
            for (int i = 0; i < blockSize; ++i, phase += increment)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, (float) (0.25 * std::sin (phase)));

            processor.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        ++nonFiniteSamples;

            // A -12 dBFS sine comes out far above -40 dBFS; a block below it is a gap.
            if (blocks++ >= warmUpBlocks && buffer.getRMSLevel (0, 0, blockSize) < 0.01f)
                ++silentBlocks;
        }
    }

    VantorAudioProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};
} // namespace

TEST_F (RackFixture, ShowsATabAndAFramePerModuleWithAnEditorInChainOrder)
{
    EXPECT_EQ (tabNames (rack), juce::StringArray ({ "Equalizer", "Dynamic EQ", "Multiband Comp", "Stereo Imager", "Maximizer" }));
    ASSERT_EQ (rack.getNumFrames(), 5);

    const juce::StringArray titles { "PARAMETRIC EQUALIZER", "Dynamic EQ", "Multiband Comp", "Stereo Imager", "Maximizer" };
    const int heights[] = { 370, 330, 380, 330, 330 };

    for (int k = 0; k < 5; ++k)
    {
        auto* frame = rack.getFrame (k);
        EXPECT_EQ (frame->getTitle(), titles[k]);
        EXPECT_EQ (frame->getHeight(), heights[k]) << k;
        EXPECT_NE (frame->getEditor(), nullptr) << k;
        EXPECT_EQ (rack.getTab (k)->getBounds(), juce::Rectangle<int> (170 * k, 0, 165, 32)) << k; // 850 / 5 each, 5 apart
        EXPECT_EQ (frame->isVisible(), k == 0);
        EXPECT_EQ (rack.getTab (k)->getToggleState(), k == 0);
    }

    // The selected frame and the editor in it take the content width, 858 less the scroll bar.
    EXPECT_EQ (rack.getFrame (0)->getBounds(), juce::Rectangle<int> (0, 44, 850, 370));
    EXPECT_EQ (rack.getFrame (0)->getEditor()->getBounds(), juce::Rectangle<int> (0, 30, 850, 340));
    rack.getTab (1)->triggerClick();
    editortest::pumpPostedMessages();
    EXPECT_EQ (rack.getFrame (1)->getEditor()->getBounds(), juce::Rectangle<int> (0, 30, 850, 300));
}

TEST_F (RackFixture, TabSelectsItsFrameAndCollapseHidesTheEditor)
{
    rack.getTab (2)->triggerClick();
    editortest::pumpPostedMessages();

    ASSERT_EQ (rack.getSelectedIndex(), 2);
    auto* frame = rack.getFrame (2);

    for (int k = 0; k < 5; ++k)
    {
        EXPECT_EQ (rack.getFrame (k)->isVisible(), k == 2);
        EXPECT_EQ (rack.getTab (k)->getToggleState(), k == 2);
    }

    EXPECT_EQ (frame->getBounds(), juce::Rectangle<int> (0, 44, 850, 380));

    auto* collapse = headerButton (*frame, "^");
    ASSERT_NE (collapse, nullptr);
    collapse->triggerClick();
    editortest::pumpPostedMessages();

    EXPECT_TRUE (frame->isCollapsed());
    EXPECT_EQ (frame->getHeight(), 30);
    EXPECT_FALSE (frame->getEditor()->isVisible());
    EXPECT_EQ (collapse->getButtonText(), "v");
    EXPECT_EQ (rack.getViewedComponent()->getHeight(), 480);

    collapse->triggerClick();
    editortest::pumpPostedMessages();

    EXPECT_EQ (frame->getHeight(), 380);
    EXPECT_TRUE (frame->getEditor()->isVisible());
}

namespace
{
// A chain order, by module names; the gain module in it has no tab of its own.
struct ChainOrder
{
    const char* name;
    std::vector<const char*> modules;
};

void PrintTo (const ChainOrder& order, std::ostream* os)
{
    *os << order.name;
}

struct RackTabsInOrder : ::testing::TestWithParam<ChainOrder>
{
    RackTabsInOrder()
    {
        rack.setSize (858, 480);
    }

    // The tab that reads text, found among the rack's components as a user sees them, or null.
    juce::Button* tabReading (const juce::String& text)
    {
        for (auto* child : rack.getViewedComponent()->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
                return button;

        return nullptr;
    }

    // The frames the rack shows now.
    std::vector<vantor::ModuleWrapper*> shownFrames()
    {
        std::vector<vantor::ModuleWrapper*> shown;

        for (auto* child : rack.getViewedComponent()->getChildren())
            if (auto* frame = dynamic_cast<vantor::ModuleWrapper*> (child); frame != nullptr && frame->isVisible())
                shown.push_back (frame);

        return shown;
    }

    VantorAudioProcessor processor;
    ModuleRack rack { processor };
};
} // namespace

TEST_P (RackTabsInOrder, EveryTabShowsItsOwnModule)
{
    juce::StringArray order;

    for (const auto* module : GetParam().modules)
        order.add (module);

    processor.setModuleOrder (order);
    rack.updateModuleList();
    editortest::pumpPostedMessages();
    ASSERT_EQ (testsupport::moduleOrder (processor), order);

    int tabsClicked = 0;

    for (const auto& module : order)
    {
        if (module == "Gain")
            continue;

        const auto text = module == "Graphic EQ" ? juce::String ("Equalizer") : module;
        auto* tab = tabReading (text);
        ASSERT_NE (tab, nullptr) << text;

        tab->triggerClick();
        editortest::pumpPostedMessages();
        ++tabsClicked;

        // One frame is shown, and the editor in it is the clicked tab's module's own.
        const auto shown = shownFrames();
        ASSERT_EQ (shown.size(), 1u) << text;
        ASSERT_NE (shown.front()->getEditor(), nullptr) << text;
        EXPECT_EQ (shown.front()->getEditor()->getAudioProcessor(), testsupport::findModule (processor, module)) << text;
        EXPECT_EQ (shown.front()->getTitle(), module == "Graphic EQ" ? juce::String ("PARAMETRIC EQUALIZER") : module) << text;
        EXPECT_TRUE (tab->getToggleState()) << text;
    }

    EXPECT_EQ (tabsClicked, 5);
}

INSTANTIATE_TEST_SUITE_P (ModuleRack,
                          RackTabsInOrder,
                          ::testing::Values (ChainOrder { "GainFirst", { "Gain", "Graphic EQ", "Dynamic EQ", "Multiband Comp", "Stereo Imager", "Maximizer" } },
                                             ChainOrder { "GainBetweenCompressorAndImager", { "Graphic EQ", "Dynamic EQ", "Multiband Comp", "Gain", "Stereo Imager", "Maximizer" } },
                                             ChainOrder { "ReversedWithGainInTheMiddle", { "Maximizer", "Stereo Imager", "Gain", "Multiband Comp", "Dynamic EQ", "Graphic EQ" } }),
                          [] (const auto& testParam) { return std::string (testParam.param.name); });

TEST_F (RackFixture, BypassButtonSetsTheModuleBypassAndFollowsTheHost)
{
    auto* module = testsupport::findModule (processor, "Dynamic EQ");
    auto* bypass = module->getBypassParameter();
    auto* button = headerButton (*rack.getFrame (1), "B");
    ASSERT_NE (button, nullptr);

    button->triggerClick();
    editortest::pumpPostedMessages();
    EXPECT_EQ (bypass->getValue(), 1.0f);

    button->triggerClick();
    editortest::pumpPostedMessages();
    EXPECT_EQ (bypass->getValue(), 0.0f);

    // Host automation arrives on a thread of the host's; the button follows on the message thread.
    ForwardParameter* host = nullptr;

    for (auto* p : processor.hostParameters)
        if (p->getParameterID() == "Dynamic EQ_Bypass")
            host = p;

    ASSERT_NE (host, nullptr);
    std::thread ([host] { host->setValue (1.0f); }).join();
    EXPECT_TRUE (editortest::pumpUntil ([button] { return button->getToggleState(); }, 5000));
}

TEST_F (RackFixture, MaximizerFrameOffersTheModeInItsHeader)
{
    rack.getTab (4)->triggerClick();
    editortest::pumpPostedMessages();
    auto* frame = rack.getFrame (4);
    juce::ComboBox* mode = nullptr;

    for (auto* child : frame->getChildren())
        if (auto* box = dynamic_cast<juce::ComboBox*> (child))
            mode = box;

    ASSERT_NE (mode, nullptr);
    EXPECT_EQ (mode->getNumItems(), 3);
    EXPECT_EQ (mode->getItemText (1), "Loud");
    EXPECT_EQ (mode->getBounds(), juce::Rectangle<int> (444 + 70, 4, 140, 22)); // 850 wide: 70 further right than at 780

    mode->setSelectedId (3, juce::sendNotificationSync);
    auto* parameter = testsupport::findParameter (*testsupport::findModule (processor, "Maximizer"), "Mode");
    EXPECT_EQ (parameter->convertFrom0to1 (parameter->getValue()), 2.0f); // "Safe"
}

TEST_F (RackFixture, MovingAModuleSwapsItInTheChainWhileAudioRuns)
{
    AudioThread audio (processor);
    ASSERT_TRUE (editortest::pumpUntil ([&] { return audio.blocks > 32; }, 5000));

    // "Stereo Imager" down: it swaps with "Gain", which has no tab, so the tabs stay.
    auto* imagerDown = headerButton (*rack.getFrame (frameIndexOf (rack, "Stereo Imager")), "D");
    imagerDown->triggerClick();
    const juce::StringArray afterFirst { "Graphic EQ", "Dynamic EQ", "Multiband Comp", "Gain", "Stereo Imager", "Maximizer" };
    ASSERT_TRUE (editortest::pumpUntil ([&] { return testsupport::moduleOrder (processor) == afterFirst; }, 5000));
    EXPECT_EQ (tabNames (rack), juce::StringArray ({ "Equalizer", "Dynamic EQ", "Multiband Comp", "Stereo Imager", "Maximizer" }));

    // "Dynamic EQ" up, twice: it goes first, and the second click at the top changes nothing.
    for (int click = 0; click < 2; ++click)
    {
        headerButton (*rack.getFrame (frameIndexOf (rack, "Dynamic EQ")), "U")->triggerClick();
        editortest::pumpPostedMessages();
    }

    const juce::StringArray afterSecond { "Dynamic EQ", "Graphic EQ", "Multiband Comp", "Gain", "Stereo Imager", "Maximizer" };
    EXPECT_EQ (testsupport::moduleOrder (processor), afterSecond);
    EXPECT_EQ (tabNames (rack), juce::StringArray ({ "Dynamic EQ", "Equalizer", "Multiband Comp", "Stereo Imager", "Maximizer" }));
    EXPECT_EQ (savedOrder (processor), afterSecond);

    // The graph is wired in the new order, one line from the input to the output.
    const auto& nodes = processor.moduleNodes;
    EXPECT_TRUE (processor.graph->isConnected (processor.inputNode->nodeID, nodes.front()->nodeID));

    for (size_t i = 1; i < nodes.size(); ++i)
        EXPECT_TRUE (processor.graph->isConnected (nodes[i - 1]->nodeID, nodes[i]->nodeID)) << i;

    EXPECT_TRUE (processor.graph->isConnected (nodes.back()->nodeID, processor.outputNode->nodeID));
    EXPECT_EQ ((int) processor.graph->getConnections().size(), 14);

    const auto blocksBefore = audio.blocks.load();
    ASSERT_TRUE (editortest::pumpUntil ([&] { return audio.blocks > blocksBefore + 8; }, 5000));
    audio.stop();

    EXPECT_EQ (audio.nonFiniteSamples, 0);
    EXPECT_EQ (audio.silentBlocks, 0);
}

TEST_F (RackFixture, TheClickThatMovesLeavesItsButtonAliveUntilItReturns)
{
    juce::Component::SafePointer<vantor::ModuleWrapper> frame (rack.getFrame (1));
    juce::Component::SafePointer<juce::Button> down (headerButton (*frame, "D"));
    ASSERT_NE (down, nullptr);

    // The button's own handler, as its click runs it: the move waits until the click is over.
    down->onClick();
    EXPECT_NE (down, nullptr);
    EXPECT_NE (frame, nullptr);
    EXPECT_EQ (testsupport::moduleOrder (processor)[1], "Dynamic EQ");

    editortest::pumpPostedMessages();

    // Then one rebuild made new frames, the swap is done, and the old frame is gone.
    EXPECT_EQ (frame, nullptr);
    EXPECT_EQ (testsupport::moduleOrder (processor)[1], "Multiband Comp");
    EXPECT_EQ (rack.getSelectedIndex(), 0);

    // A whole click through the button's message, as a user's click is delivered.
    juce::Component::SafePointer<juce::Button> up (headerButton (*rack.getFrame (2), "U"));
    up->triggerClick();
    ASSERT_TRUE (editortest::pumpUntil ([&] { return testsupport::moduleOrder (processor)[1] == "Dynamic EQ"; }, 5000));
    EXPECT_EQ (up, nullptr);
}

TEST (ModuleRack, AMovePendingWhenTheRackGoesDoesNothing)
{
    VantorAudioProcessor processor;
    const auto before = testsupport::moduleOrder (processor);

    {
        ModuleRack rack (processor);
        rack.setSize (858, 480);
        rack.updateModuleList();
        rack.moveModuleDown (0);
    }

    editortest::pumpPostedMessages();
    EXPECT_EQ (testsupport::moduleOrder (processor), before);
}

TEST (ModuleRack, DetailedPageFollowsAnOrderRestoredByTheHost)
{
    VantorAudioProcessor processor;
    juce::Component::SafePointer<ModuleRack> rack;

    {
        MainComponent main (processor);

        for (auto* child : main.getChildren())
            if (auto* r = dynamic_cast<ModuleRack*> (child))
                rack = r;

        ASSERT_NE (rack, nullptr);
        EXPECT_FALSE (rack->isVisible());
        EXPECT_EQ (rack->getBounds(), main.getPageBounds());

        // A host restores an order on a thread of its own; the rack rebuilds on the message thread.
        juce::MemoryBlock state;
        processor.setModuleOrder ({ "Maximizer" });
        processor.getStateInformation (state);
        processor.setModuleOrder ({ "Graphic EQ", "Dynamic EQ", "Multiband Comp", "Stereo Imager", "Gain", "Maximizer" });
        editortest::pumpPostedMessages();
        ASSERT_EQ (tabNames (*rack)[0], "Equalizer");

        std::thread ([&] { processor.setStateInformation (state.getData(), (int) state.getSize()); }).join();
        EXPECT_TRUE (editortest::pumpUntil ([&] { return tabNames (*rack)[0] == "Maximizer"; }, 5000));
        EXPECT_EQ (tabNames (*rack).size(), 5);
    }

    // With the page gone, a later change reaches nothing (the sanitizer watches its delivery).
    EXPECT_EQ (rack, nullptr);
    processor.setModuleOrder ({ "Gain" });
    editortest::pumpPostedMessages();
    EXPECT_EQ (testsupport::moduleOrder (processor)[0], "Gain");
}

TEST (ModuleWrapper, HeaderButtonsTakeSlicesFromTheRight)
{
    // No editor and no bypass parameter: the default height, and an inert bypass button.
    vantor::ModuleWrapper frame ("Gain", nullptr, nullptr, nullptr);
    EXPECT_EQ (frame.getBounds(), juce::Rectangle<int> (0, 0, 780, 230));
    EXPECT_EQ (frame.getTitle(), "Gain");

    EXPECT_EQ (headerButton (frame, "^")->getBounds(), juce::Rectangle<int> (745, 5, 30, 20));
    EXPECT_EQ (headerButton (frame, "D")->getBounds(), juce::Rectangle<int> (705, 5, 30, 20));
    EXPECT_EQ (headerButton (frame, "U")->getBounds(), juce::Rectangle<int> (665, 5, 30, 20));
    EXPECT_EQ (headerButton (frame, "B")->getBounds(), juce::Rectangle<int> (593, 5, 62, 20));
    EXPECT_EQ (headerButton (frame, "U")->getButtonText(), juce::String::charToString (0x2191));

    headerButton (frame, "B")->triggerClick(); // must not reach for the missing parameter
    editortest::pumpPostedMessages();

    // Narrower than the four slices: the last ones get what is left, down to nothing.
    frame.setSize (100, 230);
    EXPECT_EQ (headerButton (frame, "U")->getBounds().getWidth(), 10);
    EXPECT_TRUE (headerButton (frame, "B")->getBounds().isEmpty());
}
