/*
 * Builds the plug-in's window around one main component, whose own size after construction decides
 * how large the window opens and may grow. The constructor passes that size and the primary
 * display's user area to chooseWindowSize, then applies the resulting limits and size. Later
 * resizes stretch the main component over the whole window.
 */
#include "editor/VantorAudioProcessorEditor.h"

#include "engine/VantorAudioProcessor.h"

namespace
{
constexpr int screenMargin = 80;
constexpr int smallestWidth = 900;
constexpr int smallestHeight = 720;
constexpr int tooltipDelayMs = 700;
} // namespace

VantorAudioProcessorEditor::VantorAudioProcessorEditor (VantorAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      cadelleProcessor (p)
{
    setLookAndFeel (&lookAndFeel);

    mainComponent = std::make_unique<MainComponent> (cadelleProcessor);
    addAndMakeVisible (*mainComponent);

    // Without a tooltip window no component's tooltip would ever show.
    tooltipWindow = std::make_unique<juce::TooltipWindow> (this, tooltipDelayMs);

    std::optional<juce::Rectangle<int>> userArea;

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        userArea = display->userArea;

    const auto size = chooseWindowSize (mainComponent->getWidth(), mainComponent->getHeight(), userArea);

    setResizable (true, false);
    setResizeLimits (size.minWidth, size.minHeight, size.maxWidth, size.maxHeight);
    // This leads to resized(), so the main component must exist by now to be laid out.
    setSize (size.width, size.height);
}

VantorAudioProcessorEditor::~VantorAudioProcessorEditor()
{
    // The children go first, while the look and feel is still set; it must be detached before the
    // lookAndFeel member is destroyed.
    tooltipWindow.reset();
    mainComponent.reset();

    setLookAndFeel (nullptr);
}

VantorAudioProcessorEditor::WindowSize VantorAudioProcessorEditor::chooseWindowSize (int contentWidth,
                                                                                     int contentHeight,
                                                                                     std::optional<juce::Rectangle<int>> userArea)
{
    auto width = contentWidth;
    auto height = contentHeight;

    if (userArea.has_value())
    {
        // Content of 1200 by 800 on a user area of 1366 by 768 opens at 1200 by 688.
        width = juce::jmax (1, juce::jmin (juce::jmax (0, userArea->getWidth() - screenMargin), contentWidth));
        height = juce::jmax (1, juce::jmin (juce::jmax (0, userArea->getHeight() - screenMargin), contentHeight));
    }

    // The minimum never exceeds the opening size: with an opening height of 688 the smallest
    // height is 688, not 720.
    return { width,
             height,
             juce::jmin (contentWidth, smallestWidth, width),
             juce::jmin (contentHeight, smallestHeight, height),
             contentWidth,
             contentHeight };
}

void VantorAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void VantorAudioProcessorEditor::resized()
{
    if (mainComponent != nullptr)
        mainComponent->setBounds (getLocalBounds());
}
