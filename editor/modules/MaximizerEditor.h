#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vantor
{

class MaximizerModule;

/** The maximizer's editor: threshold, ceiling and release knobs. Its mode selector lives in
    the module frame's header. */
class MaximizerEditor : public juce::AudioProcessorEditor
{
public:
    MaximizerEditor (MaximizerModule& module, juce::AudioProcessorValueTreeState& state);
    ~MaximizerEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The module this editor shows and edits. */
    MaximizerModule& getModule() const noexcept { return module; }

private:
    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    juce::Rectangle<int> getPanelBounds (int panel) const;
    juce::Slider& getPanelKnob (int panel);

    MaximizerModule& module;
    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::Slider thresholdKnob;
    juce::Slider releaseKnob;
    juce::Slider ceilingKnob;
    // Declared after the sliders: members are destroyed in reverse order, so each attachment goes
    // while its slider still exists.
    std::unique_ptr<Attachment> thresholdAttachment;
    std::unique_ptr<Attachment> releaseAttachment;
    std::unique_ptr<Attachment> ceilingAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MaximizerEditor)
};

} // namespace vantor
