/*
 * Lays out four equal columns, each a titled panel with two knobs bound to one band's parameters.
 * The constructor creates and attaches the knobs, resized() places them, and paint() draws the
 * panels and knob labels behind them. The band index ties together the module's definitions, the
 * panel texts and the controls, so all three must keep the same order.
 */
#include "editor/modules/DynamicEqEditor.h"

#include "editor/modules/ModuleEditorKit.h"
#include "engine/modules/DynamicEqModule.h"

namespace vantor
{

namespace
{
struct BandText
{
    const char* title;
    const char* subtitle;
};

// The band centres of the module, as the panels name them.
constexpr std::array<BandText, 4> bandTexts { {
    { "LOW CLEAN", "140 Hz" },
    { "BODY", "380 Hz" },
    { "PRESENCE", "3.2 kHz" },
    { "AIR", "9.6 kHz" },
} };

// Panels leave an 80-pixel title region above the knobs and 26 pixels below them.
constexpr int titleRegion = 80;
constexpr int bottomMargin = 26;
} // namespace

DynamicEqEditor::DynamicEqEditor (DynamicEqModule& m, juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (m),
      module (m),
      valueTreeState (state)
{
    for (size_t i = 0; i < bands.size(); ++i)
    {
        auto& band = bands[i];
        // The module's word for the band is the stem of both parameter IDs; the suffixes "Thresh"
        // and "Range" must match the IDs registered in the state.
        const juce::String word (DynamicEqModule::bandDefinitions[i].word);

        band.threshold = std::make_unique<juce::Slider>();
        band.range = std::make_unique<juce::Slider>();
        addAndMakeVisible (*band.threshold);
        addAndMakeVisible (*band.range);

        band.thresholdAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (valueTreeState, word + "Thresh", *band.threshold);
        band.rangeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (valueTreeState, word + "Range", *band.range);

        configureKnob (*band.threshold, valueTreeState, word + "Thresh", "Threshold", " dB");
        configureKnob (*band.range, valueTreeState, word + "Range", "Max reduction", " dB");
    }

    // Comes last because it triggers resized(), which dereferences every knob without a null
    // check.
    setSize (820, 300);
}

DynamicEqEditor::~DynamicEqEditor()
{
    // Each attachment refers to its slider and listens to it, so it has to be destroyed while the
    // slider still exists.
    for (auto band = bands.rbegin(); band != bands.rend(); ++band)
    {
        band->rangeAttachment.reset();
        band->thresholdAttachment.reset();
        band->range.reset();
        band->threshold.reset();
    }
}

juce::Rectangle<int> DynamicEqEditor::getPanelBounds (int band) const
{
    // At 820 by 300 a column is 200 wide, so the panels are 192 by 276 and start at x = 14, 214,
    // 414 and 614.
    const auto c = juce::jmax (getWidth() - 20, 0) / 4;
    const auto ah = juce::jmax (getHeight() - 24, 0);
    return { 14 + c * band, 12, c - 8, ah };
}

void DynamicEqEditor::resized()
{
    // Uses the same column formula as getPanelBounds(); change both together or the knobs drift
    // off their panels.
    const auto c = juce::jmax (getWidth() - 20, 0) / 4;
    const auto ah = juce::jmax (getHeight() - 24, 0);
    const auto top = juce::jmin (ah, titleRegion);
    const auto rest = ah - top;
    // At the default size this is 276 - 80 - 26 = 170. The limits above keep the height from going
    // negative in a short window.
    const auto kh = juce::jmax (rest - juce::jmin (rest, bottomMargin), 0);
    const auto hw = c - 8 < 0 ? c - 8 : (c - 8) / 2; // a panel narrower than nothing leaves no half

    for (int i = 0; i < (int) bands.size(); ++i)
    {
        auto& band = bands[(size_t) i];
        // With c = 200 and hw = 96 both knobs are 92 wide: 16 to 108 and 112 to 204 in the first
        // panel, which spans 14 to 206.
        band.threshold->setBounds (16 + c * i, 12 + top, juce::jmax (hw - 4, 0), kh);
        band.range->setBounds (16 + c * i + hw, 12 + top, juce::jmax (c - hw - 12, 0), kh);
    }
}

void DynamicEqEditor::paint (juce::Graphics& g)
{
    for (int i = 0; i < (int) bands.size(); ++i)
    {
        const auto& text = bandTexts[(size_t) i];
        drawPanel (g, getPanelBounds (i), text.title, text.subtitle);
        drawKnobLabel (g, *bands[(size_t) i].threshold);
        drawKnobLabel (g, *bands[(size_t) i].range);
    }
}

} // namespace vantor
