#include "TestSignals.h"
#include "bench/support/ReferenceWorkload.h"
#include "engine/BandEdgePeakDetector.h"
#include "engine/TruePeakOversampler.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using Path = vantor::TruePeakOversampler::Path;

/** One channel of 512 samples of noise at 48 kHz through the band-edge detector, on the widest path
    allowed (as far as this CPU goes: portable, AVX2 with FMA, AVX-512): the tails added to the
    interpolator's points and the meter's readings, as the maximizer's output stage takes them. */
void bandEdgePeakDetector (benchmark::State& state)
{
    constexpr int blockSize = 512;
    const vantor::TruePeakOversampler interpolator;
    vantor::BandEdgePeakDetector detector (interpolator, (Path) state.range (0));
    detector.prepare (48000.0);
    const auto input = testsignals::noise (1, blockSize, 7u, 0.5);
    std::vector<float> points ((size_t) (vantor::BandEdgePeakDetector::factor * blockSize)), meter ((size_t) blockSize);
    const benchreference::RealtimeTimer timer (blockSize / 48000.0);

    for (auto _ : state)
    {
        detector.process (input.getReadPointer (0), points.data(), meter.data(), blockSize);
        benchmark::DoNotOptimize (points.data());
        benchmark::DoNotOptimize (meter.data());
    }

    timer.report (state);
}
} // namespace

BENCHMARK (bandEdgePeakDetector)
    ->ArgNames ({ "path" })
    ->Args ({ (int) Path::portable })
    ->Args ({ (int) Path::avxFma })
    ->Args ({ (int) Path::avx512 })
    ->Unit (benchmark::kMicrosecond);
