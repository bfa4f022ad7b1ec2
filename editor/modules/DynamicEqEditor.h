#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace vantor
{

class DynamicEqModule;

/** The dynamic equalizer's editor: one panel per band with its threshold and maximum reduction. */
class DynamicEqEditor : public juce::AudioProcessorEditor
{
public:
    DynamicEqEditor (DynamicEqModule& module, juce::AudioProcessorValueTreeState& state);
    ~DynamicEqEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The module this editor shows and edits. */
    DynamicEqModule& getModule() const noexcept { return module; }

private:
    // The attachments are declared after the sliders, so default destruction, which runs in
    // reverse, also removes them first.
    struct BandControls
    {
        std::unique_ptr<juce::Slider> threshold;
        std::unique_ptr<juce::Slider> range;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> thresholdAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> rangeAttachment;
    };

    juce::Rectangle<int> getPanelBounds (int band) const;

    // The module and the state are held by reference, not owned, and must outlive the editor.
    DynamicEqModule& module;
    juce::AudioProcessorValueTreeState& valueTreeState;
    std::array<BandControls, 4> bands;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynamicEqEditor)
};

} // namespace vantor
