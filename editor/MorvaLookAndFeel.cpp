/*
 * Gives JUCE's standard widgets the palette's colours and draws buttons, rotary sliders and
 * progress bars itself. The constructor fills the colour table, which JUCE consults for the parts
 * drawn by the base class and for the background colour it hands to the button method. The knob
 * and progress methods take their colours straight from the constants here and in the palette, so
 * a new colour set by id does not reach them. No drawing state is kept between calls; even the
 * progress sweep is worked out from the clock.
 */
#include "editor/MorvaLookAndFeel.h"

#include "editor/Palette.h"

#include <cmath>

namespace
{
const juce::Colour buttonColour { 0xff3b3b3b };
const juce::Colour buttonOnColour { 0xff655b32 };
const juce::Colour buttonShadowColour { 0xff171717 };
// The alpha 0x73 is 115 of 255, about 45 %, so the button's gradient shows through its outline.
const juce::Colour buttonOutlineColour { 0x73666666 };
const juce::Colour knobTrackColour { 0xff191919 };
const juce::Colour knobDisabledArcColour { 0xff686868 };
const juce::Colour knobShadowColour { 0xff181818 };
const juce::Colour knobTopColour { 0xff626262 };
const juce::Colour knobBottomColour { 0xff353535 };
const juce::Colour knobOutlineColour { 0xff737373 };

constexpr float cornerSize = 4.0f;
constexpr juce::uint32 sweepPeriodMs = 1800;
constexpr float badgeWidth = 104.0f;

// Both the constructor and drawProgressBar use this, which keeps the registered track colour equal
// to the drawn one.
juce::Colour progressTrackColour()
{
    return kBackground.darker (0.3f);
}
} // namespace

MorvaLookAndFeel::MorvaLookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, kBackground);
    setColour (juce::TextButton::buttonColourId, buttonColour);
    setColour (juce::TextButton::buttonOnColourId, buttonOnColour);
    setColour (juce::TextButton::textColourOffId, kText);
    setColour (juce::TextButton::textColourOnId, kText);
    setColour (juce::ComboBox::backgroundColourId, kPanel);
    setColour (juce::ComboBox::textColourId, kText);
    setColour (juce::ComboBox::arrowColourId, kAccent);
    setColour (juce::PopupMenu::backgroundColourId, kBackground);
    setColour (juce::PopupMenu::textColourId, kText);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, buttonOnColour);
    setColour (juce::AlertWindow::backgroundColourId, kBackground);
    setColour (juce::AlertWindow::textColourId, kText);
    setColour (juce::AlertWindow::outlineColourId, kText.withAlpha (0.18f));
    setColour (juce::ProgressBar::backgroundColourId, progressTrackColour());
    setColour (juce::ProgressBar::foregroundColourId, kAccent);
    setColour (juce::Slider::textBoxTextColourId, kText);
    setColour (juce::Slider::textBoxBackgroundColourId, kBackground);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
}

void MorvaLookAndFeel::drawButtonBackground (juce::Graphics& g,
                                             juce::Button& button,
                                             const juce::Colour& backgroundColour,
                                             bool shouldDrawButtonAsHighlighted,
                                             bool shouldDrawButtonAsDown)
{
    // The one-pixel inset leaves room for the outline and for the shadow, which sits one pixel
    // lower. A 60 x 24 button gets an area of 58 x 22 from y = 1, and its shadow ends exactly at y
    // = 24. The clamps stop tiny buttons from giving negative sizes.
    const juce::Rectangle<float> area (1.0f,
                                       1.0f,
                                       (float) juce::jmax (button.getWidth() - 2, 0),
                                       (float) juce::jmax (button.getHeight() - 2, 0));

    // Multiplying the alpha, rather than setting it, preserves any transparency the caller's
    // colour already has. A disabled button lets the dark shadow show through.
    auto colour = backgroundColour.withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.4f);

    if (shouldDrawButtonAsHighlighted)
        colour = colour.brighter (0.12f);

    if (shouldDrawButtonAsDown)
        colour = colour.darker (0.15f);

    // The shadow goes first, so that an opaque fill leaves just its lowest pixel row in view.
    g.setColour (buttonShadowColour);
    g.fillRoundedRectangle (area.withPosition (1.0f, 2.0f), cornerSize);

    g.setGradientFill (juce::ColourGradient (colour.brighter (0.1f), 1.0f, 1.0f, colour, 1.0f, area.getHeight() + 1.0f, false));
    g.fillRoundedRectangle (area, cornerSize);

    g.setColour (buttonOutlineColour);
    g.drawRoundedRectangle (area, cornerSize, 1.0f);
}

juce::Font MorvaLookAndFeel::getAlertWindowTitleFont()
{
    return makeUiFont().withHeight (21.0f).boldened();
}

juce::Font MorvaLookAndFeel::getAlertWindowMessageFont()
{
    return makeUiFont();
}

juce::Font MorvaLookAndFeel::getAlertWindowFont()
{
    return makeUiFont();
}

void MorvaLookAndFeel::drawRotarySlider (juce::Graphics& g,
                                         int x,
                                         int y,
                                         int width,
                                         int height,
                                         float sliderPosProportional,
                                         float rotaryStartAngle,
                                         float rotaryEndAngle,
                                         juce::Slider& slider)
{
    // Six pixels stay free on each side for the stroke, which straddles the radius. For a 60 x 80
    // box the inner size is 48 x 68, the radius 24 and the centre (30, 40) from the box's corner.
    const auto innerWidth = (float) juce::jmax (width - 12, 0);
    const auto innerHeight = (float) juce::jmax (height - 12, 0);
    const auto radius = juce::jmin (innerWidth, innerHeight) * 0.5f;
    const auto centreX = (float) x + 6.0f + innerWidth * 0.5f;
    const auto centreY = (float) y + 6.0f + innerHeight * 0.5f;
    // Linear between the two end angles, in radians clockwise from twelve o'clock. From 1.2 pi to
    // 2.8 pi, a position of 0.5 gives 2 pi, straight up.
    const auto angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    juce::Path track;
    track.addCentredArc (centreX, centreY, radius, radius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (knobTrackColour);
    g.strokePath (track, juce::PathStrokeType (3.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    juce::Path value;
    value.addCentredArc (centreX, centreY, radius, radius, 0.0f, rotaryStartAngle, angle, true);
    g.setColour (slider.isEnabled() ? kAccent : knobDisabledArcColour);
    g.strokePath (value, juce::PathStrokeType (2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // The body reaches 0.825 of the arc's radius, which leaves a gap to the ring: with radius 24
    // its edge lies at 19.8.
    const auto diameter = radius * 1.65f;
    const auto left = centreX - diameter * 0.5f;
    const auto top = centreY - diameter * 0.5f;

    g.setColour (knobShadowColour);
    g.fillEllipse (left, top + 2.0f, diameter, diameter);

    g.setGradientFill (juce::ColourGradient (knobTopColour, centreX, top, knobBottomColour, centreX, top + diameter, false));
    g.fillEllipse (left, top, diameter, diameter);

    g.setColour (knobOutlineColour);
    g.drawEllipse (left, top, diameter, diameter, 1.0f);

    // Angle zero points up and y grows downwards, hence plus sine for x and minus cosine for y.
    const auto sine = std::sin (angle);
    const auto cosine = std::cos (angle);
    g.setColour (kText);
    g.drawLine (centreX + sine * radius * 0.38f,
                centreY - cosine * radius * 0.38f,
                centreX + sine * radius * 0.69f,
                centreY - cosine * radius * 0.69f,
                2.0f);
}

void MorvaLookAndFeel::drawProgressBar (juce::Graphics& g,
                                        juce::ProgressBar&,
                                        int width,
                                        int height,
                                        double progress,
                                        const juce::String& textToShow)
{
    const juce::Rectangle<float> outer (1.0f,
                                        1.0f,
                                        (float) juce::jmax (width - 2, 0),
                                        (float) juce::jmax (height - 2, 0));

    g.setColour (progressTrackColour());
    g.fillRoundedRectangle (outer, 5.0f);

    // Three pixels of track stay visible around the fill, which therefore starts at 1 + 3 = 4.
    const auto innerWidth = juce::jmax (outer.getWidth() - 6.0f, 0.0f);
    const auto innerHeight = juce::jmax (outer.getHeight() - 6.0f, 0.0f);
    // NaN fails both comparisons and so counts as indeterminate too.
    const auto determinate = progress >= 0.0 && progress <= 1.0;

    if (determinate)
    {
        g.setColour (kAccent);
        g.fillRoundedRectangle (4.0f, 4.0f, juce::jmax ((float) progress * innerWidth, 0.0f), innerHeight, 3.0f);
    }
    else
    {
        // Taking the phase from the clock keeps the sweep's speed independent of how often the bar
        // is repainted.
        const auto t = (float) (juce::Time::getMillisecondCounter() % sweepPeriodMs) / (float) sweepPeriodMs;
        const auto s = t < 0.5f ? t : 1.0f - t;
        g.setColour (kAccent.withAlpha (0.8f));
        // The segment is 30 % of the inner width and its left edge travels over the other 70 %, so
        // it stays inside the track. With an inner width of 192, it starts at 4 + 67.2 after 450
        // ms and touches the right end after 900 ms, when s peaks at 0.5.
        g.fillRoundedRectangle (4.0f + innerWidth * 2.0f * s * 0.7f, 4.0f, innerWidth * 0.3f, innerHeight, 3.0f);
    }

    g.setColour (kText.withAlpha (0.15f));
    g.drawRoundedRectangle (outer, 5.0f, 1.0f);

    // The caller's text is ignored during the sweep; an empty text in the determinate state leaves
    // out the badge as well.
    const auto label = determinate ? textToShow : juce::String ("Analysing...");

    if (label.isNotEmpty())
    {
        const auto badgeHeight = juce::jmin (outer.getHeight(), 20.0f);
        const juce::Rectangle<float> badge ((outer.getWidth() - badgeWidth) * 0.5f + 1.0f,
                                            (outer.getHeight() - badgeHeight) * 0.5f + 1.0f,
                                            badgeWidth,
                                            badgeHeight);

        g.setColour (kBackground.withAlpha (0.92f));
        g.fillRoundedRectangle (badge, 3.0f);

        g.setColour (kText);
        g.setFont (makeUiFont().withHeight (12.0f));
        g.drawText (label, badge, juce::Justification::centred, true);
    }
}
