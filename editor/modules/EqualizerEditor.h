#pragma once

#include "editor/EqualizerResponse.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace vantor
{

class EqualizerModule;

/** The equalizer's editor: a response plot on which every band is a handle at (frequency, gain).
    Drag a handle to move its band (Ctrl for fine steps), scroll over it for Q, double-click it to
    reset its gain or double-click empty space to bring a flat band there. Three knobs and a reset
    button act on the selected band. The curves are recomputed only while the editor is showing and
    only when a band or the rate changed. */
class EqualizerEditor : public juce::AudioProcessorEditor,
                        private juce::Timer
{
public:
    static constexpr int numBands = 15;
    static constexpr int numCurvePoints = 384;
    static constexpr int timerIntervalMs = 41;

    EqualizerEditor (EqualizerModule& module, juce::AudioProcessorValueTreeState& state);
    ~EqualizerEditor() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Recomputes the curves when a band, the rate or the selection changed since the last
        computation, and repaints; returns true when it did. The timer calls it while showing. */
    bool updateCurves();

    /** How many times the curves have been recomputed since construction. */
    int getNumCurveUpdates() const noexcept { return numCurveUpdates; }

    juce::Rectangle<float> getPlotArea() const noexcept { return plotArea; }
    int getSelectedBand() const noexcept { return selectedBand; }

    /** Where band's handle sits: (x of its frequency, y of its gain). */
    juce::Point<float> getHandlePosition (int band) const;

    /** The summed and the selected band's response in dB at the curve points. */
    const float* getTotalResponseDb() const noexcept { return response.getTotalDb(); }
    const float* getSelectedResponseDb() const noexcept { return response.getBandDb (selectedBand); }

    /** The frequency in Hz of curve point i. */
    double getCurveFrequency (int i) const noexcept { return response.getPointFrequency (i); }

    /** The drawn path through a response of numCurvePoints levels. */
    juce::Path createCurvePath (const float* responseDb) const;

private:
    void timerCallback() override;

    float getBandValue (const char* prefix, int band) const;
    void setBandValue (const char* prefix, int band, float value);
    void setDragGesture (bool begin);
    int findBandAt (juce::Point<float> point) const;
    void selectBand (int band);
    void resetBandClicked();

    float xForFrequency (float hz) const noexcept;
    float yForGain (float db) const noexcept;
    float frequencyForX (float x) const noexcept;
    float gainForY (float y) const noexcept;

    juce::AudioParameterFloat* bandParameter (const char* prefix, int band) const;

    EqualizerModule& module;
    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::Rectangle<float> plotArea;
    juce::Slider freqSlider, gainSlider, qSlider;
    juce::TextButton resetButton { "Reset band" };
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 3> attachments;
    int selectedBand = 7;
    int draggedBand = -1;
    juce::Point<float> dragStartPosition;
    float dragStartFrequency = 0.0f;
    float dragStartGain = 0.0f;

    // Parameters looked up once: a lookup by ID builds a string.
    std::array<juce::AudioParameterFloat*, numBands> gainParameters {};
    std::array<juce::AudioParameterFloat*, numBands> frequencyParameters {};
    std::array<juce::AudioParameterFloat*, numBands> qParameters {};

    EqualizerResponse response;
    bool curveDirty = true;
    int numCurveUpdates = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqualizerEditor)
};

} // namespace vantor
