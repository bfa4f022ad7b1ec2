#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The graph, its timers and the parameter machinery expect a message manager,
// with the test thread as the message thread.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
