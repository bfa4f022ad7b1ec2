/*
 * Checks the main editor component without a window: where its children sit, what its buttons and
 * level readouts say, which pixels it paints and which areas it marks for repainting. The fixture
 * builds a prepared processor and a component reading from it, and replaces the component's clock
 * with a plain number that tests advance by hand. Level tests follow one path: a peak reaches the
 * processor's atomics, either through a processed block or by direct assignment, then
 * timerCallback is called directly, and the result is read from a snapshot or a repaint recorder.
 * Nothing moves until that call, so its order after the peak and clock changes matters.
 */
#include "editor/MainComponent.h"
#include "editor/MorvaLookAndFeel.h"
#include "editor/Palette.h"
#include "engine/VantorAudioProcessor.h"

#include "TestSignals.h"
#include "editor/EditorTestSupport.h"
#include "engine/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using editortest::colourDistance;
using editortest::findChild;

namespace
{
juce::AudioBuffer<float> silence (int numSamples)
{
    return testsignals::silence (2, numSamples);
}

/** Stands in for the cached image of a component to record every area that a repaint of the
    component or of its children marks, in the component's coordinates; it draws nothing. */
struct RepaintRecorder : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    // Returning false tells JUCE that the repaint has been dealt with here, so it goes no further
    // up to a parent or window.
    bool invalidateAll() override
    {
        wholeComponent = true;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return false;
    }
    void releaseResources() override {}

    /** True when the marked areas cover all of the area. */
    bool covers (juce::Rectangle<int> area) const { return wholeComponent || areas.containsRectangle (area); }

    /** True when some marked area overlaps the area. */
    bool touched (juce::Rectangle<int> area) const
    {
        // A repaint of the whole component arrives without a rectangle, so the list alone is not
        // enough: the flag makes this true for whatever area is asked about. An expectation that
        // some area is untouched therefore also proves that no full repaint took place.
        for (const auto& r : areas)
            if (r.intersects (area))
                return true;

        return wholeComponent;
    }

    void clear()
    {
        areas.clear();
        wholeComponent = false;
    }

    juce::RectangleList<int> areas;
    bool wholeComponent = false;
};

struct MainComponentFixture : ::testing::Test
{
    // Declared before the component, which is built on a reference to it, so the processor is also
    // destroyed after it.
    std::unique_ptr<VantorAudioProcessor> processor = std::make_unique<VantorAudioProcessor>();
    MorvaLookAndFeel lookAndFeel;
    std::unique_ptr<MainComponent> main;
    double nowMs = 1000.0;

    void SetUp() override
    {
        testsupport::prepareProcessor (*processor, 2, 48000.0, 512);
        main = std::make_unique<MainComponent> (*processor);
        main->setLookAndFeel (&lookAndFeel);
        // Captures the fixture and reads nowMs at the time of the call, so a test moves time
        // forward just by adding to nowMs.
        main->millisecondClock = [this] { return nowMs; };
    }

    void TearDown() override
    {
        // The look and feel is a borrowed fixture member. It is detached and the component
        // destroyed here, while both it and the processor still exist.
        main->setLookAndFeel (nullptr);
        main.reset();
    }

    juce::Component& child (const juce::String& name)
    {
        auto* c = findChild (*main, name);
        // A fatal ASSERT cannot be used in a function that returns a value. A missing name is
        // recorded as a failure and the main component is returned instead, so callers never
        // dereference null.
        EXPECT_NE (c, nullptr) << name;
        return c != nullptr ? *c : *main;
    }

    juce::Image snapshot() const { return main->createComponentSnapshot (main->getLocalBounds()); }

    void process (const juce::AudioBuffer<float>& input)
    {
        // processBlock overwrites its buffer in place, so it works on a copy and the caller's
        // signal stays as it was.
        auto buffer = input;
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }
};

struct LayoutCase
{
    const char* name;
    int width, height;
    // Filled by position in the cases below. All nine have the same type, so two swapped entries
    // still compile and show up only as failed expectations.
    juce::Rectangle<int> reference, assistant, spectrum, inputLeft, inputRight, outputLeft, outputRight, toggle, page;
};

// Adds a parameter to the shared fixture, so TEST_P cases get the same processor, component and
// clock as the TEST_F ones.
class MainComponentLayout : public MainComponentFixture,
                            public ::testing::WithParamInterface<LayoutCase>
{
};
} // namespace

TEST_P (MainComponentLayout, PlacesEveryChild)
{
    const auto c = GetParam();
    main->setSize (c.width, c.height);

    EXPECT_EQ (child ("Reference match").getBounds(), c.reference);
    EXPECT_EQ (child ("Cadelle").getBounds(), c.assistant);
    EXPECT_EQ (child ("spectrumAnalyzer").getBounds(), c.spectrum);
    EXPECT_EQ (child ("inputMeterLeft").getBounds(), c.inputLeft);
    EXPECT_EQ (child ("inputMeterRight").getBounds(), c.inputRight);
    EXPECT_EQ (child ("outputMeterLeft").getBounds(), c.outputLeft);
    EXPECT_EQ (child ("outputMeterRight").getBounds(), c.outputRight);
    EXPECT_EQ (child ("Detailed controls").getBounds(), c.toggle);
    EXPECT_EQ (main->getPageBounds(), c.page);
}

// The two sizes differ by 60 in width and 20 in height, which shows what each edge follows. The
// toggle moves from (767, 709) to (707, 689), the spectrum narrows from 940 to 880, and the meters
// shorten from 494 to 474 while the input pair keeps its x.
INSTANTIATE_TEST_SUITE_P (
    MainComponent,
    MainComponentLayout,
    ::testing::Values (
        LayoutCase { "full_size", 960, 740, { 606, 26, 172, 44 }, { 784, 26, 172, 44 }, { 10, 101, 940, 110 }, { 2, 216, 19, 494 }, { 25, 216, 19, 494 }, { 916, 216, 19, 494 }, { 939, 216, 19, 494 }, { 767, 709, 144, 28 }, { 51, 221, 858, 480 } },
        LayoutCase { "smallest", 900, 720, { 546, 26, 172, 44 }, { 724, 26, 172, 44 }, { 10, 101, 880, 110 }, { 2, 216, 19, 474 }, { 25, 216, 19, 474 }, { 856, 216, 19, 474 }, { 879, 216, 19, 474 }, { 707, 689, 144, 28 }, { 51, 221, 798, 460 } }),
    [] (const auto& testParam) { return std::string (testParam.param.name); });

TEST_F (MainComponentFixture, HeaderTakesAllOfAShortWindow)
{
    main->setSize (960, 80);

    EXPECT_EQ (child ("Cadelle").getBounds().getWidth(), 172);
    EXPECT_EQ (child ("Cadelle").getBounds().getHeight(), 44);
    EXPECT_TRUE (child ("spectrumAnalyzer").getBounds().isEmpty());
    EXPECT_TRUE (child ("inputMeterLeft").getBounds().isEmpty());
    EXPECT_TRUE (child ("Detailed controls").getBounds().isEmpty());
    EXPECT_TRUE (main->getPageBounds().isEmpty());

    // Painting must also cope with children whose bounds are empty.
    EXPECT_FALSE (snapshot().isNull());
}

TEST_F (MainComponentFixture, ButtonsShowTheirTextsAndThePageToggleFlips)
{
    main->setSize (960, 740);
    auto& toggle = dynamic_cast<juce::Button&> (child ("Detailed controls"));
    auto& assistant = dynamic_cast<juce::Button&> (child ("Cadelle"));
    auto& reference = dynamic_cast<juce::Button&> (child ("Reference match"));

    EXPECT_EQ (assistant.getButtonText(), "CADELLE");
    EXPECT_EQ (reference.getButtonText(), "REFERENCE");
    EXPECT_EQ (toggle.getButtonText(), "Detailed controls");

    // triggerClick only posts a message; the click happens when the queue is pumped, so the text
    // must not be checked before that.
    toggle.triggerClick();
    editortest::pumpPostedMessages();
    EXPECT_EQ (toggle.getButtonText(), "Simple controls");

    toggle.triggerClick();
    editortest::pumpPostedMessages();
    EXPECT_EQ (toggle.getButtonText(), "Detailed controls");
    EXPECT_TRUE (assistant.isEnabled() && reference.isEnabled());
}

TEST (MainComponentText, FormatsLevelsAsTheReadoutsShowThem)
{
    EXPECT_EQ (MainComponent::formatLevel (0.0f), "-inf");
    EXPECT_EQ (MainComponent::formatLevel (-1.0f), "-inf");
    // 0.0009 is about -60.9 dB and reads as silence, while 0.001, exactly -60 dB, is still shown
    // as a number.
    EXPECT_EQ (MainComponent::formatLevel (0.0009f), "-inf");
    EXPECT_EQ (MainComponent::formatLevel (0.001f), "-60.0 dB");
    EXPECT_EQ (MainComponent::formatLevel (0.5f), "-6.0 dB");
    EXPECT_EQ (MainComponent::formatLevel (1.0f), "0.0 dB");
    EXPECT_EQ (MainComponent::formatLevel (2.0f), "6.0 dB");
}

TEST_F (MainComponentFixture, SnapshotShowsBackgroundSpectrumAndMeters)
{
    main->setSize (960, 740);
    // Expected colours repeat the layering over the background: 80% black, then 10% white for an
    // unlit segment or 80% lime or red for a lit one. The small tolerances below absorb rounding
    // in the blending.
    const auto unlit = kBackground.overlaidWith (juce::Colours::black.withAlpha (0.8f)).overlaidWith (juce::Colours::white.withAlpha (0.1f));
    const auto lime = kBackground.overlaidWith (juce::Colours::black.withAlpha (0.8f)).overlaidWith (juce::Colours::lime.withAlpha (0.8f));
    const auto red = kBackground.overlaidWith (juce::Colours::black.withAlpha (0.8f)).overlaidWith (juce::Colours::red.withAlpha (0.8f));

    // Meter segments are 494 / 30 pixels high, counted from the meter's bottom at y = 710.
    const auto segmentCentreY = [] (int i) { return (int) (216.0f + 494.0f - 494.0f / 30.0f * ((float) i - 0.5f)); };

    // Silence: every segment unlit.
    process (silence (512));
    main->timerCallback();
    auto image = snapshot();

    EXPECT_EQ (image.getPixelAt (5, 150), kBackground); // beside the spectrum
    EXPECT_EQ (image.getPixelAt (61, 521), kPanel); // the macro page, beside its knobs
    EXPECT_LE (colourDistance (image.getPixelAt (300, 180), kBackground.overlaidWith (juce::Colours::black.withAlpha (0.2f))), 1); // spectrum panel
    // x = 11 lies mid-width in the left meter, which spans 2 to 21. Segment 1 is sampled at y =
    // 701 and segment 28 at y = 257.
    EXPECT_LE (colourDistance (image.getPixelAt (11, segmentCentreY (1)), unlit), 2);
    EXPECT_LE (colourDistance (image.getPixelAt (11, segmentCentreY (28)), unlit), 2);

    // A full-scale sine: the input meters light segments 1 to 28, the 28th red.
    process (testsignals::sine (2, 512, 997.0, 48000.0, 1.0, juce::MathConstants<double>::halfPi));
    // The segment numbers below hold for a full-scale peak, so the test stops here if the signal
    // did not give one.
    ASSERT_FLOAT_EQ (processor->inputPeakLeft.load(), 1.0f);
    main->timerCallback();
    image = snapshot();

    for (const auto x : { 11, 34 })
    {
        EXPECT_LE (colourDistance (image.getPixelAt (x, segmentCentreY (1)), lime), 2);
        EXPECT_LE (colourDistance (image.getPixelAt (x, segmentCentreY (28)), red), 2);
        EXPECT_LE (colourDistance (image.getPixelAt (x, segmentCentreY (29)), unlit), 2);
    }
}

TEST_F (MainComponentFixture, ReadoutsFollowThePeaksAtMostFifteenTimesASecond)
{
    main->setSize (960, 740);
    const auto area = main->getReadoutBounds (false);
    // The readout spans both input meters, from x = 2 to 44, and ends at the window's bottom edge,
    // 714 + 26 = 740.
    EXPECT_EQ (area, juce::Rectangle<int> (2, 714, 42, 26));
    EXPECT_EQ (main->getReadoutBounds (true), juce::Rectangle<int> (916, 714, 42, 26));

    const auto readout = [&] { return snapshot().getClippedImage (area).createCopy(); };
    const auto same = [] (const juce::Image& a, const juce::Image& b) {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    const auto silent = readout();

    processor->inputPeakLeft = 0.5f;
    main->timerCallback();
    const auto half = readout();
    EXPECT_FALSE (same (half, silent));

    // 30 ms later a new peak waits; at 70 ms it shows.
    processor->inputPeakLeft = 0.25f;
    nowMs += 30.0;
    main->timerCallback();
    EXPECT_TRUE (same (readout(), half));

    // Only 40 ms after the previous callback but 70 ms after the last change of text, past the
    // 66.7 ms that fifteen a second allows. The wait must therefore count from the last update
    // shown, not from the last callback.
    nowMs += 40.0;
    main->timerCallback();
    EXPECT_FALSE (same (readout(), half));
}

TEST_F (MainComponentFixture, ReadoutsRepaintTheirOwnAreaOnTheClock)
{
    main->setSize (960, 740);
    main->setVisible (true); // repaints of a hidden component mark nothing
    const auto input = main->getReadoutBounds (false);
    const auto output = main->getReadoutBounds (true);

    auto* recorder = new RepaintRecorder();
    main->setCachedComponentImage (recorder); // the component owns it
    const auto tick = [&] {
        // Forgets earlier marks, so the expectations after a tick see that one callback's repaints
        // alone.
        recorder->clear();
        main->timerCallback();
    };

    // An input peak repaints the input readouts (besides the meter), and nothing of the header.
    processor->inputPeakLeft = 0.5f;
    tick();
    EXPECT_TRUE (recorder->covers (input)) << recorder->areas.getBounds().toString();
    EXPECT_FALSE (recorder->touched (output));
    EXPECT_FALSE (recorder->touched ({ 0, 0, 960, 96 }));

    // 30 ms later a new peak moves the meter only; at 70 ms the readouts follow.
    processor->inputPeakLeft = 0.25f;
    nowMs += 30.0;
    tick();
    EXPECT_TRUE (recorder->touched (child ("inputMeterLeft").getBounds()));
    EXPECT_FALSE (recorder->touched (input));

    nowMs += 40.0;
    tick();
    EXPECT_TRUE (recorder->covers (input));
    EXPECT_FALSE (recorder->touched (output));

    // A peak that changes no text repaints no readout, however late.
    processor->inputPeakLeft = 0.2501f;
    // 0.25 and 0.2501 both format as -12.0 dB. The long wait rules out the rate limit as the
    // reason nothing is repainted.
    nowMs += 1000.0;
    tick();
    EXPECT_FALSE (recorder->touched (input));

    // The output side on its own.
    processor->outputPeakRight = 0.125f;
    nowMs += 1000.0;
    tick();
    EXPECT_TRUE (recorder->covers (output));
    EXPECT_FALSE (recorder->touched (input));

    // Deletes the recorder, so the raw pointer is dangling from here on.
    main->setCachedComponentImage (nullptr);
}
