#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace vantor
{

class MultibandCompressorModule;

/** The multiband compressor's editor: the three crossovers across the top, band tabs below,
    and the selected band's threshold, ratio, attack, release and makeup knobs. Every knob stays
    bound while hidden, so each band shows its current values when it is selected again. */
class MultibandCompressorEditor : public juce::AudioProcessorEditor
{
public:
    MultibandCompressorEditor (MultibandCompressorModule& module, juce::AudioProcessorValueTreeState& state);
    ~MultibandCompressorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The module this editor shows and edits. */
    MultibandCompressorModule& getModule() const noexcept { return module; }

private:
    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    struct BandControls
    {
        std::unique_ptr<juce::Slider> threshold, ratio, attack, release, makeup;
        std::unique_ptr<Attachment> thresholdAttachment, ratioAttachment, attackAttachment, releaseAttachment, makeupAttachment;
    };

    void bandTabClicked (int index);
    std::array<juce::Slider*, 5> getBandKnobs (int band) const;

    MultibandCompressorModule& module;
    juce::AudioProcessorValueTreeState& valueTreeState;
    std::array<BandControls, 4> bands;
    std::array<juce::TextButton, 4> bandTabs;
    int selectedBand = 0;
    std::array<std::unique_ptr<juce::Slider>, 3> crossoverKnobs;
    std::array<std::unique_ptr<Attachment>, 3> crossoverAttachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultibandCompressorEditor)
};

} // namespace vantor
