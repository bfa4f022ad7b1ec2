/*
 * Shows three equal panels side by side, each with one knob bound to a parameter. The panel index
 * links the text table, the attachment list in the constructor and getPanelKnob(), so all three
 * must keep the same order. The constructor binds the knobs, and resized() and paint() work from
 * the same column width.
 */
#include "editor/modules/MaximizerEditor.h"

#include "editor/modules/ModuleEditorKit.h"
#include "engine/modules/MaximizerModule.h"

#include <array>

namespace vantor
{

namespace
{
struct PanelText
{
    const char* parameterID;
    const char* caption;
    const char* suffix;
    const char* title;
    const char* subtitle;
};

// Left to right: threshold, ceiling, release.
constexpr std::array<PanelText, 3> panels { {
    { "Threshold", "Threshold", " dB", "LOUDNESS", "Lower for more limiting" },
    { "Ceiling", "Ceiling", " dB", "OUTPUT LIMIT", "Maximum output level" },
    { "Release", "Release", " ms", "RECOVERY", "Return after each peak" },
} };

constexpr int knobWidth = 154;
constexpr int titleRegion = 80;
constexpr int bottomMargin = 24;
} // namespace

MaximizerEditor::MaximizerEditor (MaximizerModule& m, juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (m),
      module (m),
      valueTreeState (state)
{
    // Points at the attachment members so that one loop can fill them in panel order.
    std::array<std::unique_ptr<Attachment>*, 3> attachments { &thresholdAttachment, &ceilingAttachment, &releaseAttachment };

    for (int j = 0; j < (int) panels.size(); ++j)
    {
        const auto& p = panels[(size_t) j];
        auto& knob = getPanelKnob (j);
        addAndMakeVisible (knob);
        *attachments[(size_t) j] = std::make_unique<Attachment> (valueTreeState, p.parameterID, knob);
        configureKnob (knob, valueTreeState, p.parameterID, p.caption, p.suffix);
    }

    setSize (820, 300);
}

MaximizerEditor::~MaximizerEditor()
{
    // The attachments refer to the knobs, so they are released while the knobs still exist.
    ceilingAttachment.reset();
    releaseAttachment.reset();
    thresholdAttachment.reset();
}

juce::Slider& MaximizerEditor::getPanelKnob (int panel)
{
    // Any index other than 0 or 1 yields the release knob.
    return panel == 0 ? thresholdKnob : (panel == 1 ? ceilingKnob : releaseKnob);
}

juce::Rectangle<int> MaximizerEditor::getPanelBounds (int panel) const
{
    // At 820 wide a column is 266, so the panels are 258 wide at x = 14, 280 and 546.
    const auto c = juce::jmax (getWidth() - 20, 0) / 3;
    return { 14 + c * panel, 12, c - 8, juce::jmax (getHeight() - 24, 0) };
}

void MaximizerEditor::resized()
{
    const auto c = juce::jmax (getWidth() - 20, 0) / 3;
    const auto ah = juce::jmax (getHeight() - 24, 0);
    const auto top = juce::jmin (ah, titleRegion);
    const auto rest = ah - top;
    const auto kh = rest - juce::jmin (rest, bottomMargin);

    // The 162 is the knob width plus the 8-pixel gap between panels, which centres the knob in its
    // panel: (266 - 162) / 2 = 52, so the first spans 66 to 220 within 14 to 272. Change it along
    // with knobWidth.
    for (int j = 0; j < (int) panels.size(); ++j)
        getPanelKnob (j).setBounds (14 + c * j + (c - 162) / 2, 12 + top, knobWidth, kh);
}

void MaximizerEditor::paint (juce::Graphics& g)
{
    for (int j = 0; j < (int) panels.size(); ++j)
    {
        drawPanel (g, getPanelBounds (j), panels[(size_t) j].title, panels[(size_t) j].subtitle);
        drawKnobLabel (g, getPanelKnob (j));
    }
}

} // namespace vantor
