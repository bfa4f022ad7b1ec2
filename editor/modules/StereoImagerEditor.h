#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace vantor
{

class StereoImagerModule;

/** The stereo imager's editor: one width knob per band, shown and typed as a percentage. */
class StereoImagerEditor : public juce::AudioProcessorEditor
{
public:
    StereoImagerEditor (StereoImagerModule& module, juce::AudioProcessorValueTreeState& state);
    ~StereoImagerEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The module this editor shows and edits. */
    StereoImagerModule& getModule() const noexcept { return module; }

    /** A width factor as the knob shows it: 1 is "100 %". */
    static juce::String widthToText (double value);

    /** The factor for typed text: the leading number, in percent; 0 when there is none. */
    static double widthFromText (const juce::String& text);

private:
    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    void setUpWidthKnob (juce::Slider& slider, std::unique_ptr<Attachment>& attachment, const juce::String& parameterID);

    StereoImagerModule& module;
    juce::AudioProcessorValueTreeState& valueTreeState;
    std::array<juce::Slider, 4> widthKnobs;
    std::array<std::unique_ptr<Attachment>, 4> widthAttachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoImagerEditor)
};

} // namespace vantor
