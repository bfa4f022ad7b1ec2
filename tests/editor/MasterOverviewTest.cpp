/*
 * Checks a page whose five knobs and three curve handles move groups of equaliser, imager and
 * maximizer parameters, both by the resulting values and by the edits a host hears. Tests set
 * parameters through the fixture, act on a knob or handle with synthetic mouse events or typed
 * text, and compare the values and a HostLog with what is expected. The drawn curve is compared
 * with a response computed separately by peakingreference. Off screen the page does not update
 * itself, so tests call refreshFromParameters or updateCurve; those of the automatic updates need
 * a display and pump the message loop.
 */
#include "editor/MasterOverview.h"
#include "editor/EditorTestKit.h"
#include "editor/EditorTestSupport.h"
#include "editor/PeakingReference.h"
#include "engine/ProcessorHarness.h"
#include "engine/VantorAudioProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

namespace
{
const juce::ModifierKeys leftButton (juce::ModifierKeys::leftButtonModifier);

// Everything the host hears, per host parameter ID: 'b', 'v', 'e' in order and the last value.
struct HostLog : juce::AudioProcessorListener
{
    explicit HostLog (VantorAudioProcessor& p)
        : processor (p)
    {
        // Edits made before the log exists are not recorded, so a test that needs a starting state
        // sets it up first. The destructor unregisters, so the processor has to outlive the log.
        processor.addListener (this);
    }

    ~HostLog() override { processor.removeListener (this); }

    juce::String idOf (int index) const
    {
        // The callbacks carry only an index, which is looked up in hostParameters. An index not
        // found there is logged as # and its number, so an edit of an unexpected parameter still
        // shows up in a failure message.
        for (auto* host : processor.hostParameters)
            if (host->getParameterIndex() == index)
                return host->getParameterID();

        return "#" + juce::String (index);
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        // One letter is appended per callback in order of arrival, so a gesture with two changes
        // leaves bvve. The value kept is the normalised one, from 0 to 1.
        events[idOf (index)].push_back ('v');
        values[idOf (index)] = value;
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events[idOf (index)].push_back ('b'); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events[idOf (index)].push_back ('e'); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    VantorAudioProcessor& processor;
    std::map<juce::String, std::string> events;
    std::map<juce::String, float> values;
};

// With a single b at the front and a single e at the back, all that lies between is v. So bve and
// bvve pass, be fails for having no value change, and bvebve fails as two gestures.
bool isOneFramedEdit (const std::string& events)
{
    return events.size() >= 3 && events.front() == 'b' && events.back() == 'e'
           && std::count (events.begin(), events.end(), 'b') == 1
           && std::count (events.begin(), events.end(), 'e') == 1;
}

class MasterOverviewFixture : public ::testing::Test
{
public:
    void SetUp() override { page.setSize (858, 480); } // the main component's page area

    void TearDown() override
    {
        // A test may have opened a window with showOnScreen. It is taken down before the members
        // are destroyed.
        if (page.isOnDesktop())
            page.removeFromDesktop();
    }

    juce::RangedAudioParameter& parameter (const char* module, const juce::String& id)
    {
        auto* p = testsupport::findParameter (*testsupport::findModule (processor, module), id);
        jassert (p != nullptr);
        return *p;
    }

    void set (const char* module, const juce::String& id, float value)
    {
        auto& p = parameter (module, id);
        // JUCE parameters are set from 0 to 1, so the plain value goes through the parameter's own
        // range; value() does the inverse. No gesture is opened around the change.
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    float value (const char* module, const juce::String& id)
    {
        auto& p = parameter (module, id);
        return p.convertFrom0to1 (p.getValue());
    }

    void setBand (int band, float frequencyHz, float gainDb)
    {
        set ("Graphic EQ", "Freq" + juce::String (band), frequencyHz);
        set ("Graphic EQ", "Gain" + juce::String (band), gainDb);
    }

    // The event takes the current position and then that of the press, so a drag needs both. The
    // release carries no modifiers, because the button is already up by then.
    void press (juce::Point<float> at) { page.mouseDown (testsupport::mouseEventAt (page, at, at, leftButton)); }
    void dragTo (juce::Point<float> to, juce::Point<float> from) { page.mouseDrag (testsupport::mouseEventAt (page, to, from, leftButton)); }
    void release (juce::Point<float> at, juce::Point<float> from) { page.mouseUp (testsupport::mouseEventAt (page, at, from, {})); }

    void showOnScreen()
    {
        // A component counts as showing only when it is visible and has a window, so both calls
        // are needed before the page updates itself.
        page.addToDesktop (0);
        page.setVisible (true);
    }

    // Declared before the page, which is built on it: members are destroyed in reverse order, so
    // the page goes first.
    VantorAudioProcessor processor;
    MasterOverview page { processor };
};

// Normalised values of the module ranges, written out: gains -12..12, widths 0..2, threshold -60..0.
float gainNorm (double db) { return (float) ((db + 12.0) / 24.0); }
float widthNorm (double w) { return (float) (w / 2.0); }
// Worked out by hand rather than through the parameter, so that a changed range makes the tests
// fail. For example, -8 dB gives 52 / 60 = 0.867.
float thresholdNorm (double db) { return (float) ((db + 60.0) / 60.0); }
} // namespace

//==============================================================================
// One control edit, as a user types it into the knob: what the host hears.
struct MacroCase
{
    const char* name;
    // Runs before the log is attached, so its own changes do not count as host edits.
    std::function<void (MasterOverviewFixture&)> setUp;
    int control;
    // The knob's reading after setUp, in its own unit: for the bass case the mean (2 + 4 + 0) / 3
    // = 2 dB.
    float shownBefore;
    // Typing sets the reading, and the parameters move by the difference: 5 over a shown 2 adds 3
    // dB, so gains of 2, 4 and 0 become 5, 7 and 3.
    const char* typed;
    std::map<juce::String, float> expected; // host ID -> normalised value, all framed by gestures
    const char* clearedBypass; // host ID of the bypass switched off, or null
};

class MasterOverviewMacroTest : public MasterOverviewFixture,
                                public ::testing::WithParamInterface<MacroCase>
{
};

TEST_P (MasterOverviewMacroTest, EditMovesExactlyItsParametersAsFramedHostEdits)
{
    const auto& c = GetParam();
    c.setUp (*this);
    // The page is not on screen, so the knob takes up the set-up values only when asked to.
    page.refreshFromParameters();

    auto& knob = page.getKnob (c.control);
    EXPECT_NEAR (knob.getValue(), c.shownBefore, 1.0e-4);

    HostLog log (processor);
    testsupport::typeValue (knob, c.typed);

    std::map<juce::String, float> expected = c.expected;

    for (const auto& [id, events] : log.events)
    {
        // Handled before the lookup, because the bypass is not listed in expected. Where
        // clearedBypass is null, a bypass edit falls through and fails as unexpected.
        if (c.clearedBypass != nullptr && id == c.clearedBypass)
        {
            EXPECT_EQ (events, "v") << id; // switched off once, with no gesture
            EXPECT_EQ (log.values[id], 0.0f);
            continue;
        }

        const auto it = expected.find (id);
        // Has to be fatal, as the iterator is dereferenced below.
        ASSERT_NE (it, expected.end()) << "unexpected host edit of " << id << ": " << events;
        EXPECT_TRUE (isOneFramedEdit (events)) << id << ": " << events;
        EXPECT_NEAR (log.values[id], it->second, 1.0e-5f) << id;
        // Striking off what was heard leaves the edits that never came, which the next loop
        // reports.
        expected.erase (it);
    }

    for (const auto& [id, v] : expected)
        ADD_FAILURE() << "no host edit of " << id;

    // The loop above judges a bypass edit only if it meets one, so a bypass that was never touched
    // has to be caught here.
    if (c.clearedBypass != nullptr)
    {
        EXPECT_EQ (log.events.count (c.clearedBypass), 1u) << c.clearedBypass;
    }
}

INSTANTIATE_TEST_SUITE_P (
    MasterOverview,
    MasterOverviewMacroTest,
    ::testing::Values (
        // Three bands below 250 Hz; one at exactly 250 Hz belongs to "Body", one at 3 kHz to "Air".
        MacroCase { "bassMovesOnlyTheBandsBelow250Hz",
                    [] (MasterOverviewFixture& f) {
                        // Bypassed to begin with, so that the edit also has to switch the
                        // equaliser back on.
                        f.set ("Graphic EQ", "Bypass", 1.0f);
                        f.setBand (0, 60.0f, 2.0f);
                        f.setBand (1, 200.0f, 4.0f);
                        f.setBand (2, 240.0f, 0.0f);
                        f.setBand (3, 250.0f, 1.0f);
                        f.setBand (4, 3000.0f, 1.0f);
                    },
                    MasterOverview::bass,
                    2.0f,
                    "5",
                    { { "Graphic EQ_Gain0", gainNorm (5.0) }, { "Graphic EQ_Gain1", gainNorm (7.0) }, { "Graphic EQ_Gain2", gainNorm (3.0) } },
                    "Graphic EQ_Bypass" },
        MacroCase { "bodyMovesTheFiveDefaultMidBands",
                    [] (MasterOverviewFixture&) {},
                    MasterOverview::body,
                    0.0f,
                    "-2.5",
                    { { "Graphic EQ_Gain5", gainNorm (-2.5) }, { "Graphic EQ_Gain6", gainNorm (-2.5) }, { "Graphic EQ_Gain7", gainNorm (-2.5) }, { "Graphic EQ_Gain8", gainNorm (-2.5) }, { "Graphic EQ_Gain9", gainNorm (-2.5) } },
                    nullptr },
        // A band at the limit stays there; the others rise by the whole change.
        MacroCase { "airStopsABandAtItsLimit",
                    [] (MasterOverviewFixture& f) { f.set ("Graphic EQ", "Gain12", 11.0f); },
                    MasterOverview::air,
                    2.2f,
                    "5.2",
                    { { "Graphic EQ_Gain10", gainNorm (3.0) }, { "Graphic EQ_Gain11", gainNorm (3.0) }, { "Graphic EQ_Gain12", gainNorm (12.0) }, { "Graphic EQ_Gain13", gainNorm (3.0) }, { "Graphic EQ_Gain14", gainNorm (3.0) } },
                    nullptr },
        MacroCase { "widthLeavesTheBassWidthAlone",
                    [] (MasterOverviewFixture& f) {
                        f.set ("Stereo Imager", "LowMidWidth", 0.9f);
                        f.set ("Stereo Imager", "HighMidWidth", 1.1f);
                        f.set ("Stereo Imager", "HighWidth", 1.3f);
                        f.set ("Stereo Imager", "Bypass", 1.0f);
                    },
                    MasterOverview::width,
                    110.0f,
                    "100",
                    { { "Stereo Imager_LowMidWidth", widthNorm (0.8) }, { "Stereo Imager_HighMidWidth", widthNorm (1.0) }, { "Stereo Imager_HighWidth", widthNorm (1.2) } },
                    "Stereo Imager_Bypass" },
        MacroCase { "loudnessLowersTheThreshold",
                    [] (MasterOverviewFixture& f) {
                        f.set ("Maximizer", "Threshold", -6.0f);
                        f.set ("Maximizer", "Bypass", 1.0f);
                    },
                    MasterOverview::loudness,
                    6.0f,
                    "8",
                    { { "Maximizer_Threshold", thresholdNorm (-8.0) } },
                    "Maximizer_Bypass" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// The fifteen bands are divided among bass, body and air by their current frequency, not by their
// index. Numbers on either side of the valid controls give an empty list.
TEST_F (MasterOverviewFixture, ControlParametersFollowTheBandFrequencies)
{
    EXPECT_EQ (page.getControlParameters (MasterOverview::bass).size(), 5u);
    EXPECT_EQ (page.getControlParameters (MasterOverview::body).size(), 5u);
    EXPECT_EQ (page.getControlParameters (MasterOverview::air).size(), 5u);
    EXPECT_EQ (page.getControlParameters (MasterOverview::width).size(), 3u);
    EXPECT_EQ (page.getControlParameters (MasterOverview::loudness).size(), 1u);
    EXPECT_TRUE (page.getControlParameters (5).empty());
    EXPECT_TRUE (page.getControlParameters (-1).empty());

    // A band moved across 250 Hz belongs to the other control from then on.
    set ("Graphic EQ", "Freq4", 250.0f);
    // 250 Hz itself counts as body, so bass drops from 5 to 4 and body grows from 5 to 6. The new
    // grouping holds without a refresh being called.
    EXPECT_EQ (page.getControlParameters (MasterOverview::bass).size(), 4u);
    EXPECT_EQ (page.getControlParameters (MasterOverview::body).size(), 6u);
}

// The knob has to keep the set of bands it was pressed with. If the release went by the zone's
// current bands, band 4 would keep an open gesture and band 5 would get an end without a begin.
TEST_F (MasterOverviewFixture, ABandMovedAcrossTheBoundaryDuringADragLeavesNoHeldGesture)
{
    HostLog log (processor);
    auto& knob = page.getKnob (MasterOverview::bass);
    const auto centre = knob.getLocalBounds().getCentre().toFloat();

    // The press and a first step are made while bands 0 to 4 are still the ones in the zone.
    knob.mouseDown (testsupport::mouseEventAt (knob, centre, centre));
    knob.mouseDrag (testsupport::mouseEventAt (knob, centre.translated (0.0f, -20.0f), centre));

    // Automation, from the host's own thread: 300 Hz moves into the bass zone, 180 Hz out of it.
    std::thread host ([this] {
        for (auto* p : processor.hostParameters)
        {
            if (p->getParameterID() == "Graphic EQ_Freq5")
                p->setValue (p->getTarget()->convertTo0to1 (200.0f));
            else if (p->getParameterID() == "Graphic EQ_Freq4")
                p->setValue (p->getTarget()->convertTo0to1 (400.0f));
        }
    });
    // Joining completes both frequency changes before the second drag step, and the pump lets the
    // page handle the messages they caused.
    host.join();
    editortest::pumpMessages (20);

    knob.mouseDrag (testsupport::mouseEventAt (knob, centre.translated (0.0f, -40.0f), centre));
    knob.mouseUp (testsupport::mouseEventAt (knob, centre.translated (0.0f, -40.0f), centre, {}));

    for (const auto& [id, events] : log.events)
        EXPECT_EQ (std::count (events.begin(), events.end(), 'b'), std::count (events.begin(), events.end(), 'e')) << id << ": " << events;

    // Bands 0 to 4 were the drag's: one framed edit each. Band 5 joined later: untouched until the next drag.
    for (int band = 0; band < 5; ++band)
        EXPECT_TRUE (isOneFramedEdit (log.events["Graphic EQ_Gain" + juce::String (band)])) << band;

    // Looked up with count, since operator[] would insert an entry for the band.
    EXPECT_EQ (log.events.count ("Graphic EQ_Gain5"), 0u);
    EXPECT_GT (value ("Graphic EQ", "Gain0"), 0.5f);
    EXPECT_EQ (value ("Graphic EQ", "Gain5"), 0.0f);
}

TEST_F (MasterOverviewFixture, ClosingDuringADragEndsItsGestures)
{
    // A page of its own, so that it can be destroyed in mid-drag. No mouse release is sent, which
    // leaves it to the destructor to close the gestures on the air bands, 10 to 14.
    auto owned = std::make_unique<MasterOverview> (processor);
    owned->setSize (858, 480);
    HostLog log (processor);

    const auto handle = owned->getHandlePosition (2);
    owned->mouseDown (testsupport::mouseEventAt (*owned, handle, handle, leftButton));
    owned->mouseDrag (testsupport::mouseEventAt (*owned, handle.translated (0.0f, -30.0f), handle, leftButton));
    owned.reset();

    for (int band = 10; band < 15; ++band)
        EXPECT_TRUE (isOneFramedEdit (log.events["Graphic EQ_Gain" + juce::String (band)])) << band;
}

//==============================================================================
TEST_F (MasterOverviewFixture, LaysOutThePlotAndTheKnobsInThePageArea)
{
    // The page is 858 wide and the plot keeps 44 free on either side: 858 - 88 = 770.
    EXPECT_EQ (page.getPlotArea(), juce::Rectangle<float> (44.0f, 78.0f, 770.0f, 196.0f));

    // The knobs are 163 apart: 145 for the knob and a gap of 18.
    const int xs[] = { 29, 192, 355, 518, 681 };

    for (int i = 0; i < MasterOverview::numControls; ++i)
        EXPECT_EQ (page.getKnob (i).getBounds(), juce::Rectangle<int> (xs[i], 330, 145, 110)) << i;

    // Handles on the flat curve: on the 0 dB line at 80 Hz, 1 kHz and 10 kHz.
    const double hz[] = { 80.0, 1000.0, 10000.0 };

    for (int h = 0; h < MasterOverview::numHandles; ++h)
    {
        // The axis is logarithmic from 20 Hz to 20 kHz, a factor of 1000. For 1 kHz t is ln 50 /
        // ln 1000 = 0.566, which puts the handle at about x = 480.
        const auto t = std::log (hz[h] / 20.0) / std::log (1000.0);
        EXPECT_NEAR (page.getHandlePosition (h).x, 44.0 + 770.0 * t, 1.0e-3) << h;
        EXPECT_NEAR (page.getHandlePosition (h).y, 78.0 + 98.0, 1.0e-3) << h;
    }

    EXPECT_EQ (page.getKnob (MasterOverview::bass).getName(), "Bass");
    EXPECT_EQ (page.getKnob (MasterOverview::loudness).getName(), "Loudness");
    EXPECT_EQ (testsupport::shownText (page.getKnob (MasterOverview::width)), "100.0 %");
}

TEST_F (MasterOverviewFixture, HandleDragRaisesItsBandsTwentyFourDecibelsPerPlotHeight)
{
    // Bypassed so that both outcomes show: a miss must cause no edit at all, not even of the
    // bypass, and a hit must switch it off.
    set ("Graphic EQ", "Bypass", 1.0f);
    HostLog log (processor);
    const auto handle = page.getHandlePosition (0);
    const auto quarterUp = handle.translated (0.0f, -196.0f / 4.0f);

    // 24 pixels away is out of reach; 23 takes the handle.
    press (handle.translated (24.0f, 0.0f));
    dragTo (quarterUp, handle);
    release (quarterUp, handle);
    EXPECT_TRUE (log.events.empty());

    press (handle.translated (0.0f, 23.0f));
    // Travel counts from the point pressed, not from the handle's centre. Both points lie 23
    // pixels low, so it is 49 pixels, a quarter of 196, and 24 / 4 = 6 dB; counted from the centre
    // it would be 26 pixels and about 3.2 dB.
    dragTo (quarterUp.translated (0.0f, 23.0f), handle);
    // The release lies 23 pixels above the last drag point, yet the gains stay at 6 dB: only drag
    // steps move them.
    release (quarterUp, handle);

    for (int band = 0; band < 5; ++band)
    {
        EXPECT_NEAR (value ("Graphic EQ", "Gain" + juce::String (band)), 6.0f, 1.0e-4f) << band;
        EXPECT_TRUE (isOneFramedEdit (log.events["Graphic EQ_Gain" + juce::String (band)])) << band;
    }

    EXPECT_EQ (value ("Graphic EQ", "Bypass"), 0.0f);
    EXPECT_EQ (value ("Graphic EQ", "Gain5"), 0.0f);

    // The whole plot height would add 24 dB: it stops at +12.
    page.updateCurve();
    // The raised bass bands also lift the curve slightly at 1 kHz. The handle sits on the curve,
    // so its position is read after the update.
    const auto body = page.getHandlePosition (1);
    press (body);
    dragTo (body.translated (0.0f, -196.0f), body);
    release (body, body);

    for (int band = 5; band < 10; ++band)
        EXPECT_NEAR (value ("Graphic EQ", "Gain" + juce::String (band)), 12.0f, 1.0e-4f) << band;
}

TEST_F (MasterOverviewFixture, HandlesSitOnTheDrawnCurve)
{
    // Puts a bell right at the 80 Hz of the bass handle.
    setBand (3, 80.0f, 9.0f);
    page.updateCurve();

    // 80 Hz lies 0.2007 of the way along the logarithmic axis, and with 256 points 0.2007 * 255 =
    // 51.2, so point 51 is the nearest. The plot reaches 15 dB above its middle, where a handle
    // stops.
    const auto expectedDb = std::min (page.getResponseDb()[51], 15.0f);
    // The plot shows 30 dB over its 196 pixels, so 9 dB lies about 59 pixels above the 0 dB line
    // at y = 176. Dragging uses another scale, 24 dB per plot height.
    EXPECT_NEAR (page.getHandlePosition (0).y, 78.0f + 98.0f - 196.0f * expectedDb / 30.0f, 1.0e-3f);
    // Rules out a flat curve, on which the position check would pass without the band having had
    // any effect.
    EXPECT_GT (expectedDb, 8.0f);
}

//==============================================================================
struct CurveCase
{
    const char* name;
    double sampleRate; // 0: not prepared
    // Bands not listed keep their default gain of 0 dB and add nothing to the curve.
    std::vector<peakingreference::Band> bands;
};

class MasterOverviewCurveTest : public MasterOverviewFixture,
                                public ::testing::WithParamInterface<CurveCase>
{
};

TEST_P (MasterOverviewCurveTest, CurveIsTheAnalyticResponseOfTheBands)
{
    const auto& c = GetParam();

    // A rate of 0 leaves the processor as constructed, and the page then has to draw as if at 48
    // kHz. Setting the rate is enough, since the curve does not need a prepared audio path.
    if (c.sampleRate > 0.0)
        processor.setRateAndBufferSizeDetails (c.sampleRate, 512);

    for (const auto& b : c.bands)
    {
        setBand (b.index, (float) b.frequencyHz, (float) b.gainDb);
        set ("Graphic EQ", "Q" + juce::String (b.index), (float) b.q);
    }

    page.updateCurve();
    const auto rate = c.sampleRate > 0.0 ? c.sampleRate : 48000.0;
    auto worst = 0.0;

    for (int i = 0; i < MasterOverview::numCurvePoints; ++i)
    {
        const auto hz = peakingreference::pointFrequency (i, MasterOverview::numCurvePoints, rate);
        // The tolerance is relative to the frequency, because the points run from the low bass to
        // the top of the range.
        EXPECT_NEAR (page.getCurveFrequency (i), hz, hz * 1.0e-9) << i;
        // Keeping only the largest error gives one message instead of one for each point that is
        // off.
        worst = std::max (worst, std::abs (page.getResponseDb()[(size_t) i] - peakingreference::seriesDb (rate, c.bands, hz)));
    }

    EXPECT_LT (worst, 0.02) << "largest difference in dB";

    // Bypassed, the page shows the flat line; switched on again, the bands.
    set ("Graphic EQ", "Bypass", 1.0f);
    page.updateCurve();

    for (const auto level : page.getResponseDb())
        EXPECT_EQ (level, 0.0f);

    set ("Graphic EQ", "Bypass", 0.0f);
    page.updateCurve();
    // The full curve was compared above, so one point near the middle is enough to show that the
    // bands are back.
    EXPECT_NEAR (page.getResponseDb()[128], peakingreference::seriesDb (rate, c.bands, peakingreference::pointFrequency (128, 256, rate)), 0.02);
}

// At 32 kHz half the rate is 16 kHz, below the band set to 20 kHz, so its centre has to be
// limited, as do the points. The three wide 12 dB bells from 300 to 340 Hz overlap, so the curve
// is right only if their levels in dB add up.
INSTANTIATE_TEST_SUITE_P (
    MasterOverview,
    MasterOverviewCurveTest,
    ::testing::Values (CurveCase { "unpreparedDrawsAt48k", 0.0, { { 1, 45.0, 5.0, 0.84 }, { 8, 1500.0, -6.0, 1.28 }, { 13, 15000.0, 4.0, 2.0 } } },
                       CurveCase { "centresAndPointsLimitedAt32k", 32000.0, { { 14, 20000.0, 8.0, 0.76 }, { 6, 500.0, 3.0, 4.0 } } },
                       CurveCase { "overlappingBellsAt96k", 96000.0, { { 5, 300.0, 12.0, 0.5 }, { 6, 320.0, 12.0, 0.5 }, { 7, 340.0, 12.0, 0.5 } } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST_F (MasterOverviewFixture, RecomputesOnlyWhileShowingAndOnlyWhenSomethingChanged)
{
    if (! editortest::hasDisplay())
        GTEST_SKIP() << "needs a display";

    // Later counts are relative to this one, as building and sizing the page may already have
    // computed curves.
    const auto base = page.getNumCurveUpdates();

    set ("Graphic EQ", "Gain2", 4.0f);
    // The page is not showing yet. The wait leaves time for an update that must not come.
    editortest::pumpMessages (200);
    EXPECT_EQ (page.getNumCurveUpdates(), base);

    showOnScreen();
    ASSERT_TRUE (page.isShowing());
    // The change made while hidden is caught up with on showing, by a single recomputation. The
    // pump after it would reveal a surplus one.
    EXPECT_TRUE (editortest::pumpUntil ([&] { return page.getNumCurveUpdates() == base + 1; }, 2000));
    editortest::pumpMessages (200);
    EXPECT_EQ (page.getNumCurveUpdates(), base + 1);

    // Bypass, a band, the rate: one recomputation each.
    set ("Graphic EQ", "Bypass", 1.0f);
    EXPECT_TRUE (editortest::pumpUntil ([&] { return page.getNumCurveUpdates() == base + 2; }, 2000));
    set ("Graphic EQ", "Bypass", 0.0f);
    EXPECT_TRUE (editortest::pumpUntil ([&] { return page.getNumCurveUpdates() == base + 3; }, 2000));
    processor.setRateAndBufferSizeDetails (44100.0, 512);
    EXPECT_TRUE (editortest::pumpUntil ([&] { return page.getNumCurveUpdates() == base + 4; }, 2000));
    editortest::pumpMessages (200);
    EXPECT_EQ (page.getNumCurveUpdates(), base + 4);

    // A change of a width or the threshold leaves the curve alone.
    set ("Stereo Imager", "HighWidth", 1.5f);
    set ("Maximizer", "Threshold", -3.0f);
    editortest::pumpMessages (200);
    EXPECT_EQ (page.getNumCurveUpdates(), base + 4);

    // Once hidden again, the page must let even a band change pass without recomputing.
    page.setVisible (false);
    set ("Graphic EQ", "Gain2", -4.0f);
    editortest::pumpMessages (200);
    EXPECT_EQ (page.getNumCurveUpdates(), base + 4);
}

TEST_F (MasterOverviewFixture, KnobsFollowHostAutomationExceptTheOneHeld)
{
    if (! editortest::hasDisplay())
        GTEST_SKIP() << "needs a display";

    showOnScreen();
    auto& width = page.getKnob (MasterOverview::width);
    auto& loudness = page.getKnob (MasterOverview::loudness);
    const auto centre = width.getLocalBounds().getCentre().toFloat();

    // The width knob is held; the host moves both.
    width.mouseDown (testsupport::mouseEventAt (width, centre, centre));

    // The names match the two MidWidth parameters and HighWidth, which are the width knob's three.
    // All go to 1.5, so its mean becomes 150 %.
    std::thread host ([this] {
        for (auto* p : processor.hostParameters)
        {
            if (p->getParameterID() == "Maximizer_Threshold")
                p->setValue (p->getTarget()->convertTo0to1 (-9.0f));
            else if (p->getParameterID().endsWith ("MidWidth") || p->getParameterID() == "Stereo Imager_HighWidth")
                p->setValue (p->getTarget()->convertTo0to1 (1.5f));
        }
    });
    host.join();

    // The loudness knob reaching 9, for a threshold of -9 dB, proves that the page has refreshed
    // since the change. Only then does an unmoved width knob show that it was held back, and the
    // further 120 ms leave room for a late move.
    EXPECT_TRUE (editortest::pumpUntil ([&] { return std::abs (loudness.getValue() - 9.0) < 1.0e-4; }, 2000));
    editortest::pumpMessages (120);
    EXPECT_NEAR (width.getValue(), 100.0, 1.0e-4);

    // Released without a drag, so the user changed nothing and the knob catches up with the host's
    // values.
    width.mouseUp (testsupport::mouseEventAt (width, centre, centre, {}));
    EXPECT_TRUE (editortest::pumpUntil ([&] { return std::abs (width.getValue() - 150.0) < 1.0e-3; }, 2000));
}
