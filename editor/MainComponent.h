#pragma once

#include "editor/LevelMeter.h"
#include "editor/MasterOverview.h"
#include "editor/ModuleRack.h"
#include "editor/SpectrumAnalyzer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

class VantorAudioProcessor;

/** The editor's content: the brand header, the two assistant buttons, the live spectrum, the input
    and output meters with their readouts, and the place of the control pages with the button that
    switches them. */
class MainComponent : public juce::Component,
                      public juce::Timer
{
public:
    static constexpr int defaultWidth = 960;
    static constexpr int defaultHeight = 740;
    static constexpr int timerIntervalMs = 16;
    static constexpr double readoutIntervalMs = 1000.0 / 15.0; // readouts repaint at most 15 times a second

    explicit MainComponent (VantorAudioProcessor& processor);
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Every 16 ms: copies the processor's four peaks into the meters that moved and repaints
        them, and repaints the level readouts whose text changed. */
    void timerCallback() override;

    /** A peak level as the readouts show it: "-inf" below -60 dBFS, else dB with one decimal. */
    static juce::String formatLevel (float level);

    /** Where the control pages go. */
    juce::Rectangle<int> getPageBounds() const noexcept { return pageBounds; }

    /** The readout areas under the input and output meters. */
    juce::Rectangle<int> getReadoutBounds (bool output) const noexcept;

    /** The millisecond clock that paces the readouts; tests replace it. */
    std::function<double()> millisecondClock = [] { return juce::Time::getMillisecondCounterHiRes(); };

private:
    void drawBrandHeader (juce::Graphics& g, juce::Rectangle<float> area) const;
    void drawLevelReadouts (juce::Graphics& g, juce::Rectangle<int> area, float leftLevel, float rightLevel) const;
    void detailToggleClicked();
    void assistantButtonClicked();
    void startReferenceWorkflow();
    double currentSampleRate() const;

    VantorAudioProcessor& processor;
    vantor::SpectrumAnalyzer spectrumAnalyzer;
    vantor::LevelMeter inputMeterLeft, inputMeterRight, outputMeterLeft, outputMeterRight;
    std::unique_ptr<ModuleRack> moduleRack;
    std::unique_ptr<MasterOverview> masterOverview;
    juce::TextButton detailToggleButton { "Detailed controls", {} };
    bool showingDetailedControls = false;
    std::unique_ptr<juce::TextButton> referenceButton;
    std::unique_ptr<juce::TextButton> assistantButton;

    juce::Rectangle<int> pageBounds;

    // Levels the readouts show (input left, input right, output left, output right), the texts
    // they were last repainted with, and when.
    std::array<float, 4> readoutLevels {};
    std::array<juce::String, 4> readoutTexts;
    double lastReadoutRepaintMs = -1.0e9;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
