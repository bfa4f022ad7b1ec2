/*
 * Gives the module editors one look: configureKnob sets up a slider once, while drawKnobLabel and
 * drawPanel are called from an editor's paint. The slider's component name links the two stages,
 * since configureKnob stores the caption there and drawKnobLabel reads it back.
 */
#include "editor/modules/ModuleEditorKit.h"

#include "editor/Palette.h"

namespace vantor
{

void configureKnob (juce::Slider& slider,
                    juce::AudioProcessorValueTreeState& state,
                    const juce::String& parameterID,
                    const juce::String& label,
                    const juce::String& suffix)
{
    slider.setName (label);
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 92, 23);
    slider.setMouseDragSensitivity (180);
    slider.setScrollWheelEnabled (false);
    slider.setTextValueSuffix (suffix);
    slider.setTooltip (label + ". Drag vertically, or type an exact value. Double-click to restore the default.");

    if (auto* parameter = state.getParameter (parameterID))
    {
        // The parameter reports its default in normalised form, but the slider wants real units on
        // a legal step. For a linear 0 to 10 range with step 1, a default of 0.26 becomes 2.6 and
        // then snaps to 3.
        const auto& range = parameter->getNormalisableRange();
        const auto normalisedDefault = juce::jlimit (0.0f, 1.0f, parameter->getDefaultValue());
        const auto defaultValue = range.snapToLegalValue (range.convertFrom0to1 (normalisedDefault));
        slider.setDoubleClickReturnValue (true, (double) defaultValue);
    }
    else
    {
        jassertfalse; // every knob binds a parameter of its module's layout
    }
}

void drawKnobLabel (juce::Graphics& g, const juce::Slider& knob)
{
    // These bounds are in the parent's coordinates, so g must be the parent's context. The
    // 18-pixel strip starts 19 above the knob, leaving one pixel between them.
    const auto b = knob.getBounds();
    g.setColour (kTextDim);
    g.setFont (makeUiFont().withHeight (12.0f));
    g.drawText (knob.getName(),
                juce::Rectangle<float> ((float) b.getX() - 3.0f, (float) b.getY() - 19.0f, (float) b.getWidth() + 6.0f, 18.0f),
                juce::Justification::centred,
                true);
}

void drawPanel (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title, const juce::String& subtitle)
{
    const auto x = (float) area.getX();
    const auto y = (float) area.getY();
    const auto w = (float) area.getWidth();
    const auto h = (float) area.getHeight();

    g.setColour (kBackground);
    g.fillRoundedRectangle (x, y, w, h, 8.0f);

    g.setColour (kText.withAlpha ((juce::uint8) 18));
    // The half-pixel inset centres the one-pixel stroke on whole pixels, keeping it sharp and
    // inside the area. The clamps stop a tiny panel from giving a negative size.
    g.drawRoundedRectangle (x + 0.5f, y + 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 8.0f, 1.0f);

    auto font = makeUiFont();
    g.setColour (kAccent);
    g.setFont (font.withStyle (font.getStyleFlags() | juce::Font::bold).withHeight (13.0f));
    g.drawText (title, juce::Rectangle<float> (x + 8.0f, y + 10.0f, w - 16.0f, 20.0f), juce::Justification::centred, true);

    if (subtitle.isNotEmpty())
    {
        g.setColour (kTextDim);
        g.setFont (font.withHeight (11.0f));
        g.drawText (subtitle, juce::Rectangle<float> (x + 8.0f, y + 31.0f, w - 16.0f, 18.0f), juce::Justification::centred, true);
    }
}

} // namespace vantor
