#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The plug-in's look: palette colours for the standard widgets, soft shaded buttons and knobs,
    a rounded progress bar with a centred label badge. */
class MorvaLookAndFeel : public juce::LookAndFeel_V4
{
public:
    MorvaLookAndFeel();

    void drawButtonBackground (juce::Graphics& g,
                               juce::Button& button,
                               const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;

    /** The UI font, bold, at height 21. */
    juce::Font getAlertWindowTitleFont() override;
    /** The UI font. */
    juce::Font getAlertWindowMessageFont() override;
    /** The UI font. */
    juce::Font getAlertWindowFont() override;

    void drawRotarySlider (juce::Graphics& g,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPosProportional,
                           float rotaryStartAngle,
                           float rotaryEndAngle,
                           juce::Slider& slider) override;

    /** A progress outside 0..1 draws a segment sweeping back and forth over 1800 ms, labelled
        "Analysing...". */
    void drawProgressBar (juce::Graphics& g,
                          juce::ProgressBar& bar,
                          int width,
                          int height,
                          double progress,
                          const juce::String& textToShow) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvaLookAndFeel)
};
