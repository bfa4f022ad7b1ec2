#pragma once

#include "editor/EqualizerResponse.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class VantorAudioProcessor;

namespace vantor
{
class EqualizerModule;
class MaximizerModule;
class StereoImagerModule;
} // namespace vantor

/** The simple page: five macro knobs ("Bass", "Body", "Air", "Width", "Loudness") that move groups
    of module parameters by the same amount, over the equalizer's summed response with three tone
    handles that act as the first three. Everything it shows is read back from the modules; the
    curve is recomputed only while the page is showing and only when a band, the rate or the
    equalizer's bypass changed. */
class MasterOverview : public juce::Component,
                       private juce::Timer
{
public:
    static constexpr int numControls = 5;
    static constexpr int numHandles = 3;
    static constexpr int numCurvePoints = 256;
    static constexpr int timerIntervalMs = 50;

    enum Control
    {
        bass,
        body,
        air,
        width,
        loudness
    };

    explicit MasterOverview (VantorAudioProcessor& processor);
    ~MasterOverview() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

    /** The parameters behind a control as they stand now: the equalizer gains of the bands whose
        frequency lies in the control's zone, three imager widths, or the maximizer's threshold.
        Empty when the module is absent or the index is out of range. */
    std::vector<juce::RangedAudioParameter*> getControlParameters (int control) const;

    /** The mean of the control's parameters in their own units (x100 for Width, negated for
        Loudness); 0 when it has none. */
    float getControlValue (int control) const;

    /** Moves every parameter of the control by the change from its current value, clamped to each
        range, and switches the owning module's bypass off. While a gesture is held on the control,
        only the parameters the gesture began on move. */
    void setControlValue (int control, float newValue);

    /** Begins the change gestures of the control's current parameters and remembers them, or ends
        exactly the remembered ones. */
    void setControlGesture (int control, bool starting);

    /** Where a tone handle sits: on the drawn curve at 80 Hz, 1 kHz or 10 kHz. */
    juce::Point<float> getHandlePosition (int handle) const;

    /** Reads the knobs back from the parameters (except one under a held mouse button) and
        recomputes the curve when it is out of date. */
    void refreshFromParameters();

    /** Recomputes the curve when a band, the rate or the equalizer's bypass changed, or an edit
        marked it; repaints then and returns true. */
    bool updateCurve();

    /** How many times the curve has been recomputed since construction. */
    int getNumCurveUpdates() const noexcept { return numCurveUpdates; }

    juce::Rectangle<float> getPlotArea() const noexcept { return plotArea; }
    const std::array<float, numCurvePoints>& getResponseDb() const noexcept { return responseDb; }

    /** The frequency in Hz of curve point i at the processor's current rate. */
    double getCurveFrequency (int i) const noexcept;

    juce::Slider& getKnob (int control) { return controls[(size_t) juce::jlimit (0, numControls - 1, control)]; }

private:
    void timerCallback() override;
    void controlDragStarted (int control);
    void controlDragEnded (int control);
    void controlValueChanged (int control);
    void refreshKnobs();
    bool isEqualizerBypassed() const;
    double currentRate() const;
    juce::RangedAudioParameter* getOwnerBypass (int control) const;

    VantorAudioProcessor& processor;
    vantor::EqualizerModule* equalizer = nullptr;
    vantor::StereoImagerModule* imager = nullptr;
    vantor::MaximizerModule* maximizer = nullptr;
    std::array<juce::Slider, numControls> controls;
    std::array<juce::String, numControls> controlNames { "Bass", "Body", "Air", "Width", "Loudness" };
    std::array<float, numCurvePoints> responseDb {};
    juce::Rectangle<float> plotArea;
    bool refreshingControls = false;
    int draggedHandle = -1;
    float dragStartY = 0.0f;
    float dragStartValue = 0.0f;

    // Looked up once at construction: a lookup by ID builds a string.
    std::array<juce::RangedAudioParameter*, vantor::EqualizerResponse::numBands> bandGains {};
    std::array<juce::RangedAudioParameter*, vantor::EqualizerResponse::numBands> bandFrequencies {};
    std::array<juce::RangedAudioParameter*, 3> widths {};
    juce::RangedAudioParameter* threshold = nullptr;
    std::array<juce::RangedAudioParameter*, 3> bypasses {}; // equalizer, imager, maximizer

    // The parameters each control's held gesture began on; empty when none is held.
    std::array<std::vector<juce::RangedAudioParameter*>, numControls> gestureParameters;
    std::array<bool, numControls> gestureHeld {};
    std::array<bool, numControls> knobDragged {}; // between a knob's drag start and end

    std::unique_ptr<vantor::EqualizerResponse> response;
    bool curveDirty = true;
    bool curveBypassed = false;
    int numCurveUpdates = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasterOverview)
};
