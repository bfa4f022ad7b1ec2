/*
 * Drives the equalizer editor with made-up mouse events and checks the result in the module's
 * parameters, the curve paths and a log of parameter events. The fixture holds one module and
 * builds its editor for a given sample rate; its helpers set and read parameters in real units and
 * pass mouse events straight to the editor's handlers. Expected values come from separate mappings
 * between hertz or decibels and pixels, and from a reference bell response. Bands are counted from
 * zero, so band eight is index 7. The last test alone puts the editor on the desktop, since it
 * checks when curves are recomputed.
 */
#include "editor/modules/EqualizerEditor.h"
#include "editor/EditorTestKit.h"
#include "editor/EditorTestSupport.h"
#include "editor/PeakingReference.h"
#include "engine/modules/EqualizerModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace
{
using vantor::EqualizerEditor;

const juce::ModifierKeys leftButton (juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys leftButtonWithCtrl (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);

// Begin, values and end as a module parameter reports them.
struct EditLog : juce::AudioProcessorParameter::Listener
{
    // One letter per event, in order of arrival: a gesture with two changes reads "bvve". The log
    // must be removed from its parameter before it goes out of scope, because the parameter
    // belongs to the module and outlives it.
    void parameterValueChanged (int, float) override { events.push_back ('v'); }
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? 'b' : 'e'); }

    std::string events;
};

// One begin first, one end last, changes in between.
bool isOneFramedEdit (const std::string& events)
{
    // Checking the ends and the counts together leaves only value changes in between. "bve"
    // passes; "be" fails for want of a change, and "bvebve" fails because the edit was split in
    // two.
    return events.size() >= 3 && events.front() == 'b' && events.back() == 'e'
           && std::count (events.begin(), events.end(), 'b') == 1
           && std::count (events.begin(), events.end(), 'e') == 1;
}

// The plot's own mapping, written out: 20 Hz .. 20 kHz logarithmically, +-15 dB over the height.
float xOf (juce::Rectangle<float> p, double hz)
{
    // The three decades from 20 Hz to 20 kHz are a factor of 1000, hence the divisor. 20 Hz falls
    // on the left edge, 20 kHz on the right, and 900 Hz at ln 45 / ln 1000, about 0.551 of the
    // width.
    return p.getX() + p.getWidth() * (float) (std::log (hz / 20.0) / std::log (1000.0));
}

// Pixel rows grow downwards, so a positive gain is subtracted from the middle. +15 dB is the top
// edge, and the 12 dB gain limit lies 0.4 of the height above the middle.
float yOf (juce::Rectangle<float> p, double db)
{
    return p.getY() + p.getHeight() * 0.5f - (float) (db / 30.0) * p.getHeight();
}

// The inverse of xOf, held to the plot: positions left of it give 20 Hz, positions right of it 20
// kHz. The middle of the width gives 20 * sqrt(1000), about 632.5 Hz.
double hzAt (juce::Rectangle<float> p, double x)
{
    return 20.0 * std::pow (1000.0, std::clamp ((x - p.getX()) / p.getWidth(), 0.0, 1.0));
}

class EqualizerEditorFixture : public ::testing::Test
{
protected:
    void SetUp() override { open (48000.0); }

    // A test that shows the editor may leave it on the desktop, even after a failed assertion, so
    // the window is taken down here. The pointer is null when the test has already destroyed the
    // editor.
    void TearDown() override
    {
        if (editor != nullptr && editor->isOnDesktop())
            editor->removeFromDesktop();
    }

    void open (double sampleRate)
    {
        // The old editor goes first, so that it never sees the rate change and no two editors
        // share the module. Parameter values survive, since the module itself is kept.
        generic.reset();
        editor = nullptr;
        module.setRateAndBufferSizeDetails (sampleRate, 512);
        generic.reset (module.createEditor());
        editor = dynamic_cast<EqualizerEditor*> (generic.get());
        ASSERT_NE (editor, nullptr);
        editor->setSize (850, 340); // the rack's content width
    }

    // The parameter ID is the role followed by the zero-based band number, such as "Freq7". Role
    // and band must name an existing float parameter.
    juce::AudioParameterFloat& parameter (const char* role, int band)
    {
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (module.parameters.getParameter (juce::String (role) + juce::String (band)));
        jassert (p != nullptr);
        return *p;
    }

    void set (const char* role, int band, float value)
    {
        auto& p = parameter (role, band);
        // Hosts and listeners work with normalised values, so the real value is converted to the 0
        // to 1 range first. No gesture is opened here: a log attached during this call gets a 'v'
        // without 'b' or 'e'.
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    float value (const char* role, int band) { return parameter (role, band).get(); }

    void press (juce::Point<float> at, juce::ModifierKeys mods = leftButton) { editor->mouseDown (testsupport::mouseEventAt (*editor, at, at, mods)); }

    // The first point is where the mouse is now, the second where the button went down. The press
    // point stays the same through all steps of one drag.
    void dragTo (juce::Point<float> to, juce::Point<float> from, juce::ModifierKeys mods = leftButton) { editor->mouseDrag (testsupport::mouseEventAt (*editor, to, from, mods)); }

    // The empty modifiers mean that no button is held any more when the release arrives.
    void release (juce::Point<float> at, juce::Point<float> from) { editor->mouseUp (testsupport::mouseEventAt (*editor, at, from, {})); }

    void doubleClick (juce::Point<float> at)
    {
        // What a mouse sends: press, release, second press, the double-click, second release.
        press (at);
        release (at, at);
        editor->mouseDown (testsupport::mouseEventAt (*editor, at, at, leftButton, 2));
        editor->mouseDoubleClick (testsupport::mouseEventAt (*editor, at, at, leftButton, 2));
        release (at, at);
    }

    void wheel (juce::Point<float> at, float deltaY, juce::ModifierKeys mods = {})
    {
        const juce::MouseWheelDetails details { 0.0f, deltaY, false, false, false };
        editor->mouseWheelMove (testsupport::mouseEventAt (*editor, at, at, mods), details);
    }

    // Declared before the editor's owner so that it is destroyed after it: an AudioProcessorEditor
    // must not outlive its processor.
    vantor::EqualizerModule module;
    std::unique_ptr<juce::AudioProcessorEditor> generic;
    // Points at the same object as generic and does not own it. Whoever resets generic must also
    // clear this pointer, or TearDown would use a destroyed editor.
    EqualizerEditor* editor = nullptr;
};
} // namespace

//==============================================================================
// The drawn curves against the cookbook bell in double precision.
struct ResponseCase
{
    // Becomes the suffix of the test's name, so it must be unique within the suite and made of
    // letters and digits.
    const char* name;
    double sampleRate;
    std::vector<peakingreference::Band> bands;
    // An index into bands, not a band number: in the first case 1 picks the second entry, which is
    // band 7.
    int selected;
};

class EqualizerEditorResponseTest : public EqualizerEditorFixture,
                                    public ::testing::WithParamInterface<ResponseCase>
{
};

TEST_P (EqualizerEditorResponseTest, PlottedCurvesFollowTheBandsAnalyticResponse)
{
    const auto& c = GetParam();
    // SetUp has already opened an editor at 48 kHz; this replaces it with one for the rate of the
    // case.
    open (c.sampleRate);

    for (const auto& b : c.bands)
    {
        set ("Freq", b.index, (float) b.frequencyHz);
        set ("Gain", b.index, (float) b.gainDb);
        set ("Q", b.index, (float) b.q);
    }

    // Selecting a band by pressing its handle shades that band alone.
    const auto& chosen = c.bands[(size_t) c.selected];
    press (editor->getHandlePosition (chosen.index));
    release (editor->getHandlePosition (chosen.index), editor->getHandlePosition (chosen.index));
    ASSERT_EQ (editor->getSelectedBand(), chosen.index);
    // The editor is not on screen here, and it refreshes its curves by itself only while showing,
    // so the test asks for the update.
    editor->updateCurves();

    // The band values as the parameters hold them (snapped to their steps).
    std::vector<peakingreference::Band> held;

    for (const auto& b : c.bands)
        held.push_back ({ b.index, value ("Freq", b.index), value ("Gain", b.index), value ("Q", b.index) });

    const auto plot = editor->getPlotArea();
    const std::vector<peakingreference::Band> selectedOnly { held[(size_t) c.selected] };

    const auto check = [&] (const juce::Path& path, const std::vector<peakingreference::Band>& bands) {
        juce::Path::Iterator it (path);
        int i = 0;
        double worst = 0.0;

        while (it.next())
        {
            const auto hz = peakingreference::pointFrequency (i, EqualizerEditor::numCurvePoints, c.sampleRate);
            // Points are spread evenly over the width: point 0 lies on the left edge and point 383
            // on the right.
            EXPECT_NEAR (it.x1, plot.getX() + (float) i * plot.getWidth() / 383.0f, 1.0e-3f) << i;
            // Undoes yOf: a point a quarter of the height above the middle reads as 7.5 dB.
            const auto drawnDb = ((plot.getY() + plot.getHeight() * 0.5) - it.y1) / plot.getHeight() * 30.0;
            worst = std::max (worst, std::abs (drawnDb - peakingreference::seriesDb (c.sampleRate, bands, hz)));
            ++i;
        }

        // Also catches an empty path, for which worst would stay 0 and the tolerance check would
        // pass.
        EXPECT_EQ (i, EqualizerEditor::numCurvePoints);
        EXPECT_LT (worst, 0.02) << "largest difference in dB";
    };

    // The total curve has to match all bands of the case together, the selected curve the chosen
    // band on its own.
    check (editor->createCurvePath (editor->getTotalResponseDb()), held);
    check (editor->createCurvePath (editor->getSelectedResponseDb()), selectedOnly);
}

INSTANTIATE_TEST_SUITE_P (
    EqualizerEditor,
    EqualizerEditorResponseTest,
    ::testing::Values (
        ResponseCase { "threeBandsAt48k", 48000.0, { { 2, 60.0, 6.0, 0.9 }, { 7, 900.0, -4.5, 2.0 }, { 12, 10000.0, 3.0, 0.7 } }, 1 },
        ResponseCase { "narrowNeighboursAt44k", 44100.0, { { 5, 300.0, 12.0, 8.0 }, { 6, 330.0, -12.0, 8.0 }, { 14, 20000.0, 5.0, 0.76 } }, 2 },
        // 0.45 of 32 kHz limits the centre to 14.4 kHz; the points above 15.68 kHz all show that frequency.
        ResponseCase { "centreAndPointsLimitedAt32k", 32000.0, { { 13, 18000.0, 9.0, 1.5 }, { 3, 100.0, -3.0, 0.5 } }, 0 },
        ResponseCase { "wideAndNarrowAt96k", 96000.0, { { 4, 180.0, -7.0, 0.1 }, { 9, 2500.0, 10.0, 12.0 } }, 1 },
        ResponseCase { "unpreparedModuleDrawsAt48k", 0.0, { { 8, 1500.0, 4.0, 1.28 } }, 0 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
// Mouse edits.
struct DragCase
{
    const char* name;
    bool ctrl;
    float dx, dy; // total mouse movement, in two steps
};

class EqualizerEditorDragTest : public EqualizerEditorFixture,
                                public ::testing::WithParamInterface<DragCase>
{
};

TEST_P (EqualizerEditorDragTest, DragMovesFrequencyAndGainAsOneEdit)
{
    const auto& c = GetParam();
    const auto plot = editor->getPlotArea();
    const auto start = editor->getHandlePosition (7); // 900 Hz, 0 dB
    EXPECT_NEAR (start.x, xOf (plot, 900.0), 1.0e-3f);
    EXPECT_NEAR (start.y, yOf (plot, 0.0), 1.0e-3f);

    EditLog frequencyLog, gainLog;
    // Separate logs show that frequency and gain each get their own complete gesture from the one
    // drag.
    parameter ("Freq", 7).addListener (&frequencyLog);
    parameter ("Gain", 7).addListener (&gainLog);

    const auto mods = c.ctrl ? leftButtonWithCtrl : leftButton;
    const auto middle = start.translated (c.dx * 0.5f, c.dy * 0.5f);
    const auto end = start.translated (c.dx, c.dy);
    press (start, mods);
    dragTo (middle, start, mods);
    dragTo (end, start, mods);
    release (end, start);

    parameter ("Gain", 7).removeListener (&gainLog);
    parameter ("Freq", 7).removeListener (&frequencyLog);

    // Ctrl makes the handle move a tenth of the mouse distance. On a plot 300 pixels high, 40
    // pixels up would give +4 dB without Ctrl and +0.4 dB with it.
    const auto factor = c.ctrl ? 0.1 : 1.0;
    const auto expectedHz = hzAt (plot, start.x + c.dx * factor);
    const auto expectedDb = std::clamp (-c.dy * factor / plot.getHeight() * 30.0, -12.0, 12.0);

    // The tolerances leave room for the parameters snapping the dragged value to their steps.
    EXPECT_NEAR (value ("Freq", 7), expectedHz, 0.06 + expectedHz * 1.0e-5);
    EXPECT_NEAR (value ("Gain", 7), expectedDb, 0.051);
    EXPECT_TRUE (isOneFramedEdit (frequencyLog.events)) << frequencyLog.events;
    EXPECT_TRUE (isOneFramedEdit (gainLog.events)) << gainLog.events;
    EXPECT_EQ (editor->getSelectedBand(), 7);
}

INSTANTIATE_TEST_SUITE_P (EqualizerEditor,
                          EqualizerEditorDragTest,
                          ::testing::Values (DragCase { "rightAndUp", false, 60.0f, -40.0f },
                                             DragCase { "leftAndDown", false, -90.0f, 25.0f },
                                             DragCase { "fineWithCtrl", true, 60.0f, -40.0f },
                                             DragCase { "fineLeftAndDown", true, -150.0f, 80.0f }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (EqualizerEditorFixture, DragStopsAtTheLimitsAndTurnsBackAtOnce)
{
    const auto plot = editor->getPlotArea();
    const auto start = editor->getHandlePosition (7);
    // Far past the left and top edges, so both values run into their limits. Gain stops at the
    // parameter's 12 dB, not at the plot's 15 dB.
    const auto farAway = start.translated (-2000.0f, -2000.0f);

    press (start);
    dragTo (farAway, start);
    EXPECT_NEAR (value ("Freq", 7), 20.0f, 1.0e-3f);
    EXPECT_NEAR (value ("Gain", 7), 12.0f, 1.0e-4f);

    // Each step starts from the limited value: 10 pixels back down is 10 pixels of gain.
    const auto back = farAway.translated (30.0f, 10.0f);
    dragTo (back, start);
    release (back, start);

    EXPECT_NEAR (value ("Gain", 7), 12.0 - 10.0 / plot.getHeight() * 30.0, 0.051);
    // The limited 20 Hz lies on the left edge, so moving 30 pixels back to the right must end 30
    // pixels from that edge, although the mouse itself is still far outside the plot.
    EXPECT_NEAR (value ("Freq", 7), hzAt (plot, plot.getX() + 30.0f), 0.06);
}

TEST_F (EqualizerEditorFixture, CtrlDuringADragNeverMakesTheHandleJump)
{
    const auto start = editor->getHandlePosition (7);
    press (start);
    dragTo (start.translated (0.0f, -20.0f), start);
    const auto before = value ("Gain", 7);

    // Pressing Ctrl with the mouse still: no movement, no change.
    dragTo (start.translated (0.0f, -20.0f), start, leftButtonWithCtrl);
    // Were the whole drag rescaled when Ctrl goes down, the 20 pixels would suddenly count as 2
    // and the gain would fall to a tenth. Only movement made while Ctrl is held may be slowed.
    EXPECT_EQ (value ("Gain", 7), before);
    release (start, start);
}

TEST_F (EqualizerEditorFixture, PressPicksTheNearestHandleWithinSixteenPixelsAndTheLowerBandOnATie)
{
    const auto handle = editor->getHandlePosition (3);

    // All gains are still 0 dB, so the handles lie in one row, and moving straight up from one
    // keeps it the nearest. Only the distance limit decides here.
    press (handle.translated (0.0f, -16.0f)); // 16 pixels away: a miss, the selection stays
    EXPECT_EQ (editor->getSelectedBand(), 7);
    release (handle, handle);

    press (handle.translated (0.0f, -15.5f));
    EXPECT_EQ (editor->getSelectedBand(), 3);
    release (handle, handle);

    // Band 9 gets the frequency and gain of band 4, which puts both handles on the same spot.
    set ("Freq", 9, value ("Freq", 4));
    set ("Gain", 9, value ("Gain", 4));
    press (editor->getHandlePosition (9));
    EXPECT_EQ (editor->getSelectedBand(), 4);
    release (handle, handle);
}

TEST_F (EqualizerEditorFixture, WheelOverAHandleScalesItsQAsOneEdit)
{
    const auto handle = editor->getHandlePosition (3);
    const auto q0 = value ("Q", 3);

    EditLog qLog;
    parameter ("Q", 3).addListener (&qLog);
    wheel (handle, 0.25f);
    parameter ("Q", 3).removeListener (&qLog);

    // A wheel movement of 1 is worth three doublings, so 0.25 multiplies Q by 2^0.75, about 1.68.
    // With Ctrl the exponent is a tenth of that, a factor of about 1.05.
    EXPECT_NEAR (value ("Q", 3), q0 * std::pow (2.0, 0.75), 0.006);
    EXPECT_TRUE (isOneFramedEdit (qLog.events)) << qLog.events;
    EXPECT_EQ (editor->getSelectedBand(), 3);

    const auto q1 = value ("Q", 3);
    wheel (handle, 0.25f, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier));
    EXPECT_NEAR (value ("Q", 3), q1 * std::pow (2.0, 0.075), 0.006);

    // Each full step is a factor of 8, so ten of them reach the limit from any starting Q. The
    // handle's position depends on frequency and gain, so the same point keeps hitting it.
    for (int step = 0; step < 10; ++step)
        wheel (handle, 1.0f);

    EXPECT_NEAR (value ("Q", 3), 12.0f, 1.0e-4f);

    for (int step = 0; step < 10; ++step)
        wheel (handle, -1.0f);

    EXPECT_NEAR (value ("Q", 3), 0.1f, 1.0e-4f);
}

TEST_F (EqualizerEditorFixture, WheelAwayFromTheHandlesChangesNothing)
{
    const auto plot = editor->getPlotArea();
    // Every handle sits at 0 dB, so a point at +10 dB is at least a third of the plot's height
    // away from each of them, even straight above band 7.
    wheel ({ xOf (plot, 900.0), yOf (plot, 10.0) }, 0.5f);

    for (int band = 0; band < EqualizerEditor::numBands; ++band)
        EXPECT_FLOAT_EQ (value ("Q", band), vantor::EqualizerModule::defaultQs[(size_t) band]);
}

TEST_F (EqualizerEditorFixture, DoubleClickOnAHandleResetsOnlyItsGain)
{
    set ("Gain", 10, 7.5f);
    set ("Q", 10, 3.0f);
    const auto frequency = value ("Freq", 10);

    EditLog gainLog;
    parameter ("Gain", 10).addListener (&gainLog);
    doubleClick (editor->getHandlePosition (10));
    // The reset may arrive through the message loop after the mouse calls have returned, so the
    // test pumps messages until it is seen. The log stays attached until then to catch the whole
    // edit.
    EXPECT_TRUE (editortest::pumpUntil ([&] { return value ("Gain", 10) == 0.0f; }, 2000));
    parameter ("Gain", 10).removeListener (&gainLog);

    EXPECT_EQ (value ("Freq", 10), frequency);
    EXPECT_FLOAT_EQ (value ("Q", 10), 3.0f);
    EXPECT_EQ (editor->getSelectedBand(), 10);
    // The presses open and close the drag's gestures; the reset is one more framed edit.
    EXPECT_EQ (std::count (gainLog.events.begin(), gainLog.events.end(), 'b'), std::count (gainLog.events.begin(), gainLog.events.end(), 'e'));
    EXPECT_EQ (gainLog.events.substr (gainLog.events.size() - 3), "bve");
}

TEST_F (EqualizerEditorFixture, DoubleClickInEmptySpaceBringsTheNearestFlatBand)
{
    const auto plot = editor->getPlotArea();

    // Bands 7 and 8 (900 Hz and 1.5 kHz) already have a gain; of the flat ones 500 Hz is nearest to 1 kHz.
    set ("Gain", 7, 3.0f);
    set ("Gain", 8, -3.0f);
    const juce::Point<float> click { xOf (plot, 1000.0), yOf (plot, 7.0) };

    doubleClick (click);

    EXPECT_EQ (editor->getSelectedBand(), 6);
    // The band takes both values from the click: its frequency moves from 500 Hz to about 1 kHz
    // and its gain from 0 to 7 dB.
    EXPECT_NEAR (value ("Freq", 6), hzAt (plot, click.x), 0.06);
    EXPECT_NEAR (value ("Gain", 6), 7.0f, 0.051f);
    EXPECT_EQ (value ("Freq", 5), 300.0f);
}

TEST_F (EqualizerEditorFixture, DoubleClickDoesNothingWithoutAFlatBandOrOutsideThePlot)
{
    const auto plot = editor->getPlotArea();

    // Outside the plot (in the panel's margin) with flat bands about.
    doubleClick ({ plot.getX() - 10.0f, plot.getCentreY() });

    for (int band = 0; band < EqualizerEditor::numBands; ++band)
        EXPECT_EQ (value ("Gain", band), 0.0f);

    // Every band with a gain of at least 0.05 dB: an empty-space double-click brings none.
    for (int band = 0; band < EqualizerEditor::numBands; ++band)
        set ("Gain", band, band % 2 == 0 ? 0.1f : -0.1f);

    doubleClick ({ xOf (plot, 1200.0), yOf (plot, -9.0) });
    // Gives a change that arrives late the chance to show up before the checks that nothing moved.
    editortest::pumpMessages (20);

    for (int band = 0; band < EqualizerEditor::numBands; ++band)
    {
        EXPECT_NEAR (std::abs (value ("Gain", band)), 0.1f, 1.0e-4f) << band;
        EXPECT_EQ (value ("Freq", band), vantor::EqualizerModule::defaultFrequencies[(size_t) band]) << band;
    }
}

TEST_F (EqualizerEditorFixture, ClosingDuringADragEndsItsGestures)
{
    EditLog frequencyLog, gainLog;
    parameter ("Freq", 7).addListener (&frequencyLog);
    parameter ("Gain", 7).addListener (&gainLog);

    const auto start = editor->getHandlePosition (7);
    press (start);
    dragTo (start.translated (10.0f, -10.0f), start);
    // No release is sent, so the end events can only come from the editor's destruction. The logs
    // are still attached because the parameters live in the module, not in the editor.
    generic.reset();
    editor = nullptr;

    parameter ("Gain", 7).removeListener (&gainLog);
    parameter ("Freq", 7).removeListener (&frequencyLog);
    EXPECT_TRUE (isOneFramedEdit (frequencyLog.events)) << frequencyLog.events;
    EXPECT_TRUE (isOneFramedEdit (gainLog.events)) << gainLog.events;
}

TEST_F (EqualizerEditorFixture, StartsOnBandEightAndFollowsTheSelection)
{
    EXPECT_EQ (editor->getSelectedBand(), 7);
    set ("Gain", 7, 2.5f);
    editortest::pumpMessages (10);

    // The child order is relied on below: frequency first, then gain, then Q.
    auto sliders = std::vector<juce::Slider*>();

    for (auto* child : editor->getChildren())
        if (auto* s = dynamic_cast<juce::Slider*> (child))
            sliders.push_back (s);

    ASSERT_EQ (sliders.size(), 3u);
    EXPECT_FLOAT_EQ ((float) sliders[0]->getValue(), 900.0f);
    EXPECT_FLOAT_EQ ((float) sliders[1]->getValue(), 2.5f);
    EXPECT_FLOAT_EQ ((float) sliders[2]->getValue(), 1.28f);

    press (editor->getHandlePosition (12));
    release (editor->getHandlePosition (12), editor->getHandlePosition (12));
    // Read without pumping messages, so the sliders must already follow the new band when the
    // mouse calls return. The pointers collected earlier are used again, so the editor must keep
    // the same three sliders across selections.
    EXPECT_FLOAT_EQ ((float) sliders[0]->getValue(), 10000.0f);
    EXPECT_FLOAT_EQ ((float) sliders[2]->getValue(), 0.95f);
}

//==============================================================================
TEST_F (EqualizerEditorFixture, CurvesAreRecomputedOnlyWhileShowingAndOnlyWhenSomethingChanged)
{
    if (! editortest::hasDisplay())
        GTEST_SKIP() << "needs a display";

    // Later counts are taken relative to this one, so updates made while the editor was being
    // built do not matter.
    const auto base = editor->getNumCurveUpdates();

    // Hidden (not on screen): band changes wait.
    set ("Gain", 4, 6.0f);
    editortest::pumpMessages (150);
    EXPECT_EQ (editor->getNumCurveUpdates(), base);

    // On screen: the next tick catches up, once.
    editor->addToDesktop (0);
    editor->setVisible (true);
    ASSERT_TRUE (editor->isShowing());
    EXPECT_TRUE (editortest::pumpUntil ([&] { return editor->getNumCurveUpdates() == base + 1; }, 2000));
    // The reference lists band 4 alone because the other bands have 0 dB gain and add nothing to
    // the total. The first curve point is at 20 Hz.
    EXPECT_NEAR (editor->getTotalResponseDb()[0], peakingreference::seriesDb (48000.0, { { 4, 180.0, 6.0, 1.10 } }, 20.0), 0.02);
    // Time passing without a change must not raise the count.
    editortest::pumpMessages (150);
    EXPECT_EQ (editor->getNumCurveUpdates(), base + 1);

    // A band change, then a rate change: one recomputation each.
    set ("Q", 4, 2.0f);
    EXPECT_TRUE (editortest::pumpUntil ([&] { return editor->getNumCurveUpdates() == base + 2; }, 2000));
    module.setRateAndBufferSizeDetails (96000.0, 512);
    EXPECT_TRUE (editortest::pumpUntil ([&] { return editor->getNumCurveUpdates() == base + 3; }, 2000));
    EXPECT_NEAR (editor->getCurveFrequency (EqualizerEditor::numCurvePoints - 1), 20000.0, 1.0e-6);
    editortest::pumpMessages (150);
    EXPECT_EQ (editor->getNumCurveUpdates(), base + 3);

    // A mouse edit marks the curve for the next tick.
    const auto handle = editor->getHandlePosition (4);
    press (handle);
    // Press, drag and release run without the message loop in between, so the parameter changes
    // they cause must end in a single recomputation.
    dragTo (handle.translated (0.0f, 20.0f), handle);
    release (handle.translated (0.0f, 20.0f), handle);
    EXPECT_TRUE (editortest::pumpUntil ([&] { return editor->getNumCurveUpdates() == base + 4; }, 2000));

    // Hiding stops the updates again, even though the editor has been on screen and is still on
    // the desktop.
    editor->setVisible (false);
    set ("Gain", 4, -6.0f);
    editortest::pumpMessages (150);
    EXPECT_EQ (editor->getNumCurveUpdates(), base + 4);
}
