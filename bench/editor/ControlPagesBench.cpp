#include "editor/MasterOverview.h"
#include "editor/MorvaLookAndFeel.h"
#include "editor/modules/EqualizerEditor.h"
#include "engine/VantorAudioProcessor.h"
#include "engine/modules/EqualizerModule.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// Every band with a gain, so the curves carry all fifteen bells.
void shapeBands (vantor::EqualizerModule& module)
{
    for (int band = 0; band < vantor::EqualizerModule::numBands; ++band)
    {
        auto* gain = module.parameters.getParameter ("Gain" + juce::String (band));
        gain->setValueNotifyingHost (gain->convertTo0to1 (band % 2 == 0 ? 4.5f : -3.0f));
    }
}

vantor::EqualizerModule* findEqualizer (VantorAudioProcessor& processor)
{
    for (auto& node : processor.moduleNodes)
        if (auto* eq = dynamic_cast<vantor::EqualizerModule*> (node->getProcessor()))
            return eq;

    return nullptr;
}

// One recomputation of the equalizer editor's curves with all fifteen bands renewed (a rate
// change forces every band; the worst case of a tick).
void equalizerEditorCurveUpdate (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    vantor::EqualizerModule module;
    module.setRateAndBufferSizeDetails (48000.0, 512);
    shapeBands (module);
    vantor::EqualizerEditor editor (module, module.parameters);
    editor.setSize (850, 340);

    auto flip = false;

    for (auto _ : state)
    {
        module.setRateAndBufferSizeDetails (flip ? 44100.0 : 48000.0, 512);
        flip = ! flip;
        benchmark::DoNotOptimize (editor.updateCurves());
    }
}

// The equalizer editor painted at its size in the rack, knobs included.
void equalizerEditorPaint (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    MorvaLookAndFeel lookAndFeel;
    vantor::EqualizerModule module;
    module.setRateAndBufferSizeDetails (48000.0, 512);
    shapeBands (module);
    vantor::EqualizerEditor editor (module, module.parameters);
    editor.setLookAndFeel (&lookAndFeel);
    editor.setSize (850, 340);
    editor.updateCurves();

    juce::Image image (juce::Image::RGB, 850, 340, true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (425, 170));
    }

    editor.setLookAndFeel (nullptr);
}

struct PageRig
{
    PageRig()
    {
        processor.setRateAndBufferSizeDetails (48000.0, 512);

        if (auto* eq = findEqualizer (processor))
            shapeBands (*eq);

        page.setLookAndFeel (&lookAndFeel);
        page.setSize (858, 480); // the main component's page area
        page.updateCurve();
    }

    ~PageRig() { page.setLookAndFeel (nullptr); }

    const juce::ScopedJuceInitialiser_GUI juce;
    MorvaLookAndFeel lookAndFeel;
    VantorAudioProcessor processor;
    MasterOverview page { processor };
};

// One recomputation of the macro page's curve with all fifteen bands renewed.
void masterOverviewCurveUpdate (benchmark::State& state)
{
    PageRig rig;
    auto flip = false;

    for (auto _ : state)
    {
        rig.processor.setRateAndBufferSizeDetails (flip ? 44100.0 : 48000.0, 512);
        flip = ! flip;
        benchmark::DoNotOptimize (rig.page.updateCurve());
    }
}

// The macro page painted at its size in the window, knobs included.
void masterOverviewPaint (benchmark::State& state)
{
    PageRig rig;
    juce::Image image (juce::Image::RGB, 858, 480, true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        rig.page.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (429, 240));
    }
}
} // namespace

BENCHMARK (equalizerEditorCurveUpdate)->Unit (benchmark::kMicrosecond);
BENCHMARK (equalizerEditorPaint)->Unit (benchmark::kMicrosecond);
BENCHMARK (masterOverviewCurveUpdate)->Unit (benchmark::kMicrosecond);
BENCHMARK (masterOverviewPaint)->Unit (benchmark::kMicrosecond);
