#pragma once

#include "engine/SampleFifo.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace vantor
{

/** The live spectrum of the chain's input ("Original") and output ("Processed"). Every 33 ms, while
    it is on screen, it takes one block of 2048 samples from each FIFO, transforms it and smooths one
    decibel curve per signal, drawn on a logarithmic axis from 20 Hz up to 20 kHz or Nyquist. */
class SpectrumAnalyzer : public juce::Component,
                         private juce::Timer
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2;
    static constexpr int timerIntervalMs = 33;

    SpectrumAnalyzer (SampleFifo& inputFifo, SampleFifo& outputFifo, std::function<double()> sampleRateProvider);
    ~SpectrumAnalyzer() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** One frame step, run by the timer while the display is on screen: when both FIFOs hold a block, pulls one from each, updates both curves and
        repaints. When more than two blocks wait in a FIFO (rates above about 62 kHz, or audio that
        ran while the display was closed) the older samples are dropped so the display stays live.
        Returns true when a frame was computed. */
    bool updateFrame();

    /** The smoothed level of one bin in dB (-100..0) of the input or output curve. */
    float getBinLevelDb (bool output, int bin) const noexcept;

    /** Horizontal position of a frequency in a curve area of the given width, at the given rate. */
    static float frequencyToX (float frequencyHz, float width, float sampleRate) noexcept;

    /** The highest frequency shown at a sample rate: Nyquist, at most 20 kHz, at least 40 Hz. */
    static float topFrequency (float sampleRate) noexcept;

private:
    void timerCallback() override;

    void computeMagnitudes (const float* left, const float* right, float* magnitudes) noexcept;
    void updateDecibels (const float* magnitudes, float* decibels) const noexcept;
    juce::Path createSpectrumPath (const float* decibels, juce::Rectangle<float> area, float sampleRate) const;
    void rebuildCurves();
    void drawSpectrumCurves (juce::Graphics& g);
    void drawPrompt (juce::Graphics& g);
    void drawBackdrop (juce::Graphics& g) const;
    void drawGridLabels (juce::Graphics& g, float sampleRate) const;
    void drawGridLinesAndBands (juce::Graphics& g, float sampleRate, bool bands) const;
    const juce::Image& getCachedLayer (juce::Image& cache, float& cachedRate, float& cachedScale, float sampleRate, float scale, bool opaque);
    float currentSampleRate() const;

    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, true };
    SampleFifo& inputFifo;
    SampleFifo& outputFifo;
    std::function<double()> sampleRateProvider;

    std::array<float, fftSize> inputLeft {}, inputRight {}, outputLeft {}, outputRight {};
    std::array<float, numBins> inputMagnitudes {}, outputMagnitudes {};
    std::array<float, numBins> inputDb {}, outputDb {};
    std::array<float, fftSize * 2> workLeft {}, workRight {};
    bool hasInputFrame = false;
    bool hasOutputFrame = false;
    bool smoothingPrimed = false;

    // Built once per frame (and on resize), so painting only strokes and fills.
    struct DifferenceMark
    {
        float x, fromY, toY;
        juce::Colour colour;
    };

    juce::Path inputPath, outputPath, outputFill;
    std::array<DifferenceMark, numBins / 2> marks {};
    int numMarks = 0;
    float curvesSampleRate = 0.0f;

    // What never changes between frames: the background with the window's grid beneath the curves,
    // and the text above them (grid labels and legend), which is costly to lay out on every frame.
    juce::Image backdropCache, overlayCache;
    float backdropRate = -1.0f, backdropScale = 0.0f, overlayRate = -1.0f, overlayScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumAnalyzer)
};

} // namespace vantor
