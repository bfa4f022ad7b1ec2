/*
 * Drives VantorAudioProcessor::applyMasteringParameters with hand-built MasteringParameters
 * records and reads the result back from the modules in the chain. The ApplySuggestion fixture
 * first pushes the parameters to the top of their ranges, then attaches a HostRecorder, so what
 * the recorder counts comes from the test body. A test takes inRangeSuggestion, spoils or adjusts
 * some fields, applies it, and compares through valueOf in real units or through snapshot for the
 * whole processor. The last test calls applyParametersToModule directly, without a processor.
 */
#include "assistant/SuggestionApplier.h"
#include "assistant/MasteringParameters.h"
#include "engine/ProcessorHarness.h"
#include "engine/VantorAudioProcessor.h"
#include "engine/modules/DynamicEqModule.h"
#include "engine/modules/EqualizerModule.h"
#include "engine/modules/GainModule.h"
#include "engine/modules/MasteringModule.h"
#include "engine/modules/MaximizerModule.h"
#include "engine/modules/MultibandCompressorModule.h"
#include "engine/modules/StereoImagerModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace
{
// Both are used to spoil record fields. They are held apart from huge finite values such as
// 1.0e9f, which are expected to clamp, while these are expected to be skipped.
constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
constexpr auto inf = std::numeric_limits<float>::infinity();

/** What the host hears from the processor's own (forwarded) parameters. */
struct HostRecorder : juce::AudioProcessorListener
{
    // Counts notifications per host parameter index and drops the value. Tests that care about the
    // value read it from the parameter itself.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // Begin and end feed the same counter, so a single complete gesture would read 2 and zero
    // means that neither was heard.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestures; }

    // An index that was not heard has no entry, so tests ask with count() or empty(). Reading with
    // operator[] would insert a zero and make the index look heard.
    std::map<int, int> changes;
    int gestures = 0;
};

// Finds a module by its dynamic type and returns the first match in chain order. The reference
// points into the processor's node and must not outlive it. A missing module throws, which
// GoogleTest reports as a failure of the running test, so callers need no null check.
template <typename Module>
Module& findModule (VantorAudioProcessor& processor)
{
    for (auto& node : processor.moduleNodes)
        if (auto* module = dynamic_cast<Module*> (node->getProcessor()))
            return *module;

    throw std::runtime_error ("module missing from the chain");
}

// Walks the module's parameters and returns the one whose ID equals the given one, case included.
// Parameters that are not ranged are passed over. A misspelt ID throws with the ID in the message
// instead of letting the test go on.
juce::RangedAudioParameter& parameterOf (juce::AudioProcessor& module, const juce::String& id)
{
    for (auto* p : module.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            return *ranged;

    throw std::runtime_error (("no parameter " + id).toStdString());
}

// Reads a parameter in its own units (dB, Hz, ms) by mapping the normalised value back through its
// range. The result has been through that mapping, so compare it with a tolerance.
float valueOf (juce::AudioProcessor& module, const juce::String& id)
{
    auto& p = parameterOf (module, id);
    return p.convertFrom0to1 (p.getValue());
}

// Ignores case, so "Bypass" and "bypass" both count. These are the parameters a suggestion must
// leave as they were.
bool isBypass (const juce::RangedAudioParameter& p)
{
    return p.getParameterID().equalsIgnoreCase ("bypass");
}

/** Sets every parameter of every module away from what a suggestion writes:
    bypasses on, everything else at the top of its range. */
void moveEverythingAway (VantorAudioProcessor& processor)
{
    // The value is normalised, so 1.0 means the end of whichever range the parameter has.
    for (auto& node : processor.moduleNodes)
        for (auto* p : node->getProcessor()->getParameters())
            p->setValueNotifyingHost (1.0f);
}

/** A valid suggestion whose values all lie inside their parameters' ranges. */
vantor::MasteringParameters inRangeSuggestion()
{
    vantor::MasteringParameters p;
    p.valid = true;

    // Rises from -3.0 dB at band 0 to +4.0 dB at band 14, so neighbouring bands differ and a gain
    // written to the wrong band shows up. Band 4 is replaced further down.
    for (size_t i = 0; i < p.eqGainDb.size(); ++i)
        p.eqGainDb[i] = -3.0f + 0.5f * (float) i;

    p.dynamicEqThresholdDb = { { -20.0f, -22.0f, -24.0f, -26.0f } };
    p.dynamicEqRangeDb = { { 1.0f, 2.0f, 3.0f, 4.0f } };
    p.crossoverHz = { { 150.0f, 1500.0f, 5000.0f } };
    // The other three compressor bands keep the record's defaults, so the tests that compare bands
    // also cover default values.
    p.compressorBands[2] = { -20.0f, 2.0f, 10.0f, 200.0f };
    p.stereoWidth = { { 0.5f, 1.0f, 1.1f, 1.2f } };
    p.outputGain = 0.8414f; // gain interval 0.01
    p.eqGainDb[4] = 1.234f; // equalizer gain interval 0.1 dB
    p.maximizerThresholdDb = -4.0f;
    p.maximizerCeilingDb = -0.5f;
    p.maximizerReleaseMs = 80.0f;
    p.maximizerMode = static_cast<std::int32_t> (vantor::MaximizerMode::safe);
    return p;
}

// Flattens the processor into one map of plain values. Comparing two snapshots is exact, so even a
// tiny drift in an unrelated parameter fails the test.
std::map<juce::String, float> snapshot (VantorAudioProcessor& processor)
{
    return testsupport::allParameterValues (processor);
}

//==============================================================================
TEST (MasteringParameters, DefaultRecordIsTheNeutralStartAndNotValid)
{
    // Value checks are exact because these are stored literals with no range mapping between. The
    // flag matters most: a record nobody has filled in must be refused when it is applied to the
    // processor.
    const vantor::MasteringParameters p;

    EXPECT_FALSE (p.valid);

    for (auto g : p.eqGainDb)
        EXPECT_EQ (g, 0.0f);

    for (auto r : p.dynamicEqRangeDb)
        EXPECT_EQ (r, 0.0f);

    // inRangeSuggestion relies on some of these defaults, for instance in compressor bands 0, 1
    // and 3, so changing them also changes what the tests below write.
    EXPECT_EQ (p.crossoverHz, (std::array<float, 3> { { 120.0f, 1400.0f, 6000.0f } }));
    EXPECT_EQ (p.stereoWidth, (std::array<float, 4> { { 0.1f, 0.95f, 1.18f, 1.35f } }));
    EXPECT_EQ (p.compressorBands[0].ratio, 1.5f);
    EXPECT_EQ (p.compressorBands[3].releaseMs, 100.0f);
    EXPECT_EQ (p.outputGain, 1.0f);
    EXPECT_EQ (p.maximizerThresholdDb, -2.0f);
    EXPECT_EQ (p.maximizerCeilingDb, -1.0f);
    EXPECT_EQ (p.maximizerReleaseMs, 120.0f);
    EXPECT_EQ (p.maximizerMode, 0);
}

class ApplySuggestion : public ::testing::Test
{
protected:
    // The order matters: moving the parameters before the listener is attached keeps those writes
    // out of the recorder, so host.changes starts empty. InvalidRecordIsRefusedAndWritesNothing
    // depends on that.
    void SetUp() override
    {
        moveEverythingAway (processor);
        processor.addListener (&host);
    }

    // host is declared after processor and is therefore destroyed first. Unregistering here keeps
    // the processor from holding a pointer to a dead listener.
    void TearDown() override { processor.removeListener (&host); }

    VantorAudioProcessor processor;
    HostRecorder host;
};

TEST_F (ApplySuggestion, WritesEveryFieldAndTheHostHearsEachWriteWithoutGestures)
{
    // Where the top of a range is what the suggestion writes, start elsewhere.
    parameterOf (findModule<vantor::MaximizerModule> (processor), "Mode").setValueNotifyingHost (0.0f);
    parameterOf (findModule<vantor::EqualizerModule> (processor), "Freq14").setValueNotifyingHost (0.5f);
    // The two writes above happened with the recorder attached. Without this, Mode and Freq14
    // would count as heard even if the suggestion skipped them.
    host.changes.clear();

    const auto suggestion = inRangeSuggestion();
    ASSERT_TRUE (processor.applyMasteringParameters (suggestion));

    auto& eq = findModule<vantor::EqualizerModule> (processor);
    const std::array<float, 15> qs { { 0.78f, 0.84f, 0.92f, 1.02f, 1.10f, 1.16f, 1.22f, 1.28f, 1.28f, 1.22f, 1.14f, 1.05f, 0.95f, 0.84f, 0.76f } };
    const std::array<float, 15> centres { { 30, 40, 60, 100, 180, 300, 500, 900, 1500, 2500, 4000, 6000, 10000, 15000, 20000 } };

    for (int band = 0; band < 15; ++band)
    {
        const auto i = (size_t) band;
        // Band 4 asks for 1.234 dB, which a 0.1 dB step rounds to 1.2. The other gains are
        // multiples of 0.5 and land on a step unchanged.
        const auto expectedGain = band == 4 ? 1.2f : suggestion.eqGainDb[i];
        EXPECT_NEAR (valueOf (eq, "Gain" + juce::String (band)), expectedGain, 1.0e-4f) << band;
        // Half of each parameter's step (0.1 Hz, 0.01) either way.
        EXPECT_NEAR (valueOf (eq, "Freq" + juce::String (band)), centres[i], 0.05f) << band;
        EXPECT_NEAR (valueOf (eq, "Q" + juce::String (band)), qs[i], 0.005f) << band;
    }

    const std::array<juce::String, 4> words { { "Low", "LowMid", "HighMid", "High" } };
    auto& dynamicEq = findModule<vantor::DynamicEqModule> (processor);
    auto& compressor = findModule<vantor::MultibandCompressorModule> (processor);
    auto& imager = findModule<vantor::StereoImagerModule> (processor);

    for (size_t b = 0; b < 4; ++b)
    {
        // A tolerance of 0.051 allows a landing half of a 0.1 step away plus float error; 0.51
        // does the same for a step of 1.
        EXPECT_NEAR (valueOf (dynamicEq, words[b] + "Thresh"), suggestion.dynamicEqThresholdDb[b], 0.051f);
        EXPECT_NEAR (valueOf (dynamicEq, words[b] + "Range"), suggestion.dynamicEqRangeDb[b], 0.051f);
        EXPECT_NEAR (valueOf (compressor, words[b] + "Thresh"), suggestion.compressorBands[b].thresholdDb, 0.051f);
        EXPECT_NEAR (valueOf (compressor, words[b] + "Ratio"), suggestion.compressorBands[b].ratio, 0.051f);
        EXPECT_NEAR (valueOf (compressor, words[b] + "Attack"), suggestion.compressorBands[b].attackMs, 0.051f);
        EXPECT_NEAR (valueOf (compressor, words[b] + "Release"), suggestion.compressorBands[b].releaseMs, 0.51f);
        // The fixture left this gain at its top, so reading 0 dB shows that it was written,
        // although the value is not taken from the record's band.
        EXPECT_NEAR (valueOf (compressor, words[b] + "Gain"), 0.0f, 1.0e-4f) << "make-up gain of " << words[b];
        EXPECT_NEAR (valueOf (imager, words[b] + "Width"), suggestion.stereoWidth[b], 0.0051f);
    }

    const std::array<juce::String, 3> crossoverIds { { "LowMidX", "MidHighX", "HighX" } };

    for (size_t x = 0; x < 3; ++x)
    {
        // The record has one set of crossovers, and both the compressor and the imager must
        // receive it, so that their bands split at the same frequencies.
        EXPECT_NEAR (valueOf (compressor, crossoverIds[x]), suggestion.crossoverHz[x], 0.51f);
        EXPECT_NEAR (valueOf (imager, crossoverIds[x]), suggestion.crossoverHz[x], 0.51f);
    }

    auto& gain = findModule<vantor::GainModule> (processor);
    // 0.8414 rounded to the 0.01 interval gives 0.84. The tight tolerance would reject the
    // unrounded value.
    EXPECT_NEAR (valueOf (gain, "gain"), 0.84f, 1.0e-5f);

    auto& maximizer = findModule<vantor::MaximizerModule> (processor);
    EXPECT_NEAR (valueOf (maximizer, "Threshold"), -4.0f, 0.051f);
    EXPECT_NEAR (valueOf (maximizer, "Ceiling"), -0.5f, 0.051f);
    EXPECT_NEAR (valueOf (maximizer, "Release"), 80.0f, 0.51f);
    // Checked by name as well as by number, so reordering the choices without adjusting the enum
    // would fail here.
    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (&parameterOf (maximizer, "Mode"));
    ASSERT_NE (mode, nullptr);
    EXPECT_EQ (mode->getCurrentChoiceName(), "Safe");

    // Every module parameter but the bypasses was written (the suggestion's
    // tables name 88 of them), and the host heard each through its mirror,
    // with no gesture.
    auto written = 0;

    for (auto* hostParameter : processor.hostParameters)
    {
        const auto index = hostParameter->getParameterIndex();
        const auto heard = host.changes.count (index) != 0;
        // The host parameter forwards to a module parameter. Both are inspected below, since a
        // write could reach the module without the mirror announcing it.
        auto& target = *hostParameter->getTarget();

        if (isBypass (target))
        {
            EXPECT_FALSE (heard) << hostParameter->getParameterID();
            EXPECT_EQ (target.getValue(), 1.0f) << "bypass was touched: " << hostParameter->getParameterID();
        }
        else
        {
            EXPECT_TRUE (heard) << hostParameter->getParameterID();
            // The mirror must report the module's value as well as the fact that it changed.
            EXPECT_NEAR (hostParameter->getValue(), target.getValue(), 1.0e-6f);
            ++written;
        }
    }

    // Equalizer 15 bands by gain, frequency and Q; dynamic EQ 8; compressor 3 crossovers plus 4
    // bands by 5; imager 3 crossovers plus 4 widths; gain 1; maximizer 4. That is 45 + 8 + 3 + 20
    // + 3 + 4 + 1 + 4 = 88, so a new parameter that is not a bypass changes the sum.
    EXPECT_EQ (written, 15 * 3 + 8 + 3 + 4 * 5 + 3 + 4 + 1 + 4);
    EXPECT_EQ (host.gestures, 0);
}

TEST_F (ApplySuggestion, ApplyingTwiceGivesTheSameParameters)
{
    auto suggestion = inRangeSuggestion();
    suggestion.eqGainDb[0] = 0.07f; // between two interval steps
    suggestion.crossoverHz[0] = 1.0e6f; // beyond the range

    ASSERT_TRUE (processor.applyMasteringParameters (suggestion));
    const auto first = snapshot (processor);
    ASSERT_TRUE (processor.applyMasteringParameters (suggestion));

    // Exact equality: a value already rounded or clamped must not creep when the same record
    // arrives again.
    EXPECT_EQ (snapshot (processor), first);
}

TEST_F (ApplySuggestion, InvalidRecordIsRefusedAndWritesNothing)
{
    // Taken after the fixture's move, so the values to be preserved differ from a suggestion's.
    const auto before = snapshot (processor);
    auto suggestion = inRangeSuggestion();
    suggestion.valid = false;

    EXPECT_FALSE (processor.applyMasteringParameters (suggestion));
    EXPECT_EQ (snapshot (processor), before);
    EXPECT_TRUE (host.changes.empty());
}

TEST_F (ApplySuggestion, ValuesOutsideARangeArriveClampedToIt)
{
    auto suggestion = inRangeSuggestion();
    suggestion.eqGainDb.fill (1000.0f);
    suggestion.dynamicEqRangeDb.fill (-1000.0f);
    suggestion.stereoWidth.fill (1.0e9f);
    suggestion.outputGain = -5.0f;
    suggestion.maximizerMode = 7;
    // Two crossovers fall below the range and one above. Each is clamped on its own, so the lower
    // two both end at the bottom of their ranges.
    suggestion.crossoverHz = { { -1.0f, 0.0f, 1.0e9f } };

    ASSERT_TRUE (processor.applyMasteringParameters (suggestion));

    // Takes the expected end from the parameter's own range, so the test holds if a range is
    // changed later.
    const auto expectEnd = [] (juce::AudioProcessor& module, const juce::String& id, bool top) {
        const auto& range = parameterOf (module, id).getNormalisableRange();
        EXPECT_FLOAT_EQ (valueOf (module, id), top ? range.end : range.start) << id;
    };

    auto& eq = findModule<vantor::EqualizerModule> (processor);
    auto& dynamicEq = findModule<vantor::DynamicEqModule> (processor);
    auto& imager = findModule<vantor::StereoImagerModule> (processor);
    auto& compressor = findModule<vantor::MultibandCompressorModule> (processor);

    for (int band = 0; band < 15; ++band)
        expectEnd (eq, "Gain" + juce::String (band), true);

    for (const auto* word : { "Low", "LowMid", "HighMid", "High" })
    {
        expectEnd (dynamicEq, juce::String (word) + "Range", false);
        expectEnd (imager, juce::String (word) + "Width", true);
    }

    expectEnd (compressor, "LowMidX", false);
    expectEnd (compressor, "MidHighX", false);
    expectEnd (compressor, "HighX", true);
    expectEnd (imager, "HighX", true);
    expectEnd (findModule<vantor::GainModule> (processor), "gain", false);
    expectEnd (findModule<vantor::MaximizerModule> (processor), "Mode", true);
}

TEST_F (ApplySuggestion, FieldsThatAreNotFiniteLeaveTheirParameterAlone)
{
    // Applying the clean record first makes it the baseline. The finite fields in the second
    // record then rewrite the same values, leaving Gain0, which goes from -3 to 2 dB, as the one
    // expected difference.
    processor.applyMasteringParameters (inRangeSuggestion());
    const auto before = snapshot (processor);

    auto suggestion = inRangeSuggestion();
    suggestion.eqGainDb[3] = nan;
    suggestion.eqGainDb[9] = inf;
    suggestion.dynamicEqThresholdDb[1] = -inf;
    suggestion.crossoverHz[1] = nan;
    suggestion.compressorBands[0].ratio = nan;
    suggestion.stereoWidth[2] = inf;
    suggestion.outputGain = nan;
    suggestion.maximizerCeilingDb = nan;
    suggestion.maximizerThresholdDb = -inf;
    suggestion.eqGainDb[0] = 2.0f; // finite fields still arrive

    ASSERT_TRUE (processor.applyMasteringParameters (suggestion));
    auto after = snapshot (processor);

    // Checked before the maps are compared, so a NaN that got through is reported under its own
    // key.
    for (const auto& [key, value] : after)
        EXPECT_TRUE (std::isfinite (value)) << key;

    auto& eq = findModule<vantor::EqualizerModule> (processor);
    EXPECT_NEAR (valueOf (eq, "Gain0"), 2.0f, 1.0e-4f);
    // Snapshot keys join the module's name and the parameter ID with an underscore. The one
    // intended change is taken out of both maps, and the rest must match exactly.
    after.erase ("Graphic EQ_Gain0");
    auto expected = before;
    expected.erase ("Graphic EQ_Gain0");
    EXPECT_EQ (after, expected);
}

/** A module of the chain's own kind, named as the gain module and with parameters bearing the
    modules' IDs, that is none of the six modules a suggestion is written to. */
struct LookAlikeModule : vantor::MasteringModule
{
    LookAlikeModule()
        : vantor::MasteringModule ("Gain")
    {
        // The defaults differ from what the suggestion holds for these IDs: 1.0 against a gain of
        // 0.8414, 1000 Hz against band 0's 30 Hz, and 500 Hz against a 150 Hz crossover. A write
        // by ID or by module name would therefore show. The processor takes ownership of the
        // parameters.
        addParameter (new juce::AudioParameterFloat ("gain", "Gain", 0.0f, 2.0f, 1.0f));
        addParameter (new juce::AudioParameterFloat ("Freq0", "Band frequency", 20.0f, 20000.0f, 1000.0f));
        addParameter (new juce::AudioParameterFloat ("LowMidX", "Crossover", 20.0f, 20000.0f, 500.0f));
    }

    using vantor::MasteringModule::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};

TEST (ApplyParametersToModule, OtherProcessorsAreLeftAlone)
{
    LookAlikeModule other;
    auto suggestion = inRangeSuggestion();
    vantor::applyParametersToModule (other, suggestion);

    for (auto* p : other.getParameters())
        EXPECT_EQ (p->getValue(), p->getDefaultValue()) << p->getName (100);

    // A module on its own is written whatever the record's flag says (the
    // offline render applies to modules it owns).
    vantor::GainModule gain;
    suggestion.valid = false;
    // Differs from the 0.8414 used on the look-alike and lies above unity, so the reading below
    // must come from this call.
    suggestion.outputGain = 1.5f;
    vantor::applyParametersToModule (gain, suggestion);
    EXPECT_NEAR (valueOf (gain, "gain"), 1.5f, 1.0e-5f);
}

} // namespace
