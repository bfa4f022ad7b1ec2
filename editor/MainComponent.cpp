#include "editor/MainComponent.h"

#include "editor/Palette.h"
#include "engine/VantorAudioProcessor.h"

#include <cmath>

namespace
{
constexpr int headerHeight = 96;
constexpr int buttonStripWidth = 364;
constexpr int buttonWidth = 172;
constexpr int buttonHeight = 44;
constexpr int spectrumStripHeight = 120;
constexpr int meterColumnWidth = 46;
constexpr int meterWidth = 23;
constexpr int readoutSpace = 30;
constexpr int readoutGap = 4;
constexpr int readoutHeight = 26;
constexpr int bottomStripHeight = 34;
constexpr int toggleWidth = 150;
constexpr float meterChangeThreshold = 1.0e-5f;

juce::Font headerFont (float height)
{
    return makeUiFont().withHeight (height).boldened();
}
} // namespace

MainComponent::MainComponent (VantorAudioProcessor& p)
    : processor (p),
      spectrumAnalyzer (p.inputFifo, p.outputFifo, [this] { return currentSampleRate(); })
{
    setOpaque (true);
    readoutTexts.fill (formatLevel (0.0f));

    // The detailed page; it follows every change of the chain, on the message thread.
    moduleRack = std::make_unique<ModuleRack> (processor);
    addChildComponent (*moduleRack);
    moduleRack->updateModuleList();
    processor.setModuleChainChangedCallback ([rack = juce::Component::SafePointer<ModuleRack> (moduleRack.get())] {
        if (rack != nullptr)
            rack->updateModuleList();
    });

    // The simple page, shown first.
    masterOverview = std::make_unique<MasterOverview> (processor);
    addAndMakeVisible (*masterOverview);

    addAndMakeVisible (detailToggleButton);
    detailToggleButton.onClick = [this] { detailToggleClicked(); };

    spectrumAnalyzer.setComponentID ("spectrumAnalyzer");
    inputMeterLeft.setComponentID ("inputMeterLeft");
    inputMeterRight.setComponentID ("inputMeterRight");
    outputMeterLeft.setComponentID ("outputMeterLeft");
    outputMeterRight.setComponentID ("outputMeterRight");

    addAndMakeVisible (spectrumAnalyzer);
    addAndMakeVisible (inputMeterLeft);
    addAndMakeVisible (inputMeterRight);
    addAndMakeVisible (outputMeterLeft);
    addAndMakeVisible (outputMeterRight);

    referenceButton = std::make_unique<juce::TextButton> ("Reference match");
    referenceButton->setButtonText ("REFERENCE");
    referenceButton->onClick = [this] { startReferenceWorkflow(); };
    addAndMakeVisible (*referenceButton);

    assistantButton = std::make_unique<juce::TextButton> ("Cadelle");
    assistantButton->setButtonText ("CADELLE");
    assistantButton->onClick = [this] { assistantButtonClicked(); };
    addAndMakeVisible (*assistantButton);

    setSize (defaultWidth, defaultHeight);
    startTimer (timerIntervalMs);
}

MainComponent::~MainComponent()
{
    stopTimer();
    processor.setModuleChainChangedCallback ({});
}

double MainComponent::currentSampleRate() const
{
    return processor.getSampleRate();
}

juce::String MainComponent::formatLevel (float level)
{
    if (level <= 0.0f)
        return "-inf";

    const auto db = juce::jmax (20.0f * std::log10 (level), -100.0f);

    if (db < -60.0f)
        return "-inf";

    return juce::String ((double) db, 1) + " dB";
}

juce::Rectangle<int> MainComponent::getReadoutBounds (bool output) const noexcept
{
    const auto& left = output ? outputMeterLeft : inputMeterLeft;
    const auto& right = output ? outputMeterRight : inputMeterRight;
    return { left.getX(), left.getBottom() + readoutGap, right.getRight() - left.getX(), readoutHeight };
}

//==============================================================================
void MainComponent::resized()
{
    auto bounds = getLocalBounds();

    auto header = bounds.removeFromTop (headerHeight);
    auto strip = header.removeFromRight (buttonStripWidth).reduced (6, 10);
    strip.removeFromLeft (4);
    referenceButton->setBounds (strip.removeFromLeft (buttonWidth).withSizeKeepingCentre (buttonWidth, buttonHeight));
    strip.removeFromLeft (8);
    assistantButton->setBounds (strip.removeFromLeft (buttonWidth).withSizeKeepingCentre (buttonWidth, buttonHeight));

    spectrumAnalyzer.setBounds (bounds.removeFromTop (spectrumStripHeight).reduced (10, 5));

    auto leftColumn = bounds.removeFromLeft (meterColumnWidth);
    auto rightColumn = bounds.removeFromRight (meterColumnWidth);
    const auto meterHeight = juce::jmax (0, leftColumn.getHeight() - readoutSpace);

    auto inputMeters = leftColumn.withHeight (meterHeight);
    inputMeterLeft.setBounds (inputMeters.removeFromLeft (meterWidth).reduced (2, 0));
    inputMeterRight.setBounds (inputMeters.reduced (2, 0));

    auto outputMeters = rightColumn.withHeight (meterHeight);
    outputMeterLeft.setBounds (outputMeters.removeFromLeft (meterWidth).reduced (2, 0));
    outputMeterRight.setBounds (outputMeters.reduced (2, 0));

    auto bottomStrip = bounds.removeFromBottom (bottomStripHeight);
    detailToggleButton.setBounds (bottomStrip.removeFromRight (toggleWidth).reduced (3));

    pageBounds = bounds.reduced (5);
    moduleRack->setBounds (pageBounds);
    masterOverview->setBounds (pageBounds);
}

void MainComponent::paint (juce::Graphics& g)
{
    const auto width = getWidth();
    const auto height = getHeight();

    g.fillAll (kBackground);

    if (width > 0)
    {
        g.setColour (kTextDim.withAlpha (0.1f));
        g.drawHorizontalLine (headerHeight, 0.0f, (float) width);
    }

    const juce::Rectangle<float> headerArea (10.0f,
                                             5.0f,
                                             (float) juce::jmax (width - 20, 0),
                                             (float) juce::jmax (juce::jmin (height, headerHeight) - 10, 0));

    // Only what lies in the repainted region is drawn: a readout update touches no text above it.
    if (g.clipRegionIntersects (headerArea.getSmallestIntegerContainer()))
        drawBrandHeader (g, headerArea);

    // The spectrum is opaque and draws the grid that frames it itself.

    const auto inputReadout = getReadoutBounds (false);
    if (g.clipRegionIntersects (inputReadout))
        drawLevelReadouts (g, inputReadout, readoutLevels[0], readoutLevels[1]);

    const auto outputReadout = getReadoutBounds (true);
    if (g.clipRegionIntersects (outputReadout))
        drawLevelReadouts (g, outputReadout, readoutLevels[2], readoutLevels[3]);
}

void MainComponent::drawBrandHeader (juce::Graphics& g, juce::Rectangle<float> area) const
{
    auto inner = area.reduced (12.0f, 8.0f);

    g.setColour (kAccent);
    g.setFont (headerFont (25.0f));
    g.drawText ("MORVA", inner.removeFromTop (juce::jmin (30.0f, inner.getHeight())), juce::Justification::centredLeft, true);

    g.setColour (kText);
    g.setFont (headerFont (18.0f));
    g.drawText ("CADELLE  /  MASTERING SUITE", inner.removeFromTop (juce::jmin (24.0f, inner.getHeight())), juce::Justification::centredLeft, true);

    g.setColour (kTextDim);
    g.setFont (headerFont (12.0f));
    g.drawText ("Morva Studio / vAntor engine", inner, juce::Justification::centredLeft, true);
}

void MainComponent::drawLevelReadouts (juce::Graphics& g, juce::Rectangle<int> area, float leftLevel, float rightLevel) const
{
    g.setColour (kTextDim);
    g.setFont (makeUiFont().withHeight (10.0f));
    g.drawText ("L " + formatLevel (leftLevel), area.removeFromTop (area.getHeight() / 2), juce::Justification::centred, false);
    g.drawText ("R " + formatLevel (rightLevel), area, juce::Justification::centred, false);
}

//==============================================================================
void MainComponent::timerCallback()
{
    const std::array<float, 4> peaks { processor.inputPeakLeft.load(),
                                       processor.inputPeakRight.load(),
                                       processor.outputPeakLeft.load(),
                                       processor.outputPeakRight.load() };
    const std::array<vantor::LevelMeter*, 4> meters { &inputMeterLeft, &inputMeterRight, &outputMeterLeft, &outputMeterRight };

    for (size_t i = 0; i < meters.size(); ++i)
    {
        if (std::abs (meters[i]->level - peaks[i]) > meterChangeThreshold)
        {
            meters[i]->level = peaks[i];
            meters[i]->repaint();
        }
    }

    // The readouts lie outside the meters, so they need repaints of their own; a peak changes on
    // every block, so their text is refreshed at a readable pace rather than on every tick.
    const auto now = millisecondClock();

    if (now - lastReadoutRepaintMs < readoutIntervalMs)
        return;

    auto repainted = false;

    for (size_t side = 0; side < 2; ++side)
    {
        const auto first = side * 2;
        const auto leftText = formatLevel (peaks[first]);
        const auto rightText = formatLevel (peaks[first + 1]);

        if (leftText == readoutTexts[first] && rightText == readoutTexts[first + 1])
            continue;

        readoutTexts[first] = leftText;
        readoutTexts[first + 1] = rightText;
        readoutLevels[first] = peaks[first];
        readoutLevels[first + 1] = peaks[first + 1];
        repaint (getReadoutBounds (side == 1));
        repainted = true;
    }

    if (repainted)
        lastReadoutRepaintMs = now;
}

//==============================================================================
void MainComponent::detailToggleClicked()
{
    showingDetailedControls = ! showingDetailedControls;
    detailToggleButton.setButtonText (showingDetailedControls ? "Simple controls" : "Detailed controls");
    moduleRack->setVisible (showingDetailedControls);
    masterOverview->setVisible (! showingDetailedControls);
    resized();
}

// The assistant workflow (listening, analysis and the Apply confirmation) starts from these two
// buttons; until it is connected they do nothing.
void MainComponent::assistantButtonClicked()
{
}

void MainComponent::startReferenceWorkflow()
{
}
