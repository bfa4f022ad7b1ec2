/*
 * Builds twenty band knobs and three crossover knobs, each bound to its parameter from
 * construction to destruction. Selecting a band changes no binding: bandTabClicked stores the
 * index and calls resized, which places all the knobs and shows just the selected band's. The
 * captions are not components but are drawn by paint from the knobs' bounds, so layout has to run
 * before painting and paint has to follow each band change.
 */
#include "editor/modules/MultibandCompressorEditor.h"

#include "editor/Palette.h"
#include "editor/modules/ModuleEditorKit.h"
#include "engine/modules/MultibandCompressorModule.h"

namespace vantor
{

namespace
{
// These words are prefixes of parameter IDs, as in "Low" + "Thresh" giving "LowThresh", so they
// must match the module's layout. The tab texts are display only, but share the same band order.
constexpr std::array<const char*, 4> bandWords { "Low", "LowMid", "HighMid", "High" };
constexpr std::array<const char*, 4> tabTexts { "Low", "Low mid", "High mid", "High" };

struct CrossoverKnob
{
    const char* parameterID;
    const char* caption;
};

constexpr std::array<CrossoverKnob, 3> crossoverTable { {
    { "LowMidX", "Low / mid crossover" },
    { "MidHighX", "Mid crossover" },
    { "HighX", "Mid / high crossover" },
} };

// Vertical layout: crossover strip, gap, tab row, then the band panel whose knobs start
// 48 pixels below the tabs (the panel begins 20 below them and holds the captions).
constexpr int crossoverStrip = 78;
constexpr int crossoverCaption = 20;
constexpr int gap = 12;
constexpr int tabRow = 32;
constexpr int knobSkip = 48;
constexpr int knobBottom = 20;
// Measured from the 8-pixel top margin: 78 + 12 + 32 + 20 = 142. The knobs start at 78 + 12 + 32 +
// 48 = 170, which leaves 28 pixels inside the panel for the 19-pixel caption strip.
constexpr int panelTop = crossoverStrip + gap + tabRow + 20;
} // namespace

MultibandCompressorEditor::MultibandCompressorEditor (MultibandCompressorModule& m, juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (m),
      module (m),
      valueTreeState (state)
{
    auto makeKnob = [this] (std::unique_ptr<juce::Slider>& slider,
                            std::unique_ptr<Attachment>& attachment,
                            juce::String parameterID,
                            juce::String caption,
                            juce::String suffix) {
        // The order matters: the attachment needs an existing slider, and configureKnob expects
        // one that is already bound.
        slider = std::make_unique<juce::Slider>();
        addAndMakeVisible (*slider);
        attachment = std::make_unique<Attachment> (valueTreeState, parameterID, *slider);
        configureKnob (*slider, valueTreeState, parameterID, caption, suffix);
    };

    for (size_t i = 0; i < bands.size(); ++i)
    {
        auto& b = bands[i];
        const juce::String word (bandWords[i]);
        makeKnob (b.threshold, b.thresholdAttachment, word + "Thresh", "Threshold", " dB");
        makeKnob (b.ratio, b.ratioAttachment, word + "Ratio", "Ratio", ":1");
        makeKnob (b.attack, b.attackAttachment, word + "Attack", "Attack", " ms");
        makeKnob (b.release, b.releaseAttachment, word + "Release", "Release", " ms");
        makeKnob (b.makeup, b.makeupAttachment, word + "Gain", "Makeup", " dB");
    }

    for (size_t j = 0; j < crossoverKnobs.size(); ++j)
        makeKnob (crossoverKnobs[j], crossoverAttachments[j], crossoverTable[j].parameterID, crossoverTable[j].caption, " Hz");

    // Has to follow makeKnob, because configureKnob puts the value box below. A box at the side
    // leaves the dial the full height of the shallow crossover strip.
    for (auto& knob : crossoverKnobs)
        knob->setTextBoxStyle (juce::Slider::TextBoxRight, false, 100, 23);

    for (int i = 0; i < (int) bandTabs.size(); ++i)
    {
        auto& tab = bandTabs[(size_t) i];
        addAndMakeVisible (tab);
        tab.setButtonText (tabTexts[(size_t) i]);
        // The index is captured by value, as the loop variable is gone by the time a tab is
        // clicked.
        tab.onClick = [this, i] { bandTabClicked (i); };
    }

    // Kept last because setting the size runs resized, which dereferences all the knob pointers.
    setSize (820, 350);
}

MultibandCompressorEditor::~MultibandCompressorEditor()
{
    // Attachments go before their sliders throughout, because an attachment's destructor still
    // unregisters itself from the slider it refers to.
    for (auto it = crossoverAttachments.rbegin(); it != crossoverAttachments.rend(); ++it)
        it->reset();

    for (auto it = crossoverKnobs.rbegin(); it != crossoverKnobs.rend(); ++it)
        it->reset();

    for (auto b = bands.rbegin(); b != bands.rend(); ++b)
    {
        b->makeupAttachment.reset();
        b->releaseAttachment.reset();
        b->attackAttachment.reset();
        b->ratioAttachment.reset();
        b->thresholdAttachment.reset();
        b->makeup.reset();
        b->release.reset();
        b->attack.reset();
        b->ratio.reset();
        b->threshold.reset();
    }
}

std::array<juce::Slider*, 5> MultibandCompressorEditor::getBandKnobs (int band) const
{
    // The order here is the left-to-right column order on screen. The index is not checked, so
    // band must be 0 to 3.
    const auto& b = bands[(size_t) band];
    return { b.threshold.get(), b.ratio.get(), b.attack.get(), b.release.get(), b.makeup.get() };
}

void MultibandCompressorEditor::bandTabClicked (int index)
{
    selectedBand = index;
    // The editor's size has not changed, so JUCE would not call this by itself. The repaint is
    // needed for the captions, which belong to the editor and not to the knobs.
    resized();
    repaint();
}

void MultibandCompressorEditor::resized()
{
    const auto aw = juce::jmax (getWidth() - 28, 0);
    const auto ah = juce::jmax (getHeight() - 16, 0);
    // Height is handed out from top to bottom: each part takes at most what is left in rest, so a
    // short window shrinks the lower parts to zero instead of giving negative sizes. At 820 x 350,
    // rest starts at 334, the tabs sit at y = 98, and the knobs start at y = 178 with a height of
    // 164 - 20 = 144.
    auto rest = ah;
    auto y = 8;

    const auto th = juce::jmin (rest, crossoverStrip);
    const auto caption = juce::jmin (th, crossoverCaption);
    const auto t = aw / 3;

    for (int j = 0; j < (int) crossoverKnobs.size(); ++j)
        crossoverKnobs[(size_t) j]->setBounds (14 + t * j + 12, y + caption, juce::jmax (t - 24, 0), th - caption);

    y += th;
    rest -= th;

    const auto g = juce::jmin (rest, gap);
    y += g;
    rest -= g;

    const auto tabHeight = juce::jmin (rest, tabRow);
    const auto q = aw / 4;

    for (int i = 0; i < (int) bandTabs.size(); ++i)
    {
        auto& tab = bandTabs[(size_t) i];
        tab.setBounds (14 + q * i + 4, y, juce::jmax (q - 8, 0), tabHeight);
        // Sent without notification, since a click callback would lead through bandTabClicked back
        // into this method.
        tab.setToggleState (i == selectedBand, juce::dontSendNotification);
    }

    y += tabHeight;
    rest -= tabHeight;

    const auto skip = juce::jmin (rest, knobSkip);
    y += skip;
    rest -= skip;
    const auto knobHeight = rest - juce::jmin (rest, knobBottom);
    const auto f = aw / 5;

    for (int b = 0; b < (int) bands.size(); ++b)
    {
        const auto knobs = getBandKnobs (b);

        for (int k = 0; k < (int) knobs.size(); ++k)
        {
            // Hidden bands are laid out too, with the same five positions for each band, so
            // switching tabs does not move the knobs.
            knobs[(size_t) k]->setBounds (14 + f * k + 10, y, juce::jmax (f - 20, 0), knobHeight);
            knobs[(size_t) k]->setVisible (b == selectedBand);
        }
    }
}

void MultibandCompressorEditor::paint (juce::Graphics& g)
{
    for (const auto& knob : crossoverKnobs)
        drawKnobLabel (g, *knob);

    // Repeats the margins used in resized, and the two must stay in step. At the default size the
    // panel starts at y = 150 and is 192 high, ending 20 pixels below the knobs.
    const auto aw = juce::jmax (getWidth() - 28, 0);
    const auto ah = juce::jmax (getHeight() - 16, 0);
    const auto top = juce::jmin (ah, panelTop);
    g.setColour (kBackground);
    g.fillRoundedRectangle (14.0f, (float) (8 + top), (float) aw, (float) (ah - top), 8.0f);

    for (auto* knob : getBandKnobs (selectedBand))
        drawKnobLabel (g, *knob);
}

} // namespace vantor
