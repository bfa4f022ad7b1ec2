#include "TestSignals.h"
#include "assistant/analysis/AnalysisEngine.h"
#include "assistant/analysis/CalibrationChain.h"
#include "assistant/analysis/MixFeatureAnalysis.h"
#include "assistant/analysis/SuggestionCalibration.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <map>
#include <string>

namespace
{
constexpr double sampleRate = 48000.0;

// A capture as the assistant gets it: pink noise, partly correlated channels, with quiet and
// loud stretches, so that every stage does real work (the maximizer is driven, the dynamic
// stages move).
const juce::AudioBuffer<float>& capture (int seconds)
{
    static std::map<int, juce::AudioBuffer<float>> captures;
    auto& audio = captures[seconds];

    if (audio.getNumSamples() == 0)
    {
        audio = testsignals::powerLawNoise (2, (int) (seconds * sampleRate), 9u, 0.1, 1.0);

        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const auto loud = (i / (int) (4 * sampleRate)) % 2 == 1;
            const auto gain = loud ? 1.0f : 0.25f;
            audio.setSample (1, i, gain * (0.8f * audio.getSample (0, i) + 0.35f * audio.getSample (1, i)));
            audio.setSample (0, i, gain * audio.getSample (0, i));
        }
    }

    return audio;
}

/** A size in kB from /proc/self/status (VmRSS: resident now, VmHWM: its peak). */
long readStatusKb (const std::string& key)
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (key, 0) == 0)
            return std::stol (line.substr (key.size()));

    return -1;
}

/** Resets the process's peak resident size, so the next reading is the peak of what follows. */
void resetPeakResidentSize()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

/** Keeps the assistant's log lines out of the output while it exists. */
struct SilentLog : juce::Logger
{
    SilentLog() { juce::Logger::setCurrentLogger (this); }
    ~SilentLog() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String&) override {}
};

// One automatic request: analysis, rules, calibration render and measurement. Argument 0 is
// the capture length in seconds, argument 1 picks helper threads (1) or one thread (0).
// peakMB is how far the resident size rose above what it was before the request (the capture
// itself is already resident).
void automaticRequest (benchmark::State& state)
{
    const auto seconds = (int) state.range (0);
    const auto threading = state.range (1) == 1 ? vantor::CalibrationChain::Threading::pipelined
                                                : vantor::CalibrationChain::Threading::singleThreaded;
    const auto& audio = capture (seconds);
    const juce::ScopedJuceInitialiser_GUI juce;
    vantor::AnalysisEngine engine (threading);
    const juce::ScopedNoDenormals noDenormals;

    const SilentLog silent;

    // Hand freed memory back first, so that what the request allocates shows as new pages.
    malloc_trim (0);
    const auto rssBeforeKb = readStatusKb ("VmRSS:");
    resetPeakResidentSize();
    auto peakKb = 0L;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (engine.createSuggestion (audio, sampleRate, {}, {}));

        if (peakKb == 0)
            peakKb = readStatusKb ("VmHWM:");
    }

    state.counters["peakMB"] = (double) (peakKb - rssBeforeKb) / 1024.0;
    state.counters["rtf"] = benchmark::Counter ((double) seconds, benchmark::Counter::kIsIterationInvariantRate);
}

// One reference-match request: the capture against a 60 s reference of another tone (brighter,
// denser, one channel much like the other), with both analyses, the fit and the calibration
// render. Argument 0 picks helper threads (1) or one thread (0); both give the same bits.
void referenceMatchRequest (benchmark::State& state)
{
    const auto threading = state.range (0) == 1 ? vantor::CalibrationChain::Threading::pipelined
                                                : vantor::CalibrationChain::Threading::singleThreaded;
    const auto& mix = capture (60);
    static const auto reference = [] {
        auto audio = testsignals::powerLawNoise (2, (int) (60 * sampleRate), 21u, 0.2, 0.8);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (1, i, 0.9f * audio.getSample (0, i) + 0.2f * audio.getSample (1, i));

        return audio;
    }();

    const juce::ScopedJuceInitialiser_GUI juce;
    vantor::AnalysisEngine engine (threading);
    const juce::ScopedNoDenormals noDenormals;
    const SilentLog silent;

    for (auto _ : state)
        benchmark::DoNotOptimize (engine.createReferenceMatch (mix, sampleRate, reference, sampleRate, {}));

    state.counters["rtf"] = benchmark::Counter (60.0, benchmark::Counter::kIsIterationInvariantRate);
}

// The stages of a request on their own, for their shares of it (1: helper threads, 0: one
// thread). The fixed reference workload (referenceBiquadCascade) is in the feature analysis bench.
void requestAnalysis (benchmark::State& state)
{
    const auto& audio = capture (60);
    const juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
        benchmark::DoNotOptimize (vantor::analyseMix (audio, sampleRate, {}, state.range (0) == 1 ? vantor::kMixAnalysisHelperThreads : 0));
}

void requestRender (benchmark::State& state)
{
    const auto& audio = capture (60);
    const juce::ScopedJuceInitialiser_GUI juce;
    vantor::CalibrationChain chain (state.range (0) == 1 ? vantor::CalibrationChain::Threading::pipelined
                                                         : vantor::CalibrationChain::Threading::singleThreaded);
    const juce::ScopedNoDenormals noDenormals;
    auto record = vantor::MasteringParameters {};
    record.eqGainDb = { { 1.0f, 1.0f, 0.5f, 0.0f, -0.5f, -0.5f, 0.0f, 0.5f, 1.0f, 1.5f, 1.0f, 0.5f, 0.5f, 0.0f, 0.0f } };
    record.dynamicEqRangeDb = { { 2.0f, 1.5f, 1.5f, 2.0f } };
    juce::AudioBuffer<float> work;

    for (auto _ : state)
    {
        state.PauseTiming();
        work.makeCopyOf (audio);
        state.ResumeTiming();
        chain.render (record, work, 2, sampleRate, {});
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
}

void requestMeasurement (benchmark::State& state)
{
    const auto& audio = capture (60);
    const juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
        benchmark::DoNotOptimize (vantor::measureRenderedLevels (audio, 2, sampleRate, {}, state.range (0) == 1));
}

} // namespace

BENCHMARK (automaticRequest)->Args ({ 60, 1 })->Args ({ 60, 0 })->Args ({ 30, 1 })->Unit (benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK (referenceMatchRequest)->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK (requestAnalysis)->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK (requestRender)->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK (requestMeasurement)->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
