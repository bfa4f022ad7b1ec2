/*
 * Lays out four equal columns, each a painted panel with one bound slider on top. The sliders hold
 * width as a factor, while a pair of text functions converts it to and from a percentage. Both
 * resized and paint derive the columns from the same arithmetic, so a change to one must be
 * matched in the other.
 */
#include "editor/modules/StereoImagerEditor.h"

#include "editor/modules/ModuleEditorKit.h"
#include "engine/modules/StereoImagerModule.h"

namespace vantor
{

namespace
{
constexpr std::array<const char*, 4> parameterIDs { "LowWidth", "LowMidWidth", "HighMidWidth", "HighWidth" };
constexpr std::array<const char*, 4> panelTitles { "LOW", "LOW MID", "HIGH MID", "HIGH" };
constexpr const char* panelSubtitle = "0% mono  /  100% original";
constexpr const char* caption = "Stereo width";

// Room above the knob: drawPanel's subtitle ends 49 pixels below the panel top, and the knob
// caption starts at 80 - 19 = 61.
constexpr int titleRegion = 80;
constexpr int bottomMargin = 26;
} // namespace

StereoImagerEditor::StereoImagerEditor (StereoImagerModule& m, juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (m),
      module (m),
      valueTreeState (state)
{
    for (size_t i = 0; i < widthKnobs.size(); ++i)
        setUpWidthKnob (widthKnobs[i], widthAttachments[i], parameterIDs[i]);

    setSize (820, 300);
}

StereoImagerEditor::~StereoImagerEditor()
{
    for (auto it = widthAttachments.rbegin(); it != widthAttachments.rend(); ++it)
        it->reset();
}

void StereoImagerEditor::setUpWidthKnob (juce::Slider& slider, std::unique_ptr<Attachment>& attachment, const juce::String& parameterID)
{
    addAndMakeVisible (slider);
    attachment = std::make_unique<Attachment> (valueTreeState, parameterID, slider);
    // The suffix is left empty because widthToText already appends the percent sign.
    configureKnob (slider, valueTreeState, parameterID, caption, {});

    // After the attachment, which installs the parameter's own text functions.
    slider.textFromValueFunction = [] (double value) { return widthToText (value); };
    slider.valueFromTextFunction = [] (const juce::String& text) { return widthFromText (text); };
    // The box was filled before these functions were installed, so it has to be rewritten once
    // with the new format.
    slider.updateText();
}

juce::String StereoImagerEditor::widthToText (double value)
{
    return juce::String (value * 100.0) + " %";
}

double StereoImagerEditor::widthFromText (const juce::String& text)
{
    // Parsing stops at the first character that is not part of the number, so "150 %" gives 150
    // and then 1.5.
    return text.trimStart().getDoubleValue() / 100.0;
}

void StereoImagerEditor::resized()
{
    // At 820 wide a column is 800 / 4 = 200. Its panel is 192 wide and its knob 144, which leaves
    // 24 pixels on either side of the knob.
    const auto c = juce::jmax (getWidth() - 20, 0) / 4;
    const auto ah = juce::jmax (getHeight() - 24, 0);
    const auto top = juce::jmin (ah, titleRegion);
    const auto rest = ah - top;
    const auto kh = juce::jmax (rest - juce::jmin (rest, bottomMargin), 0);

    for (int i = 0; i < (int) widthKnobs.size(); ++i)
        widthKnobs[(size_t) i].setBounds (38 + c * i, 12 + top, juce::jmax (c - 56, 0), kh);
}

void StereoImagerEditor::paint (juce::Graphics& g)
{
    const auto c = juce::jmax (getWidth() - 20, 0) / 4;
    const auto ah = juce::jmax (getHeight() - 24, 0);

    for (int i = 0; i < (int) widthKnobs.size(); ++i)
    {
        drawPanel (g, { 14 + c * i, 12, c - 8, ah }, panelTitles[(size_t) i], panelSubtitle);
        drawKnobLabel (g, widthKnobs[(size_t) i]);
    }
}

} // namespace vantor
