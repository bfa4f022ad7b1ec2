#include "editor/MorvaLookAndFeel.h"
#include "editor/Palette.h"

#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

using editortest::colourDistance;
using editortest::makeCanvas;

namespace
{
// A channel mapped by JUCE's brighter/darker rules, worked out by hand: factor 1 / (1 + a) first,
// result truncated toward zero.
juce::uint8 brighterChannel (int c, float amount)
{
    const auto factor = 1.0f / (1.0f + amount);
    // Moves the channel toward 255 by shrinking its distance from it: 100 with amount 0.1 gives
    // 255 - 155 / 1.1 = 114.09, so 114. 255 stays 255.
    return (juce::uint8) (255.0f - (255.0f - (float) c) * factor);
}

juce::uint8 darkerChannel (int c, float amount)
{
    const auto factor = 1.0f / (1.0f + amount);
    // The cast drops the fraction instead of rounding: 200 with amount 0.15 gives 173.9, so 173.
    return (juce::uint8) ((float) c * factor);
}

juce::Colour mix (juce::Colour a, juce::Colour b, float t)
{
    // t = 0 gives a and t = 1 gives b.
    return a.interpolatedWith (b, t);
}
} // namespace

TEST (Palette, LookAndFeelHoldsTheDerivedShades)
{
    // The progress track: 0x25 * (1 / 1.3) = 28.46 gives 0xFF1C1C1C. The outline: the text colour
    // at 0.18 * 255 = 45.9, rounded to 0x2E.
    MorvaLookAndFeel lookAndFeel;
    EXPECT_EQ (lookAndFeel.findColour (juce::ProgressBar::backgroundColourId).getARGB(), 0xff1c1c1cu);
    EXPECT_EQ (lookAndFeel.findColour (juce::AlertWindow::outlineColourId).getARGB(), 0x2ee8e6dcu);
    EXPECT_EQ (lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId), kBackground);
    EXPECT_EQ (lookAndFeel.findColour (juce::Slider::textBoxOutlineColourId).getARGB(), 0u);
}

TEST (Palette, UiFontIsAnInstalledFaceWithRealBold)
{
    const auto font = makeUiFont();
    EXPECT_FLOAT_EQ (font.getHeight(), 14.0f);
    EXPECT_FALSE (font.isBold());

    const auto installed = juce::Font::findAllTypefaceNames();
    const auto* typeface = font.getTypefacePtr().get();
    ASSERT_NE (typeface, nullptr);
    EXPECT_TRUE (installed.contains (typeface->getName())) << typeface->getName();

    // A face that is not installed reports its ascent as the full height and loses its bold.
    EXPECT_LT (font.getAscent(), font.getHeight() * 0.97f);

    const auto bold = font.withHeight (21.0f).boldened();
    EXPECT_TRUE (bold.getTypefacePtr()->getStyle().containsIgnoreCase ("bold")) << bold.getTypefacePtr()->getStyle();
    // A real bold face has wider letters, so equal widths would mean that the regular face was
    // still being used.
    EXPECT_GT (bold.getStringWidthFloat ("MASTERING"), font.withHeight (21.0f).getStringWidthFloat ("MASTERING"));

    MorvaLookAndFeel lookAndFeel;
    const auto title = lookAndFeel.getAlertWindowTitleFont();
    EXPECT_FLOAT_EQ (title.getHeight(), 21.0f);
    EXPECT_TRUE (title.isBold());
    EXPECT_EQ (lookAndFeel.getAlertWindowMessageFont(), font);
}

TEST (Palette, UiFontDrawsTheArrowGlyphs)
{
    for (const auto codePoint : { 0x2191, 0x2193 })
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (makeUiFont(), juce::String::charToString ((juce::juce_wchar) codePoint), 0.0f, 0.0f);
        ASSERT_EQ (glyphs.getNumGlyphs(), 1);
        // The false leaves whitespace glyphs out of the box, so an arrow mapped to a blank glyph
        // gives an empty box and fails.
        EXPECT_FALSE (glyphs.getBoundingBox (0, 1, false).isEmpty()) << codePoint;
    }
}

struct ButtonCase
{
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char* name;
    bool enabled, highlighted, down;
};

class ButtonBackgroundTest : public ::testing::TestWithParam<ButtonCase>
{
};

TEST_P (ButtonBackgroundTest, BodyIsTheShadedButtonColour)
{
    const auto c = GetParam();
    MorvaLookAndFeel lookAndFeel;
    juce::TextButton button ("b");
    button.setSize (80, 41);
    button.setEnabled (c.enabled);

    auto image = makeCanvas (80, 41, juce::Colours::black);
    {
        juce::Graphics g (image);
        lookAndFeel.drawButtonBackground (g, button, kAccent, c.highlighted, c.down);
    }

    // Expected colour worked out channel by channel from the shading rules.
    auto expected = kAccent.withMultipliedAlpha (c.enabled ? 1.0f : 0.4f);
    // The order matters because each step truncates. A channel of 100 is brightened to 116 and
    // then darkened to 100; darkening first would give 86 and then 104.
    if (c.highlighted)
        expected = juce::Colour::fromRGBA (brighterChannel (expected.getRed(), 0.12f),
                                           brighterChannel (expected.getGreen(), 0.12f),
                                           brighterChannel (expected.getBlue(), 0.12f),
                                           expected.getAlpha());
    if (c.down)
        expected = juce::Colour::fromRGBA (darkerChannel (expected.getRed(), 0.15f),
                                           darkerChannel (expected.getGreen(), 0.15f),
                                           darkerChannel (expected.getBlue(), 0.15f),
                                           expected.getAlpha());

    // Body area (1, 1, 78, 39): the gradient runs from brighter (0.1) at y = 1 to the colour at
    // y = 40; the shadow (0xFF171717) lies beneath it, the canvas is black.
    const auto top = juce::Colour::fromRGBA (brighterChannel (expected.getRed(), 0.1f),
                                             brighterChannel (expected.getGreen(), 0.1f),
                                             brighterChannel (expected.getBlue(), 0.1f),
                                             expected.getAlpha());
    // The half pixel samples the row at its centre: row 20 gives 19.5 / 39 = 0.5, the exact middle
    // of the gradient, and row 35 gives about 0.88.
    const auto atRow = [&] (int y) { return mix (top, expected, ((float) y + 0.5f - 1.0f) / 39.0f); };
    // This counts most in the disabled case, where the body's alpha is multiplied by 0.4 and the
    // shadow shows through.
    const auto overShadow = [&] (juce::Colour body) { return juce::Colour (0xff171717).overlaidWith (body); };

    EXPECT_LE (colourDistance (image.getPixelAt (40, 20), overShadow (atRow (20))), 3);
    EXPECT_LE (colourDistance (image.getPixelAt (40, 35), overShadow (atRow (35))), 3);
}

INSTANTIATE_TEST_SUITE_P (MorvaLookAndFeel,
                          ButtonBackgroundTest,
                          ::testing::Values (ButtonCase { "normal", true, false, false },
                                             ButtonCase { "disabled", false, false, false },
                                             ButtonCase { "highlighted_and_down", true, true, true }),
                          [] (const auto& testParam) { return std::string (testParam.param.name); });

TEST (MorvaLookAndFeel, ProgressBarFillsItsShareAndLabelsTheBadge)
{
    MorvaLookAndFeel lookAndFeel;
    // The bar keeps a reference to this variable, so it must be declared first and outlive the
    // bar.
    double progress = 0.5;
    juce::ProgressBar bar (progress);
    const auto track = juce::Colour (0xff1c1c1c);

    auto image = makeCanvas (200, 30, kBackground);
    {
        juce::Graphics g (image);
        lookAndFeel.drawProgressBar (g, bar, 200, 30, 0.5, "50%");
    }

    // Inner width 198 - 6 = 192: half of it, 96 pixels from x = 4. The badge is 104 pixels centred
    // at (198 - 104) / 2 + 1 = 48.
    EXPECT_EQ (image.getPixelAt (20, 15), kAccent);
    EXPECT_EQ (image.getPixelAt (175, 15), track);
    // The badge spans x = 48 to 152 and the fill ends at x = 100, so 50 is badge over fill and 150
    // is badge over track. The two probes above, at 20 and 175, lie outside the badge.
    EXPECT_LE (colourDistance (image.getPixelAt (50, 15), kAccent.overlaidWith (kBackground.withAlpha (0.92f))), 1);
    EXPECT_LE (colourDistance (image.getPixelAt (150, 15), track.overlaidWith (kBackground.withAlpha (0.92f))), 1);

    // The bar's text is drawn in the badge.
    EXPECT_GT (editortest::countPixelsNear (image, { 60, 8, 80, 14 }, kText, 40), 10);
}

TEST (MorvaLookAndFeel, IndeterminateProgressSweepsAThirdOfTheBarWithItsOwnLabel)
{
    MorvaLookAndFeel lookAndFeel;
    // JUCE treats a negative progress as indeterminate.
    double progress = -1.0;
    juce::ProgressBar bar (progress);

    // Drawn with no text: the label must still read "Analysing...", so the badge holds text.
    auto image = makeCanvas (300, 30, kBackground);
    {
        juce::Graphics g (image);
        lookAndFeel.drawProgressBar (g, bar, 300, 30, -1.0, {});
    }

    const auto segment = juce::Colour (0xff1c1c1c).overlaidWith (kAccent.withAlpha (0.8f));
    auto segmentColumns = 0;
    // Counting matches along the whole row keeps the check independent of where the segment stands
    // when it is drawn.
    for (int x = 0; x < 300; ++x)
        segmentColumns += colourDistance (image.getPixelAt (x, 4), segment) <= 2 ? 1 : 0;

    // 30 % of the 292-pixel inner width (row 4 is the segment's top row, above the badge), less
    // the rounded corners' partial pixels.
    EXPECT_GE (segmentColumns, 78);
    // 0.3 * 292 = 87.6, so 88 columns is the most a segment of the right width can touch.
    EXPECT_LE (segmentColumns, 88);

    // The badge starts at (298 - 104) / 2 + 1 = 98 and ends at 202, so this area lies wholly
    // inside it.
    EXPECT_GT (editortest::countPixelsNear (image, { 100, 8, 100, 14 }, kText, 40), 10);
}

TEST (MorvaLookAndFeel, NarrowProgressBarStillCentresAFullBadge)
{
    MorvaLookAndFeel lookAndFeel;
    double progress = 0.0;
    juce::ProgressBar bar (progress);

    // Width 62: outer 60 wide, badge x = (60 - 104) / 2 + 1 = -21, so it covers the whole bar.
    auto image = makeCanvas (62, 30, juce::Colours::white);
    {
        juce::Graphics g (image);
        lookAndFeel.drawProgressBar (g, bar, 62, 30, 0.0, "0%");
    }

    // Column 0 is left of the outer bar, which starts at x = 1, so the white canvas, not the
    // track, lies beneath the badge here.
    EXPECT_LE (colourDistance (image.getPixelAt (0, 15), juce::Colours::white.overlaidWith (kBackground.withAlpha (0.92f))), 1);
}

TEST (MorvaLookAndFeel, RotaryValueArcFollowsPositionAndEnablement)
{
    MorvaLookAndFeel lookAndFeel;
    juce::Slider slider;
    // JUCE measures these angles clockwise from twelve o'clock. The probe at 2.5 pi is three
    // o'clock, (2.5 - 1.2) / 1.6 = 0.81 of the sweep, so position 1 covers it and position 0 does
    // not.
    const auto start = juce::MathConstants<float>::pi * 1.2f;
    const auto end = juce::MathConstants<float>::pi * 2.8f;

    // Size 112: radius 50 about (56, 56); angle 2.5 pi is the point (106, 56), and the 2.5-pixel
    // stroke covers pixel (105, 56) fully.
    const auto draw = [&] (float position, bool enabled) {
        // The slider is shared by all the draws, so its enablement is set on each call.
        slider.setEnabled (enabled);
        auto image = makeCanvas (112, 112, kBackground);
        juce::Graphics g (image);
        lookAndFeel.drawRotarySlider (g, 0, 0, 112, 112, position, start, end, slider);
        return image.getPixelAt (105, 56);
    };

    EXPECT_EQ (draw (1.0f, true), kAccent);
    EXPECT_EQ (draw (1.0f, false), juce::Colour (0xff686868));
    EXPECT_EQ (draw (0.0f, true), juce::Colour (0xff191919));
}
