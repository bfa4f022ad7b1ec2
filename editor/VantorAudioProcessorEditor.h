#pragma once

#include "editor/MainComponent.h"
#include "editor/MorvaLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

class VantorAudioProcessor;

/** The plug-in's window: owns the look and feel, the tooltip window and the main component, and
    sets the size the host opens and may resize it to. */
class VantorAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit VantorAudioProcessorEditor (VantorAudioProcessor& processor);
    ~VantorAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The opening size and the host's resize limits, in pixels. */
    struct WindowSize
    {
        int width, height, minWidth, minHeight, maxWidth, maxHeight;
    };

    /** The content's own size, reduced to the display's user area less 80 pixels in each
        direction (at least 1); the host may resize between 900 by 720 (or the reduced size, if
        smaller) and the content's size. Without a display, the content's size. */
    static WindowSize chooseWindowSize (int contentWidth, int contentHeight, std::optional<juce::Rectangle<int>> userArea);

    MainComponent* getMainComponent() const noexcept { return mainComponent.get(); }

private:
    VantorAudioProcessor& cadelleProcessor; // the base class keeps it as a juce::AudioProcessor
    MorvaLookAndFeel lookAndFeel;
    std::unique_ptr<MainComponent> mainComponent;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantorAudioProcessorEditor)
};
