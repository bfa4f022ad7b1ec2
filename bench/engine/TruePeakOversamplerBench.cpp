#include "TestSignals.h"
#include "bench/support/ReferenceWorkload.h"
#include "engine/TruePeakOversampler.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using Path = vantor::TruePeakOversampler::Path;

/** One channel of 512 samples of noise at 48 kHz through the oversampler, on the widest path
    allowed (as far as this CPU goes): the meter's four phases (wholePoints 0), or the samples
    themselves and the three phases between them that the maximizer's output stage reads. */
void truePeakOversampler (benchmark::State& state)
{
    constexpr int blockSize = 512;
    const auto samplesAtWholePoints = state.range (1) != 0;
    vantor::TruePeakOversampler oversampler ((Path) state.range (0));
    const auto input = testsignals::noise (1, blockSize, 7u, 0.5);
    std::vector<float> outputs ((size_t) (vantor::TruePeakOversampler::factor * blockSize));
    const benchreference::RealtimeTimer timer (blockSize / 48000.0);

    for (auto _ : state)
    {
        oversampler.processOutputs (input.getReadPointer (0), outputs.data(), blockSize, samplesAtWholePoints);
        benchmark::DoNotOptimize (outputs.data());
    }

    timer.report (state);
}
} // namespace

BENCHMARK (truePeakOversampler)
    ->ArgNames ({ "path", "wholePoints" })
    ->ArgsProduct ({ { (int) Path::portable, (int) Path::avx, (int) Path::avxFma, (int) Path::avx512 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);
