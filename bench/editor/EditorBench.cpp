#include "TestSignals.h"
#include "editor/MainComponent.h"
#include "editor/MorvaLookAndFeel.h"
#include "editor/SpectrumAnalyzer.h"
#include "engine/VantorAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr double sampleRate = 48000.0;

// One spectrum frame as the 33 ms timer runs it: both FIFOs pulled, two FFTs, the curves and
// difference marks rebuilt. Filling the FIFOs is left out of the time.
// The display at its size in the window, fed noise before the chain and the same 6 dB lower
// after it, so every bin carries a difference mark.
struct SpectrumRig
{
    SpectrumRig()
    {
        spectrum.setSize (940, 110);
        processed.applyGain (0.5f);
    }

    void feed()
    {
        input->push (original);
        output->push (processed);
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<SampleFifo> input = std::make_unique<SampleFifo>();
    std::unique_ptr<SampleFifo> output = std::make_unique<SampleFifo>();
    vantor::SpectrumAnalyzer spectrum { *input, *output, [] { return sampleRate; } };
    juce::AudioBuffer<float> original = testsignals::noise (2, 2048, 3u, 0.5);
    juce::AudioBuffer<float> processed = original;
};

void spectrumFrameUpdate (benchmark::State& state)
{
    SpectrumRig rig;

    for (auto _ : state)
    {
        state.PauseTiming();
        rig.feed();
        state.ResumeTiming();

        benchmark::DoNotOptimize (rig.spectrum.updateFrame());
    }
}

// The spectrum's own repaint after a frame: curves over the cached grid layers.
void spectrumPaint (benchmark::State& state)
{
    SpectrumRig rig;
    rig.feed();
    rig.spectrum.updateFrame();

    juce::Image image (juce::Image::RGB, 940, 110, true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        rig.spectrum.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (470, 55));
    }
}

// The whole window painted into an image at its full size, with a live spectrum and lit meters.
void mainComponentFullPaint (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    VantorAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, 512);
    processor.prepareToPlay (sampleRate, 512);

    MorvaLookAndFeel lookAndFeel;
    MainComponent main (processor);
    main.setLookAndFeel (&lookAndFeel);

    juce::MidiBuffer midi;
    const auto noise = testsignals::noise (2, 512, 5u, 0.7);

    for (int block = 0; block < 8; ++block)
    {
        auto buffer = noise;
        processor.processBlock (buffer, midi);
    }

    main.timerCallback();

    if (auto* spectrum = dynamic_cast<vantor::SpectrumAnalyzer*> (main.findChildWithID ("spectrumAnalyzer")))
        spectrum->updateFrame();

    juce::Image image (juce::Image::RGB, MainComponent::defaultWidth, MainComponent::defaultHeight, true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        main.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (480, 370));
    }

    main.setLookAndFeel (nullptr);
}

// Reference workload for comparing machines: a window-sized gradient fill, drawn plainly.
void referenceGradientFill (benchmark::State& state)
{
    juce::Image image (juce::Image::RGB, MainComponent::defaultWidth, MainComponent::defaultHeight, true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colours::black, 0.0f, 0.0f, juce::Colours::white, 960.0f, 740.0f, false));
        g.fillAll();
        benchmark::DoNotOptimize (image.getPixelAt (480, 370));
    }
}
} // namespace

BENCHMARK (spectrumFrameUpdate)->Unit (benchmark::kMicrosecond);
BENCHMARK (spectrumPaint)->Unit (benchmark::kMicrosecond);
BENCHMARK (mainComponentFullPaint)->Unit (benchmark::kMicrosecond);
BENCHMARK (referenceGradientFill)->Unit (benchmark::kMicrosecond);
