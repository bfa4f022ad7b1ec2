/*
 * Drives the knobs of the four module editors as a user would and checks what reaches the module,
 * the host and the screen. Each KnobCase row feeds the KnobEditorTest fixture, whose setup builds
 * a fresh processor and editor and finds one knob with the module parameter and the host parameter
 * behind it. Four parameterised tests then type, drag, double-click and automate that knob, so a
 * new row gains all four checks. Separate tests cover the width text, the mouse wheel, the link
 * from editor to module, and knob positions taken from LayoutCase rows.
 */
#include "editor/EditorTestKit.h"
#include "editor/EditorTestSupport.h"
#include "editor/modules/DynamicEqEditor.h"
#include "editor/modules/MaximizerEditor.h"
#include "editor/modules/MultibandCompressorEditor.h"
#include "editor/modules/StereoImagerEditor.h"
#include "engine/ProcessorHarness.h"
#include "engine/modules/DynamicEqModule.h"
#include "engine/modules/MaximizerModule.h"
#include "engine/modules/MultibandCompressorModule.h"
#include "engine/modules/StereoImagerModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <type_traits>

namespace
{
// One knob of a module editor: which control (caption, its n-th occurrence, the band tab that
// shows it), the module parameter it must move, and a typed text with the value and the text
// the knob must then show.
struct KnobCase
{
    // Becomes the last part of the generated test name, so it must be unique within its suite and
    // hold only letters, digits and underscores.
    const char* name;
    const char* module;
    // Null when the knob shows without a tab click; otherwise the exact button text, such as "Low
    // mid".
    const char* tab;
    const char* caption;
    // Zero-based, and counted over all tabs, not just the open one: the "Low mid" threshold is
    // number 1 even though its tab shows a single threshold.
    int occurrence;
    // The ID inside the module. The host knows the same parameter under the module's name, an
    // underscore and this ID.
    const char* parameterID;
    const char* typed;
    // In the parameter's real unit, not normalised 0 to 1 and not always the unit shown: a width
    // typed as "150 %" is expected as 1.5.
    double expected;
    const char* shown;
};

// Begin, values, end: what a host needs to record one edit.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override { events.push_back ('v'); }
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? 'b' : 'e'); }

    std::string events;
};

// A processor listener hears about every parameter of the processor, so each callback drops
// indices other than the watched one; otherwise an unrelated change would spoil the recorded
// sequence.
struct HostGestureLog : juce::AudioProcessorListener
{
    explicit HostGestureLog (int index)
        : parameterIndex (index)
    {}

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        if (index == parameterIndex)
            events.push_back ('v');
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        if (index == parameterIndex)
            events.push_back ('b');
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        if (index == parameterIndex)
            events.push_back ('e');
    }

    int parameterIndex;
    std::string events;
};

// One begin, then at least one change, then one end.
bool isOneFramedEdit (const std::string& events)
{
    // With one 'b' in front, one 'e' at the back and at least three events, whatever lies between
    // can only be 'v'. So "bvve" passes, "be" fails for lack of a change, and "bvebve" fails
    // because a host would record it as two edits.
    return events.size() >= 3 && events.front() == 'b' && events.back() == 'e'
           && std::count (events.begin(), events.end(), 'b') == 1
           && std::count (events.begin(), events.end(), 'e') == 1;
}

// Converts the normalised value a parameter stores into its real unit, so it can be compared with
// a case's expected value or with the knob.
float realValue (const juce::RangedAudioParameter& p)
{
    return p.convertFrom0to1 (p.getValue());
}

class KnobEditorTest : public ::testing::TestWithParam<KnobCase>
{
protected:
    // The fatal assertions matter here: when one fails in SetUp, GoogleTest skips the test body,
    // so the tests can use the raw pointers below without checking them again.
    void SetUp() override
    {
        const auto& c = GetParam();
        module = testsupport::findModule (processor, c.module);
        ASSERT_NE (module, nullptr);
        ASSERT_TRUE (module->hasEditor());

        editor.reset (module->createEditor());
        ASSERT_NE (editor, nullptr);
        editor->setSize (850, editor->getHeight()); // the rack's content width

        // triggerClick only posts the click as a message. Without the pump afterwards, the tab
        // would not have switched by the time the knob is looked up and checked for visibility.
        if (c.tab != nullptr)
        {
            for (auto* child : editor->getChildren())
                if (auto* tab = dynamic_cast<juce::TextButton*> (child); tab != nullptr && tab->getButtonText() == c.tab)
                    tab->triggerClick();

            editortest::pumpPostedMessages();
        }

        const auto sliders = testsupport::slidersNamed (*editor, c.caption);
        // Guards the index on the next line; the cast keeps the comparison between signed
        // integers.
        ASSERT_LT (c.occurrence, (int) sliders.size());
        knob = sliders[(size_t) c.occurrence];
        // Finding the knob does not prove its band is showing, since knobs of unselected tabs are
        // listed too. This is what confirms that the tab click took effect.
        ASSERT_TRUE (knob->isVisible());
        // A knob that the layout never reached would still have no height, and mouse positions
        // inside it would mean nothing.
        ASSERT_GT (knob->getHeight(), 0);

        parameter = testsupport::findParameter (*module, c.parameterID);
        ASSERT_NE (parameter, nullptr);

        // The module prefix is needed because IDs repeat between modules: "Dynamic EQ_LowThresh"
        // and "Multiband Comp_LowThresh" are different host parameters.
        const auto hostID = juce::String (c.module) + "_" + c.parameterID;

        for (auto* p : processor.hostParameters)
            if (p->getParameterID() == hostID)
                hostParameter = p;

        ASSERT_NE (hostParameter, nullptr);
    }

    // Runs one user action and checks that it reached the module and the host as one edit.
    template <typename Action>
    void expectOneFramedEdit (Action&& action)
    {
        // Both logs are locals registered by address, so they must be removed before this function
        // returns. The action has to finish its edit before it returns, as events sent after the
        // removal are not recorded.
        GestureLog moduleLog;
        HostGestureLog hostLog (hostParameter->getParameterIndex());
        parameter->addListener (&moduleLog);
        processor.addListener (&hostLog);

        action();

        processor.removeListener (&hostLog);
        parameter->removeListener (&moduleLog);
        // The recorded letters are printed on failure, which shows at once whether a begin, a
        // change or an end was missing or repeated.
        EXPECT_TRUE (isOneFramedEdit (moduleLog.events)) << moduleLog.events;
        EXPECT_TRUE (isOneFramedEdit (hostLog.events)) << hostLog.events;
    }

    // Declared before the editor on purpose of lifetime: members are destroyed in reverse order,
    // so the editor goes while the processor and the module it shows still exist.
    VantorAudioProcessor processor;
    juce::AudioProcessor* module = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    // This and the pointers after it are borrowed: the knob lives in the editor, the parameters in
    // the module and the processor.
    juce::Slider* knob = nullptr;
    juce::RangedAudioParameter* parameter = nullptr;
    ForwardParameter* hostParameter = nullptr;
};
} // namespace

TEST_P (KnobEditorTest, TypedValueMovesExactlyItsParameterAndShowsItsUnit)
{
    const auto& c = GetParam();
    std::vector<float> before;

    // Snapshot of every parameter of the module, by index, to show afterwards that the edit
    // touched no neighbour, such as the same knob of another band.
    for (auto* p : module->getParameters())
        before.push_back (p->getValue());

    expectOneFramedEdit ([&] { testsupport::typeValue (*knob, c.typed); });

    EXPECT_NEAR (realValue (*parameter), c.expected, 1.0e-4);
    EXPECT_EQ (testsupport::shownText (*knob), juce::String (c.shown));

    const auto& all = module->getParameters();

    for (int i = 0; i < all.size(); ++i)
    {
        // The edited parameter is recognised by address. The others are compared exactly, without
        // tolerance, because a parameter nobody wrote to keeps its very bits.
        if (all[i] != parameter)
        {
            EXPECT_EQ (all[i]->getValue(), before[(size_t) i]) << all[i]->getName (64);
        }
    }
}

TEST_P (KnobEditorTest, DragOf45PixelsMovesAQuarterOfTheRange)
{
    // 180 pixels of vertical drag cover the whole range; drag towards the far end.
    const auto start = parameter->getValue();
    // A positive distance drags down and lowers the value. Starting at 0.8, the drag is +45 pixels
    // and ends near 0.55; starting at 0.3, it is -45 and also ends near 0.55. Moving away from the
    // nearer end keeps the quarter step from being cut off at the limit.
    const auto direction = start > 0.5f ? 1.0f : -1.0f;

    expectOneFramedEdit ([&] { testsupport::dragVertically (*knob, 45.0f * direction); });

    // 45 of 180 pixels is 0.25 of the normalised range. The tolerance leaves room for values
    // snapped to the parameter's step.
    EXPECT_NEAR (parameter->getValue() - start, -0.25f * direction, 0.01f);
    EXPECT_NEAR (knob->getValue(), realValue (*parameter), 1.0e-3);
}

TEST_P (KnobEditorTest, DoubleClickReturnsToTheDefault)
{
    const auto& c = GetParam();
    testsupport::typeValue (*knob, c.typed);
    // Without this the test could pass with a double-click that does nothing. It also binds the
    // case table: a row's typed text must never be the parameter's default.
    ASSERT_NE (parameter->getValue(), parameter->getDefaultValue());

    const auto centre = knob->getLocalBounds().getCentre().toFloat();
    expectOneFramedEdit ([&] { knob->mouseDoubleClick (testsupport::mouseEventAt (*knob, centre, centre, {}, 2)); });

    // The default is converted to its real unit and snapped to the range's step, since the knob
    // can only land on legal values and a raw default may fall between two of them.
    const auto defaultValue = parameter->getNormalisableRange().snapToLegalValue (parameter->convertFrom0to1 (parameter->getDefaultValue()));
    EXPECT_NEAR (realValue (*parameter), defaultValue, 1.0e-4);
}

TEST_P (KnobEditorTest, FollowsHostAutomation)
{
    // A host writes automation from a thread of its own; the knob follows on the message thread.
    std::thread host ([this] { hostParameter->setValue (0.8f); });
    // Joining first means the write is complete before any message is pumped, so the wait below
    // covers only the knob catching up.
    host.join();

    const auto target = parameter->convertFrom0to1 (0.8f);
    // The tolerance is 2 % of the parameter's own range, so the same check suits a crossover in
    // thousands of hertz and a width factor around 1.
    EXPECT_TRUE (editortest::pumpUntil ([&] { return std::abs (knob->getValue() - target) < 0.02 * (parameter->getNormalisableRange().end - parameter->getNormalisableRange().start); }, 5000));
    EXPECT_NEAR (knob->getValue(), realValue (*parameter), parameter->getNormalisableRange().interval);
}

// The four bands show side by side without tabs, so the occurrence alone picks the band, from 0
// for low to 3 for high. The typed texts mix forms with and without the unit: "6" must come back
// as "6.0 dB".
INSTANTIATE_TEST_SUITE_P (DynamicEqEditor,
                          KnobEditorTest,
                          ::testing::Values (KnobCase { "lowThreshold", "Dynamic EQ", nullptr, "Threshold", 0, "LowThresh", "-20 dB", -20.0, "-20.0 dB" },
                                             KnobCase { "lowRange", "Dynamic EQ", nullptr, "Max reduction", 0, "LowRange", "6", 6.0, "6.0 dB" },
                                             KnobCase { "lowMidThreshold", "Dynamic EQ", nullptr, "Threshold", 1, "LowMidThresh", "-18.5", -18.5, "-18.5 dB" },
                                             KnobCase { "lowMidRange", "Dynamic EQ", nullptr, "Max reduction", 1, "LowMidRange", "3.2 dB", 3.2, "3.2 dB" },
                                             KnobCase { "highMidThreshold", "Dynamic EQ", nullptr, "Threshold", 2, "HighMidThresh", "-40 dB", -40.0, "-40.0 dB" },
                                             KnobCase { "highMidRange", "Dynamic EQ", nullptr, "Max reduction", 2, "HighMidRange", "12 dB", 12.0, "12.0 dB" },
                                             KnobCase { "highThreshold", "Dynamic EQ", nullptr, "Threshold", 3, "HighThresh", "-7.5 dB", -7.5, "-7.5 dB" },
                                             KnobCase { "highRange", "Dynamic EQ", nullptr, "Max reduction", 3, "HighRange", "0.5 dB", 0.5, "0.5 dB" }),
                          [] (const auto& testParam) { return std::string (testParam.param.name); });

// The three crossovers are visible under any tab and need no click, while band knobs need both
// their tab and their occurrence. Captions and IDs do not line up here: "Mid crossover" moves
// MidHighX, "Mid / high crossover" moves HighX, and "Makeup" moves a Gain parameter.
INSTANTIATE_TEST_SUITE_P (MultibandCompressorEditor,
                          KnobEditorTest,
                          ::testing::Values (KnobCase { "lowMidCrossover", "Multiband Comp", nullptr, "Low / mid crossover", 0, "LowMidX", "250 Hz", 250.0, "250 Hz" },
                                             KnobCase { "midCrossover", "Multiband Comp", nullptr, "Mid crossover", 0, "MidHighX", "2500 Hz", 2500.0, "2500 Hz" },
                                             KnobCase { "midHighCrossover", "Multiband Comp", nullptr, "Mid / high crossover", 0, "HighX", "9000", 9000.0, "9000 Hz" },
                                             KnobCase { "lowThreshold", "Multiband Comp", "Low", "Threshold", 0, "LowThresh", "-30 dB", -30.0, "-30.0 dB" },
                                             KnobCase { "lowRatio", "Multiband Comp", "Low", "Ratio", 0, "LowRatio", "4:1", 4.0, "4.0:1" },
                                             KnobCase { "lowAttack", "Multiband Comp", "Low", "Attack", 0, "LowAttack", "12 ms", 12.0, "12.0 ms" },
                                             KnobCase { "lowRelease", "Multiband Comp", "Low", "Release", 0, "LowRelease", "200 ms", 200.0, "200 ms" },
                                             KnobCase { "lowMakeup", "Multiband Comp", "Low", "Makeup", 0, "LowGain", "1.5 dB", 1.5, "1.5 dB" },
                                             KnobCase { "lowMidThreshold", "Multiband Comp", "Low mid", "Threshold", 1, "LowMidThresh", "-24 dB", -24.0, "-24.0 dB" },
                                             KnobCase { "lowMidRatio", "Multiband Comp", "Low mid", "Ratio", 1, "LowMidRatio", "2.5:1", 2.5, "2.5:1" },
                                             KnobCase { "lowMidAttack", "Multiband Comp", "Low mid", "Attack", 1, "LowMidAttack", "5 ms", 5.0, "5.0 ms" },
                                             KnobCase { "lowMidRelease", "Multiband Comp", "Low mid", "Release", 1, "LowMidRelease", "150 ms", 150.0, "150 ms" },
                                             KnobCase { "lowMidMakeup", "Multiband Comp", "Low mid", "Makeup", 1, "LowMidGain", "-2 dB", -2.0, "-2.0 dB" },
                                             KnobCase { "highMidThreshold", "Multiband Comp", "High mid", "Threshold", 2, "HighMidThresh", "-18 dB", -18.0, "-18.0 dB" },
                                             KnobCase { "highMidRatio", "Multiband Comp", "High mid", "Ratio", 2, "HighMidRatio", "3:1", 3.0, "3.0:1" },
                                             KnobCase { "highMidAttack", "Multiband Comp", "High mid", "Attack", 2, "HighMidAttack", "1.5 ms", 1.5, "1.5 ms" },
                                             KnobCase { "highMidRelease", "Multiband Comp", "High mid", "Release", 2, "HighMidRelease", "80 ms", 80.0, "80 ms" },
                                             KnobCase { "highMidMakeup", "Multiband Comp", "High mid", "Makeup", 2, "HighMidGain", "0.8 dB", 0.8, "0.8 dB" },
                                             KnobCase { "highThreshold", "Multiband Comp", "High", "Threshold", 3, "HighThresh", "-12 dB", -12.0, "-12.0 dB" },
                                             KnobCase { "highRatio", "Multiband Comp", "High", "Ratio", 3, "HighRatio", "6:1", 6.0, "6.0:1" },
                                             KnobCase { "highAttack", "Multiband Comp", "High", "Attack", 3, "HighAttack", "0.5 ms", 0.5, "0.5 ms" },
                                             KnobCase { "highRelease", "Multiband Comp", "High", "Release", 3, "HighRelease", "50 ms", 50.0, "50 ms" },
                                             KnobCase { "highMakeup", "Multiband Comp", "High", "Makeup", 3, "HighGain", "2 dB", 2.0, "2.0 dB" }),
                          [] (const auto& testParam) { return std::string (testParam.param.name); });

// The parameter holds a factor while the knob speaks in percent, so "50" without a sign means 0.5.
// "mono" contains no number and ends at 0.
INSTANTIATE_TEST_SUITE_P (StereoImagerEditor,
                          KnobEditorTest,
                          ::testing::Values (KnobCase { "lowWidth", "Stereo Imager", nullptr, "Stereo width", 0, "LowWidth", "150 %", 1.5, "150 %" },
                                             KnobCase { "lowMidWidth", "Stereo Imager", nullptr, "Stereo width", 1, "LowMidWidth", "50", 0.5, "50 %" },
                                             KnobCase { "highMidWidth", "Stereo Imager", nullptr, "Stereo width", 2, "HighMidWidth", "57 %", 0.57, "57 %" },
                                             KnobCase { "highWidth", "Stereo Imager", nullptr, "Stereo width", 3, "HighWidth", "mono", 0.0, "0 %" }),
                          [] (const auto& testParam) { return std::string (testParam.param.name); });

INSTANTIATE_TEST_SUITE_P (MaximizerEditor,
                          KnobEditorTest,
                          ::testing::Values (KnobCase { "threshold", "Maximizer", nullptr, "Threshold", 0, "Threshold", "-6 dB", -6.0, "-6.0 dB" },
                                             KnobCase { "ceiling", "Maximizer", nullptr, "Ceiling", 0, "Ceiling", "-1 dB", -1.0, "-1.0 dB" },
                                             KnobCase { "release", "Maximizer", nullptr, "Release", 0, "Release", "100 ms", 100.0, "100.0 ms" }),
                          [] (const auto& testParam) { return std::string (testParam.param.name); });

TEST (StereoImagerEditor, WidthTextIsAPercentage)
{
    // Six significant digits: the factor's binary rounding does not show.
    EXPECT_EQ (vantor::StereoImagerEditor::widthToText (1.0), "100 %");
    // In binary floating point 0.57 times 100 falls just short of 57, so printing at full
    // precision would give a long row of nines.
    EXPECT_EQ (vantor::StereoImagerEditor::widthToText (0.57), "57 %");
    // 123.4567 cut to six significant digits rounds up to 123.457.
    EXPECT_EQ (vantor::StereoImagerEditor::widthToText (1.234567), "123.457 %");
    // Leading spaces, a plus sign and the trailing unit are all accepted.
    EXPECT_DOUBLE_EQ (vantor::StereoImagerEditor::widthFromText ("  +150 %"), 1.5);
    // Text without a number is read as zero rather than refused.
    EXPECT_DOUBLE_EQ (vantor::StereoImagerEditor::widthFromText ("wide"), 0.0);
}

TEST (ModuleEditorKit, KnobsIgnoreTheMouseWheel)
{
    VantorAudioProcessor processor;
    auto* module = testsupport::findModule (processor, "Maximizer");
    ASSERT_NE (module, nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> editor (module->createEditor());
    auto* knob = testsupport::slidersNamed (*editor, "Release").front();
    const auto before = knob->getValue();

    // Half a unit of vertical movement, not reversed, smooth or inertial. A plain JUCE slider
    // reacts to the wheel by default, so the event would move a knob that had not been told to
    // ignore it.
    juce::MouseWheelDetails wheel { 0.0f, 0.5f, false, false, false };
    const auto centre = knob->getLocalBounds().getCentre().toFloat();
    knob->mouseWheelMove (testsupport::mouseEventAt (*knob, centre, centre, {}), wheel);

    EXPECT_EQ (knob->getValue(), before);
}

namespace
{
struct LayoutCase
{
    const char* name;
    const char* module;
    const char* caption;
    int occurrence;
    // Position and size relative to the knob's parent, as getBounds reports them, not relative to
    // the window.
    juce::Rectangle<int> bounds;
};

// Holds no state; it only ties the test to its parameter type, and the test builds its own
// processor and editor.
class KnobLayoutTest : public ::testing::TestWithParam<LayoutCase>
{
};
} // namespace

// Each module's editor is bound to the module that made it.
TEST (ModuleEditors, EachEditorShowsTheModuleThatMadeIt)
{
    VantorAudioProcessor processor;

    // The second argument carries only a type: it is a null pointer that is never dereferenced,
    // from which the lambda derives the editor class to expect. A fatal assertion inside leaves
    // just the lambda, so the remaining modules are still checked.
    const auto check = [&] (const char* name, auto* typed) {
        using Editor = std::remove_pointer_t<decltype (typed)>;
        auto* module = testsupport::findModule (processor, name);
        ASSERT_NE (module, nullptr) << name;
        std::unique_ptr<juce::AudioProcessorEditor> editor (module->createEditor());
        auto* ours = dynamic_cast<Editor*> (editor.get());
        ASSERT_NE (ours, nullptr) << name;
        // getModule returns the concrete module type, so its address is converted to the base
        // class before being compared with the pointer the processor gave.
        EXPECT_EQ (static_cast<juce::AudioProcessor*> (&ours->getModule()), module) << name;
    };

    check ("Dynamic EQ", static_cast<vantor::DynamicEqEditor*> (nullptr));
    check ("Multiband Comp", static_cast<vantor::MultibandCompressorEditor*> (nullptr));
    check ("Stereo Imager", static_cast<vantor::StereoImagerEditor*> (nullptr));
    check ("Maximizer", static_cast<vantor::MaximizerEditor*> (nullptr));
}

// The knobs at the frame's first width, 780, and the editors' own heights.
TEST_P (KnobLayoutTest, KnobSitsInItsPanel)
{
    const auto& c = GetParam();
    VantorAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (testsupport::findModule (processor, c.module)->createEditor());
    // Only the width is imposed; the height stays as the editor chose it, so a change to that
    // height can shift the expected rectangles too.
    editor->setSize (780, editor->getHeight());

    const auto sliders = testsupport::slidersNamed (*editor, c.caption);
    ASSERT_LT (c.occurrence, (int) sliders.size());
    EXPECT_EQ (sliders[(size_t) c.occurrence]->getBounds(), c.bounds);
}

// Rectangles are x, y, width, height at 780 wide, and any change of margins or gaps means updating
// them. In the Dynamic EQ the first knob starts at 16 and the last ends at 677 + 87 = 764, leaving
// the same 16 on the right. No tab is clicked here, so the compressor's makeup row takes
// occurrence 0.
INSTANTIATE_TEST_SUITE_P (ModuleEditors,
                          KnobLayoutTest,
                          ::testing::Values (LayoutCase { "dynamicEqFirstThreshold", "Dynamic EQ", "Threshold", 0, { 16, 92, 87, 170 } },
                                             LayoutCase { "dynamicEqLastRange", "Dynamic EQ", "Max reduction", 3, { 677, 92, 87, 170 } },
                                             LayoutCase { "compressorLowMidCrossover", "Multiband Comp", "Low / mid crossover", 0, { 26, 28, 226, 58 } },
                                             LayoutCase { "compressorMidHighCrossover", "Multiband Comp", "Mid / high crossover", 0, { 526, 28, 226, 58 } },
                                             LayoutCase { "compressorMakeup", "Multiband Comp", "Makeup", 0, { 624, 178, 130, 144 } },
                                             LayoutCase { "imagerThirdBand", "Stereo Imager", "Stereo width", 2, { 418, 92, 134, 170 } },
                                             LayoutCase { "maximizerCeiling", "Maximizer", "Ceiling", 0, { 312, 92, 154, 172 } },
                                             LayoutCase { "maximizerRelease", "Maximizer", "Release", 0, { 565, 92, 154, 172 } }),
                          [] (const auto& testParam) { return std::string (testParam.param.name); });
