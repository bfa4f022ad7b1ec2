/*
 * Checks the order, wiring and latency reports of the module graph inside the processor. Tests
 * reorder the chain with setModuleOrder, then compare the module names and the links between graph
 * nodes. The order changes at once, but its callback waits in the message queue, so tests pump the
 * queue before they expect it. Latency goes to the host through a processor listener instead. The
 * last test rewires the graph again and again while another thread plays audio through it.
 */
#include "ProcessorHarness.h"
#include "TestSignals.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// These are the strings the modules return from getName, so spelling, case and spaces all count.
const juce::StringArray defaultOrder { "Graphic EQ", "Dynamic EQ", "Multiband Comp", "Stereo Imager", "Gain", "Maximizer" };

struct LatencyListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // The same callback also announces other kinds of change, which must not be counted as
        // latency reports.
        if (details.latencyChanged)
            ++latencyReports;
    }

    int latencyReports = 0;
};
} // namespace

TEST (ModuleChain, BuildsTheModulesInTheDefaultOrder)
{
    VantorAudioProcessor processor;
    // No prepare call comes first: the chain is already complete after construction.
    EXPECT_EQ (testsupport::moduleOrder (processor), defaultOrder);
}

TEST (ModuleChain, WiresEveryLinkForEachChannel)
{
    for (const auto channels : { 2, 1 })
    {
        // A fresh processor for each layout, so no links from the stereo pass can remain in the
        // mono one.
        VantorAudioProcessor processor;
        testsupport::prepareProcessor (processor, channels, 48000.0, 256);

        // Input -> six modules -> output: seven links per channel.
        ASSERT_EQ (processor.moduleNodes.size(), 6u);
        const auto links = 7;
        const auto connections = processor.graph->getConnections();
        // Gives 14 links in stereo and 7 in mono. An exact count also exposes duplicates and
        // leftovers.
        EXPECT_EQ ((int) connections.size(), links * channels) << channels << " channels";

        // A MIDI link would fail here too, because the graph gives MIDI an index far above the
        // audio channels.
        for (const auto& c : connections)
            EXPECT_LT (c.source.channelIndex, channels);

        // Every module runs with the bus's channel count, so mono is never padded with a silent channel.
        for (auto& node : processor.moduleNodes)
        {
            EXPECT_EQ (node->getProcessor()->getTotalNumInputChannels(), channels) << node->getProcessor()->getName();
            EXPECT_EQ (node->getProcessor()->getTotalNumOutputChannels(), channels) << node->getProcessor()->getName();
        }

        // Audio follows the chain in order: input -> first module ... last module -> output.
        const auto isConnected = [&] (juce::AudioProcessorGraph::NodeID from, juce::AudioProcessorGraph::NodeID to) {
            // This overload is true as soon as any one channel links the two nodes, so it proves
            // order only. The count above covers the channels.
            return processor.graph->isConnected (from, to);
        };

        EXPECT_TRUE (isConnected (processor.inputNode->nodeID, processor.moduleNodes.front()->nodeID));
        EXPECT_TRUE (isConnected (processor.moduleNodes.back()->nodeID, processor.outputNode->nodeID));

        for (size_t i = 1; i < processor.moduleNodes.size(); ++i)
            EXPECT_TRUE (isConnected (processor.moduleNodes[i - 1]->nodeID, processor.moduleNodes[i]->nodeID));
    }
}

namespace
{
struct OrderCase
{
    const char* name;
    // May omit, repeat or misspell modules. The expected list still names all six, since a request
    // can move modules but not add or remove them.
    juce::StringArray request;
    juce::StringArray expected;
};

class ModuleOrderTest : public ::testing::TestWithParam<OrderCase>
{
};
} // namespace

TEST_P (ModuleOrderTest, PlacesNamedModulesFirstAndKeepsTheRest)
{
    const auto& c = GetParam();
    VantorAudioProcessor processor;
    testsupport::prepareProcessor (processor, 2, 48000.0, 256);

    auto callbacks = 0;
    processor.setModuleChainChangedCallback ([&callbacks] { ++callbacks; });
    processor.setModuleOrder (c.request);
    // The second request finds the order already in place and must neither alter it nor lead to a
    // second callback.
    processor.setModuleOrder (c.request);

    // Told later, on the message thread, and once for both changes.
    EXPECT_EQ (callbacks, 0);
    // Runs the messages queued so far. Without it the callback count would stay at zero.
    editortest::pumpPostedMessages();
    EXPECT_EQ (testsupport::moduleOrder (processor), c.expected);
    EXPECT_EQ (callbacks, 1);
    // Seven links for each of two channels: reordering must remove the old links as well as add
    // the new ones.
    EXPECT_EQ ((int) processor.graph->getConnections().size(), 14);
    EXPECT_TRUE (processor.graph->isConnected (processor.moduleNodes.back()->nodeID, processor.outputNode->nodeID));
}

// Modules that are not matched keep their relative order behind the matched ones. In the second
// case the repeated Gain has no further effect and Reverb matches nothing. In the third, gain in
// lower case does not match Gain, so that module stays between Multiband Comp and Maximizer.
INSTANTIATE_TEST_SUITE_P (ModuleChain,
                          ModuleOrderTest,
                          ::testing::Values (OrderCase { "maximizerThenGain",
                                                         { "Maximizer", "Gain" },
                                                         { "Maximizer", "Gain", "Graphic EQ", "Dynamic EQ", "Multiband Comp", "Stereo Imager" } },
                                             OrderCase { "repeatedAndUnknownNames",
                                                         { "Gain", "Gain", "Reverb" },
                                                         { "Gain", "Graphic EQ", "Dynamic EQ", "Multiband Comp", "Stereo Imager", "Maximizer" } },
                                             OrderCase { "caseMatters",
                                                         { "gain", "Stereo Imager" },
                                                         { "Stereo Imager", "Graphic EQ", "Dynamic EQ", "Multiband Comp", "Gain", "Maximizer" } }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (ModuleChain, EmptyOrderChangesNothingAndDoesNotNotify)
{
    VantorAudioProcessor processor;
    const auto before = testsupport::moduleOrder (processor);

    auto callbacks = 0;
    processor.setModuleChainChangedCallback ([&callbacks] { ++callbacks; });
    processor.setModuleOrder ({});
    // Needed for the zero below to mean anything, since a callback that was wrongly posted would
    // otherwise still be waiting.
    editortest::pumpPostedMessages();

    EXPECT_EQ (testsupport::moduleOrder (processor), before);
    EXPECT_EQ (callbacks, 0);
}

TEST (ModuleChain, ReportsAnOrderRestoredOnAHostThreadOnTheMessageThread)
{
    VantorAudioProcessor processor;
    testsupport::prepareProcessor (processor, 2, 48000.0, 256);

    auto callbacks = 0;
    auto onMessageThread = false;
    processor.setModuleChainChangedCallback ([&] {
        ++callbacks;
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
    });

    std::thread host ([&processor] { processor.setModuleOrder ({ "Maximizer" }); });
    // Joining first means the order change has finished and the plain counter can be read without
    // a race. The count is still zero, so the callback did not run on the host thread.
    host.join();
    EXPECT_EQ (callbacks, 0);

    editortest::pumpPostedMessages();
    EXPECT_EQ (callbacks, 1);
    EXPECT_TRUE (onMessageThread);
    EXPECT_EQ (testsupport::moduleOrder (processor)[0], "Maximizer");
}

TEST (ModuleChain, ReportsLatencyOnlyWhenItChanges)
{
    VantorAudioProcessor processor;
    LatencyListener listener;
    processor.addListener (&listener);

    // A module with latency of its own: the chain's total must reach the host once.
    auto* gain = testsupport::findModule (processor, "Gain");
    ASSERT_NE (gain, nullptr);
    // Called on the spot: it prepares the processor and returns the latency of the unmodified
    // chain.
    const auto baseLatency = [&] {
        testsupport::prepareProcessor (processor, 2, 48000.0, 256);
        return processor.getLatencySamples();
    }();
    // The first prepare may have reported a latency itself, so counting starts after it.
    listener.latencyReports = 0;

    gain->setLatencySamples (gain->getLatencySamples() + 64);
    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor.getLatencySamples(), baseLatency + 64);
    EXPECT_EQ (listener.latencyReports, 1);

    // Each of these three calls could work out the latency again. The modules run in series, so
    // their sum is the same in any order and no report is due.
    processor.prepareToPlay (48000.0, 256);
    processor.rebuildConnections();
    processor.setModuleOrder ({ "Gain" });
    EXPECT_EQ (listener.latencyReports, 1);

    // The listener is destroyed before the processor, so it has to be removed first.
    processor.removeListener (&listener);
}

// Its suite name ends in "Threads": the test command also runs it under ThreadSanitizer.
TEST (ModuleChainThreads, AudioNeverSeesAHalfWiredGraphWhileTheOrderChanges)
{
    VantorAudioProcessor processor;
    // The block size matches the 64-sample blocks that playWhileWorking sends.
    testsupport::prepareProcessor (processor, 2, 48000.0, 64);

    const auto order = testsupport::moduleOrder (processor);
    auto reversed = order;
    // With six modules there is no middle one, so every module changes place at each switch.
    std::reverse (reversed.begin(), reversed.end());

    const auto report = testsupport::playWhileWorking (processor, 48000.0, 2.0, 50, [&] (int step) {
        // Step 0 asks for the reversed order, so even the first call is a real change. Later steps
        // alternate, and none repeats the order already set.
        processor.setModuleOrder (step % 2 == 0 ? reversed : order);
        // Rewires once more with the order unchanged, so the audio thread also meets a rebuild
        // that follows directly on another.
        processor.rebuildConnections();
    });

    // The duration and step count must equal those passed to playWhileWorking. Two seconds at 48
    // kHz are 96000 samples, or 1500 blocks processed while the order was changing.
    testsupport::expectRealOverlapWithoutDropouts (report, 48000.0, 2.0, 50);
}
