/*
 * Renders a LevelMeter into an image for a set of levels and checks, segment by segment, that the
 * pixels have the colour expected for the lit count and the zone. A MeterCase gives the linear
 * level and the number of segments it must light, and segmentColour blends the colour to compare
 * with. The component paints straight into a snapshot, so no window is opened.
 */
#include "editor/LevelMeter.h"
#include "editor/Palette.h"

#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
enum class Lit
{
    no,
    lime,
    yellow,
    red
};

// The colour a segment shows, over the meter's dark background on the window background.
juce::Colour segmentColour (Lit lit)
{
    // The blend repeats the paint order, background, dark layer, segment, so a changed alpha in
    // the meter has to be changed here too.
    const auto base = kBackground.overlaidWith (juce::Colours::black.withAlpha (0.8f));

    switch (lit)
    {
        case Lit::lime:
            return base.overlaidWith (juce::Colours::lime.withAlpha (0.8f));
        case Lit::yellow:
            return base.overlaidWith (juce::Colours::yellow.withAlpha (0.8f));
        case Lit::red:
            return base.overlaidWith (juce::Colours::red.withAlpha (0.8f));
        case Lit::no:
            break;
    }

    return base.overlaidWith (juce::Colours::white.withAlpha (0.1f));
}

struct MeterCase
{
    const char* name;
    float level;
    int litSegments;
};

class LevelMeterSegments : public ::testing::TestWithParam<MeterCase>
{
};
} // namespace

// Segment i (1 at the bottom) spans (i - 1) * 2.2 - 60 dB to i * 2.2 - 60 dB; lime up to
// segment 19, yellow 20 to 27, red 28 to 30.
TEST_P (LevelMeterSegments, LightsTheSegmentsBelowTheLevelInTheirZoneColours)
{
    const auto c = GetParam();
    vantor::LevelMeter meter;
    meter.setSize (19, 300); // 10-pixel segments
    meter.level = c.level;

    const auto image = meter.createComponentSnapshot (meter.getLocalBounds());

    for (int i = 1; i <= vantor::LevelMeter::numSegments; ++i)
    {
        const auto expected = i > c.litSegments ? Lit::no : (i <= 19 ? Lit::lime : (i <= 27 ? Lit::yellow : Lit::red));
        // Samples the middle of the 10-pixel segment, clear of the gaps: segment 1 gives y = 295,
        // segment 30 gives y = 5.
        const auto pixel = image.getPixelAt (9, 300 - 10 * i + 5);
        EXPECT_LE (editortest::colourDistance (pixel, segmentColour (expected)), 2) << "segment " << i;
    }

    // Between segments and at the sides the meter's own background shows, opaque.
    EXPECT_LE (editortest::colourDistance (image.getPixelAt (9, 300 - 10 * 5), kBackground.overlaidWith (juce::Colours::black.withAlpha (0.8f))), 2);
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 255);
}

INSTANTIATE_TEST_SUITE_P (LevelMeter,
                          LevelMeterSegments,
                          ::testing::Values (MeterCase { "silence", 0.0f, 0 },
                                             MeterCase { "negative", -0.5f, 0 },
                                             MeterCase { "just_above_minus_60_db", 0.0010001f, 1 },
                                             MeterCase { "minus_18_db", std::pow (10.0f, -18.0f / 20.0f), 20 },
                                             MeterCase { "full_scale", 1.0f, 28 },
                                             MeterCase { "plus_6_db", 2.0f, 30 }),
                          [] (const auto& testParam) { return std::string (testParam.param.name); });
