/*
 * Checks the parameters that the processor shows to the host, each of which forwards to one
 * parameter inside a module. A host write goes through setValue to the target and raises no event,
 * while a change or gesture on the target travels back to the processor's listeners. A recorder
 * turns those callbacks into strings, so their order and number can be compared in one step. The
 * last test needs no processor and pairs a forwarder with a bare target to see what remains after
 * detach.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
// Records what the host would hear from the processor's parameters.
struct HostRecorder : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        // Three decimals hide float noise, so 0.8f is recorded as 0.800 and can be compared as
        // text.
        events.add ("value " + juce::String (index) + " " + juce::String (value, 3));
    }

    // The base class requires this override. Latency and similar changes are left out so that they
    // cannot disturb the expected event list.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.add ("begin " + juce::String (index));
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.add ("end " + juce::String (index));
    }

    // Values and gestures share one list, which is what makes their relative order visible.
    juce::StringArray events;
};

// IDs have the form module name, underscore, parameter ID, as in Gain_gain. Returns null when
// nothing matches, so callers assert before using the result.
ForwardParameter* findHostParameter (VantorAudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.hostParameters)
        if (p->getParameterID() == id)
            return p;

    return nullptr;
}

juce::RangedAudioParameter* findModuleParameter (juce::AudioProcessor& module, const juce::String& id)
{
    // The list holds base-class pointers that have no ID, hence the cast. A parameter that is not
    // ranged is skipped.
    for (auto* p : module.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            return ranged;

    return nullptr;
}
} // namespace

TEST (ForwardParameter, HostParametersMirrorEveryModuleParameter)
{
    VantorAudioProcessor processor;

    // The processor's own list holds the forwarded parameters and nothing else.
    ASSERT_EQ ((size_t) processor.getParameters().size(), processor.hostParameters.size());

    auto expectedCount = 0;
    for (auto& node : processor.moduleNodes)
        expectedCount += node->getProcessor()->getParameters().size();

    // Equal counts rule out extra or missing entries, and the loop below ties each entry to its
    // own module parameter.
    EXPECT_EQ ((int) processor.hostParameters.size(), expectedCount);

    for (auto* host : processor.hostParameters)
    {
        auto* target = host->getTarget();
        ASSERT_NE (target, nullptr);

        const auto id = host->getParameterID();
        // The split is at the first underscore, so Gain_gain gives Gain and gain. Later
        // underscores stay with the parameter ID, which means a module name must not contain one.
        const auto moduleName = id.upToFirstOccurrenceOf ("_", false, false);
        auto* module = testsupport::findModule (processor, moduleName);
        ASSERT_NE (module, nullptr) << id;
        // Compares addresses: the target must be the very object the module owns, not merely one
        // with the same ID.
        EXPECT_EQ (findModuleParameter (*module, id.fromFirstOccurrenceOf ("_", false, false)), target) << id;
        EXPECT_EQ (host->getName (100), moduleName + " / " + target->getName (64));
        EXPECT_EQ (host->getLabel(), target->getLabel());
        EXPECT_EQ (host->getDefaultValue(), target->getDefaultValue());
        EXPECT_EQ (host->getNumSteps(), target->getNumSteps());
        EXPECT_EQ (host->isBoolean(), target->isBoolean());
        // Any value would do here. The text must come from the target's own formatting of the
        // value passed in, not from its current value.
        EXPECT_EQ (host->getText (0.75f, 32), target->getText (0.75f, 32));
    }

    auto* gain = findHostParameter (processor, "Gain_gain");
    ASSERT_NE (gain, nullptr);
    EXPECT_EQ (gain->getName (100), "Gain / Gain");
    EXPECT_NE (findHostParameter (processor, "Gain_bypass"), nullptr);
}

// A host resets a parameter by writing its default back, so the default must
// stay the module's whatever the parameter's current value is.
TEST (ForwardParameter, HostDefaultsStayTheModuleDefaultsAfterEveryValueMoved)
{
    VantorAudioProcessor processor;
    const VantorAudioProcessor untouched; // every module parameter still at its default
    ASSERT_EQ (processor.hostParameters.size(), untouched.hostParameters.size());

    // As an editor would: every module parameter to the end of its range farther from its default.
    for (auto* host : processor.hostParameters)
    {
        auto* target = host->getTarget();
        ASSERT_NE (target, nullptr);
        const auto defaultValue = target->getDefaultValue();
        // Goes to the farther end: a default of 0.25 moves to 1.0, and one of 0.5 or more moves to
        // 0.0. Every parameter therefore really leaves its default.
        target->setValueNotifyingHost (defaultValue < 0.5f ? 1.0f : 0.0f);
        ASSERT_NE (target->getValue(), defaultValue) << host->getParameterID();
    }

    for (size_t i = 0; i < processor.hostParameters.size(); ++i)
    {
        auto* host = processor.hostParameters[i];
        const auto* pristine = untouched.hostParameters[i]->getTarget();
        // The two processors are paired by index, which only works if both list their parameters
        // in the same order.
        ASSERT_EQ (host->getParameterID(), untouched.hostParameters[i]->getParameterID());

        EXPECT_EQ (host->getDefaultValue(), host->getTarget()->getDefaultValue()) << host->getParameterID();
        // The untouched processor gives an independent reference. Comparing with the moved target
        // alone would also pass if both defaults had drifted with the value.
        EXPECT_FLOAT_EQ (host->getDefaultValue(), pristine->getValue()) << host->getParameterID();

        // The host's "reset to default" brings the module parameter back.
        host->setValue (host->getDefaultValue());
        // A small tolerance, because the value may be converted to the parameter's own range and
        // back.
        EXPECT_NEAR (host->getTarget()->getValue(), pristine->getValue(), 1.0e-6f) << host->getParameterID();
    }
}

TEST (ForwardParameter, HostChangeReachesTheModuleWithoutAnEcho)
{
    VantorAudioProcessor processor;
    HostRecorder host;
    processor.addListener (&host);

    auto* forwarded = findHostParameter (processor, "Gain_gain");
    ASSERT_NE (forwarded, nullptr);

    forwarded->setValue (0.25f);

    EXPECT_FLOAT_EQ (forwarded->getTarget()->getValue(), 0.25f);
    EXPECT_FLOAT_EQ (forwarded->getValue(), 0.25f);
    // An event here would tell the host about its own write, which it could record as a new
    // change.
    EXPECT_TRUE (host.events.isEmpty()) << host.events.joinIntoString (", ");

    // The module's audio follows: a factor of 0.5 once the ramp has run.
    auto* module = testsupport::findModule (processor, "Gain");
    testsupport::prepareProcessor (processor, 2, 48000.0, 512);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 512);

    // Four blocks give the gain ramp 2048 samples, about 43 ms, to settle. Each is refilled with
    // 1.0 because processing is in place, so the final sample reads directly as the gain factor.
    for (int block = 0; block < 4; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 1.0f, 512);

        // Calls the module itself rather than the processor, so the rest of the chain cannot alter
        // the level.
        module->processBlock (buffer, midi);
    }

    EXPECT_NEAR (buffer.getSample (0, 511), 0.5f, 1.0e-6f);
    // The recorder is declared after the processor and destroyed before it, so it must be
    // unregistered while both still exist.
    processor.removeListener (&host);
}

TEST (ForwardParameter, ModuleChangesAndGesturesReachTheHost)
{
    VantorAudioProcessor processor;
    HostRecorder host;
    processor.addListener (&host);

    auto* forwarded = findHostParameter (processor, "Gain_gain");
    ASSERT_NE (forwarded, nullptr);
    // Listeners receive an index instead of an ID, so the expected strings are built from it.
    const auto index = forwarded->getParameterIndex();
    auto* target = forwarded->getTarget();

    // What an editor knob does on a drag.
    target->beginChangeGesture();
    target->setValueNotifyingHost (0.8f);
    target->endChangeGesture();

    const juce::StringArray expected { "begin " + juce::String (index),
                                       "value " + juce::String (index) + " 0.800",
                                       "end " + juce::String (index) };
    // Comparing the whole list also catches a repeated value or one sent outside the gesture.
    EXPECT_EQ (host.events, expected);
    EXPECT_FLOAT_EQ (forwarded->getValue(), 0.8f);
    processor.removeListener (&host);
}

TEST (ForwardParameter, DetachedParameterReadsZeroAndIgnoresTheHost)
{
    // In a range of 0 to 2 the default of 1.0 is 0.5 when normalised, which is what the forwarder
    // reads before it is detached.
    juce::AudioParameterFloat target (juce::ParameterID { "gain", 1 }, "Gain", juce::NormalisableRange<float> (0.0f, 2.0f), 1.0f);
    // Declared after the target, so it is destroyed first and its pointer never outlives the
    // object.
    ForwardParameter forwarded ("Gain_gain", "Gain / Gain", &target);
    EXPECT_FLOAT_EQ (forwarded.getValue(), 0.5f);

    forwarded.detach();
    forwarded.setValue (0.9f);

    EXPECT_EQ (forwarded.getValue(), 0.0f);
    EXPECT_EQ (forwarded.getDefaultValue(), 0.0f);
    EXPECT_EQ (forwarded.getText (0.5f, 16), juce::String());
    // Had the write of 0.9 come through, the target would now hold 1.8.
    EXPECT_FLOAT_EQ (target.get(), 1.0f);

    // The target no longer reports to it.
    target.setValueNotifyingHost (0.1f);
    EXPECT_EQ (forwarded.getValue(), 0.0f);
}
