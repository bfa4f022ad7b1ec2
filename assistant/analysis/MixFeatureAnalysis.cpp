#include "assistant/analysis/MixFeatureAnalysis.h"

#include "assistant/AnalysisCancelled.h"
#include "assistant/analysis/LoudnessMeasurement.h"
#include "assistant/analysis/TruePeakMeasurement.h"
#include "engine/DspHelpers.h"
#include "engine/modules/EqualizerModule.h"
#include "engine/modules/FourBandCrossover.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
#include <pthread.h>
#include <sched.h>
#endif

// The band levels come from juce::dsp::FFT, which picks the highest-priority
// engine it was built with (JUCE 7.0.5: static FFTW 10, IPP 9, MKL 8, vDSP 5,
// shared FFTW 3, its own portable fallback -1). Only the fallback gives the
// same bits on every machine (the others choose kernels by CPU), so the
// library must be built without the rest; the fallback keeps a lock per
// instance, so every analysing thread owns its own FFT.
#if JUCE_DSP_USE_SHARED_FFTW || JUCE_DSP_USE_STATIC_FFTW || JUCE_DSP_USE_INTEL_MKL                        \
    || _IPP_SEQUENTIAL_STATIC || _IPP_SEQUENTIAL_DYNAMIC || _IPP_PARALLEL_STATIC || _IPP_PARALLEL_DYNAMIC \
    || ((JUCE_MAC || JUCE_IOS) && JUCE_USE_VDSP_FRAMEWORK)
#error "The mix analysis needs JUCE's own FFT engine: build juce_dsp without IPP, FFTW, MKL or vDSP"
#endif

namespace vantor
{
namespace
{
constexpr int numBands = 15;

constexpr bool centresAreTheEqualizerDefaults()
{
    for (size_t i = 0; i < (size_t) numBands; ++i)
        if (kAnalysisBandCentresHz[i] != EqualizerModule::defaultFrequencies[i])
            return false;

    return true;
}

// Analysis band i is the equalizer's band i: their centres must never drift apart.
static_assert (centresAreTheEqualizerDefaults());
static_assert (EqualizerModule::numBands == numBands);
constexpr float lowestEdgeHz = 20.0f;
constexpr float noBandLevelDb = -100.0f;

/** One 3-point smoothing kernel: the outer bands lean on their one neighbour. */
struct SmoothingKernel
{
    float edgeSelf, edgeNeighbour, side, centre;
};

/** passes of the kernel, each computed from the previous pass's values, never in place. */
std::array<float, numBands> smoothPasses (std::array<float, numBands> x, int passes, SmoothingKernel k)
{
    for (int pass = 0; pass < passes; ++pass)
    {
        std::array<float, numBands> y {};
        y[0] = k.edgeSelf * x[0] + k.edgeNeighbour * x[1];
        y[numBands - 1] = k.edgeSelf * x[numBands - 1] + k.edgeNeighbour * x[numBands - 2];

        for (size_t i = 1; i < (size_t) numBands - 1; ++i)
            y[i] = k.side * x[i - 1] + k.centre * x[i] + k.side * x[i + 1];

        x = y;
    }

    return x;
}

// How much each band counts in a tone curve's overall level: the outer bands
// less, so a tilt at the extremes does not move the whole curve. Sums to 13.4.
constexpr std::array<float, numBands> toneLevelWeights { { 0.72f, 0.72f, 0.84f, 0.84f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.84f, 0.72f, 0.72f } };
constexpr float toneLevelWeightSum = 13.4f;
} // namespace

std::array<float, 16> makeAnalysisBandEdges (float topHz)
{
    std::array<float, 16> edges {};
    edges[0] = lowestEdgeHz;

    for (size_t i = 1; i < (size_t) numBands; ++i)
        edges[i] = std::sqrt (kAnalysisBandCentresHz[i - 1] * kAnalysisBandCentresHz[i]);

    edges[numBands] = std::max (topHz, edges[numBands - 1] + 1.0f);
    return edges;
}

float weightedBandMedian (const std::vector<std::array<float, 15>>& frames,
                          const std::vector<float>& weights,
                          int band)
{
    if (band < 0 || band >= numBands)
        return noBandLevelDb;

    const auto count = std::min (frames.size(), weights.size());
    std::vector<std::pair<float, float>> pairs;
    pairs.reserve (count);
    auto total = 0.0;

    for (size_t i = 0; i < count; ++i)
    {
        const auto weight = std::max (weights[i], 0.0f);
        pairs.emplace_back (frames[i][(size_t) band], weight);
        total += weight;
    }

    if (pairs.empty() || ! (total > 0.0))
        return noBandLevelDb;

    // Stable, so equal levels keep their frame order and the result never
    // depends on the sort's implementation.
    std::stable_sort (pairs.begin(), pairs.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    const auto half = total * 0.5;
    auto running = 0.0;

    for (const auto& [level, weight] : pairs)
    {
        running += weight;

        if (running >= half)
            return level;
    }

    return pairs.back().first;
}

std::array<float, 15> smoothBandCurve (std::array<float, 15> values)
{
    return smoothPasses (values, 3, { 0.75f, 0.25f, 0.2f, 0.6f });
}

std::array<float, 15> smoothBandCurveLight (std::array<float, 15> values)
{
    return smoothPasses (values, 2, { 0.78f, 0.22f, 0.18f, 0.64f });
}

std::array<float, 15> normaliseToneCurve (std::array<float, 15> values)
{
    auto weighted = 0.0f;

    for (size_t i = 0; i < (size_t) numBands; ++i)
        weighted += toneLevelWeights[i] * values[i];

    const auto mean = weighted / toneLevelWeightSum;

    for (auto& v : values)
        v -= mean;

    return smoothBandCurve (values);
}

//==============================================================================
namespace
{
constexpr int numCrossoverBands = 4;
constexpr int numTiltRegions = 3; // low, mid, high
constexpr int samplesPerCheck = 4096;
constexpr int minSamples = 1024;
constexpr double minSampleRate = 16000.0;
constexpr int minFrameOrder = 10;
constexpr int maxFrameOrder = 14;
constexpr float silencePeak = 1.0e-6f; // about -120 dBFS
constexpr float amplitudeFloorDb = -100.0f;
constexpr double powerFloor = 1.0e-12;
constexpr float topFraction = 0.45f;
constexpr float maxTopHz = 20000.0f;
constexpr float lowRegionTopHz = 120.0f;
constexpr float midRegionTopHz = 4000.0f;
constexpr std::array<float, numCrossoverBands - 1> crossoverHz { { 120.0f, 1400.0f, 6000.0f } };
constexpr std::array<float, numCrossoverBands> transientWeights { { 0.18f, 0.24f, 0.32f, 0.26f } };
constexpr float maxFluxDb = 6.0f;
constexpr float gateRangeDb = 18.0f; // frames this far below the mix level do not count
constexpr float minFrameWeight = 0.01f;
constexpr float shareThresholdDb = 0.55f; // deviations from the smoothed curve count from here ...
constexpr float shareRangeDb = 2.4f; // ... and fully this much further on

float amplitudeLevel (float amplitude)
{
    return gainToDecibels (amplitude, amplitudeFloorDb);
}

// In double: bin powers of samples near the top of the float range exceed it.
float powerLevel (double power)
{
    return (float) (10.0 * std::log10 (std::max (power, powerFloor)));
}

/** The sums over both channels that correlation and width are made of. */
struct ChannelSums
{
    double ll = 0.0, rr = 0.0, lr = 0.0, mm = 0.0, ss = 0.0;
    float peak = 0.0f;

    void add (float l, float r) noexcept
    {
        peak = std::max (peak, std::max (std::abs (l), std::abs (r)));
        const auto m = (l + r) * 0.5f;
        const auto s = (l - r) * 0.5f;
        ll += (double) l * l;
        rr += (double) r * r;
        lr += (double) l * r;
        mm += (double) m * m;
        ss += (double) s * s;
    }

    float correlation() const noexcept
    {
        const auto r = std::sqrt (ll * rr);
        return r > 0.0 ? (float) juce::jlimit (-1.0, 1.0, lr / r) : 1.0f;
    }

    float sideToMid() const noexcept
    {
        return mm > powerFloor ? (float) std::sqrt (ss / mm) : 0.0f;
    }

    double meanSquare (int numSamples) const noexcept
    {
        return (ll + rr) / (2.0 * numSamples);
    }
};

//==============================================================================
/** Every cancellation check of one analysis goes through here, from whichever
    thread makes it: the caller's isCancelled is never called from two threads
    at once, and once it has said yes every other thread stops at its next check. */
class CancellationGate
{
public:
    explicit CancellationGate (const std::function<bool()>& callerTest)
        : test (callerTest)
    {
    }

    bool isCancelled()
    {
        if (cancelled.load())
            return true;

        if (! test)
            return false;

        const std::lock_guard<std::mutex> lock (mutex);

        if (test())
            cancelled.store (true);

        return cancelled.load();
    }

    void check()
    {
        if (isCancelled())
            throw AnalysisCancelled();
    }

    /** A test for the measurements that check for themselves; empty (never
        called) when the caller gave none. */
    std::function<bool()> forMeasurements()
    {
        if (! test)
            return {};

        return [this] { return isCancelled(); };
    }

private:
    const std::function<bool()>& test;
    std::mutex mutex;
    std::atomic<bool> cancelled { false };
};

//==============================================================================
/** The fixed frame layout of one analysis: sizes, the bins of each partition
    (contiguous, since bins rise in frequency) and the shared window. */
struct FrameLayout
{
    /** A run of bins [first, end) and its width in octaves: from half a bin
        below the first to half a bin above the last, the span its bins cover. */
    struct BinRange
    {
        int first = 0;
        int end = 0;
        double octaves = 0.0;

        bool isEmpty() const noexcept { return end <= first; }
    };

    int order = minFrameOrder;
    int size = 1 << minFrameOrder;
    int hop = size / 4;
    int firstBin = 1; // the lowest and highest bins used at all
    int endBin = 1;
    std::array<BinRange, numBands> bands;
    std::array<BinRange, numTiltRegions> tiltRegions;
    std::array<BinRange, numCrossoverBands> fluxRegions;
    std::vector<int> starts;
};

FrameLayout makeFrameLayout (int numSamples, double sampleRate)
{
    FrameLayout layout;

    while (layout.order < maxFrameOrder && (2 << layout.order) <= numSamples)
        ++layout.order;

    layout.size = 1 << layout.order;
    layout.hop = layout.size / 4;

    const auto topHz = std::min (topFraction * (float) sampleRate, maxTopHz);
    const auto edges = makeAnalysisBandEdges (topHz);
    const auto binHz = (float) (sampleRate / layout.size);
    const auto frequencyOf = [binHz] (int bin) { return (float) bin * binHz; };

    // The bins of 20 Hz to topHz among 1 to size / 2 - 1.
    auto first = 1;

    while (first < layout.size / 2 && frequencyOf (first) < lowestEdgeHz)
        ++first;

    auto end = first;

    while (end < layout.size / 2 && frequencyOf (end) <= topHz)
        ++end;

    layout.firstBin = first;
    layout.endBin = end;

    // Splits [first, end) at each boundary: a bin belongs to the range whose
    // lower boundary it reaches and whose upper one it stays below.
    const auto makeRanges = [&] (auto& ranges, const auto& upperBoundariesHz) {
        auto bin = first;

        for (size_t r = 0; r < ranges.size(); ++r)
        {
            ranges[r].first = bin;

            while (bin < end && (r + 1 == ranges.size() || frequencyOf (bin) < upperBoundariesHz[r]))
                ++bin;

            ranges[r].end = bin;

            if (! ranges[r].isEmpty())
                ranges[r].octaves = std::log2 ((ranges[r].end - 0.5) / (ranges[r].first - 0.5));
        }
    };

    std::array<float, numBands - 1> bandTops {};

    for (size_t b = 0; b + 1 < (size_t) numBands; ++b)
        bandTops[b] = edges[b + 1];

    makeRanges (layout.bands, bandTops);
    makeRanges (layout.tiltRegions, std::array<float, 2> { { lowRegionTopHz, midRegionTopHz } });
    makeRanges (layout.fluxRegions, crossoverHz);

    // Band 14 stops at its top edge like the others (below topHz whenever the
    // last bin would reach it).
    if (! layout.bands[numBands - 1].isEmpty())
    {
        auto& top = layout.bands[numBands - 1];

        while (top.end > top.first && frequencyOf (top.end - 1) >= edges[numBands])
            --top.end;

        top.octaves = top.isEmpty() ? 0.0 : std::log2 ((top.end - 0.5) / (top.first - 0.5));
    }

    if (numSamples > layout.size)
    {
        for (int start = 0; start <= numSamples - layout.size; start += layout.hop)
            layout.starts.push_back (start);

        if (layout.starts.back() != numSamples - layout.size)
            layout.starts.push_back (numSamples - layout.size);
    }
    else
    {
        layout.starts.push_back (0);
    }

    return layout;
}

/** What one frame contributes; a frame that is not retained holds only its weight. */
struct FrameResult
{
    bool retained = false;
    float weight = 0.0f;
    std::array<double, numTiltRegions> tiltPowerPerOctave {};
    std::array<double, numBands> bandMeanPower {};
    std::array<float, numBands> bandLevelDb {};
    std::array<float, numCrossoverBands> fluxLevelDb {};
};

/** The scratch one thread needs to analyse frames: its own FFT (JUCE's
    fallback engine serialises calls on one instance) and two buffers of twice
    the frame size, as the in-place transform needs. */
class FrameAnalyser
{
public:
    FrameAnalyser (const FrameLayout& layoutToUse, const juce::dsp::WindowingFunction<float>& windowToUse)
        : layout (layoutToUse),
          window (windowToUse),
          fft (layoutToUse.order),
          left ((size_t) (2 * layoutToUse.size)),
          right ((size_t) (2 * layoutToUse.size)),
          binPower ((size_t) layoutToUse.endBin)
    {
    }

    FrameResult analyse (const float* l, const float* r, int start, float levelDb)
    {
        FrameResult result;
        const auto size = (size_t) layout.size;
        const auto stereo = l != r;

        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        std::copy (l + start, l + start + size, left.begin());
        std::copy (r + start, r + start + size, right.begin());

        auto sum = 0.0;

        for (size_t i = 0; i < size; ++i)
            sum += ((double) left[i] * left[i] + (double) right[i] * right[i]) / 2.0;

        const auto frameDb = powerLevel (sum / (double) size);
        const auto g = (frameDb - (levelDb - gateRangeDb)) / gateRangeDb;

        if (g < 0.0f)
            return result;

        const auto w = std::min (g, 1.0f);

        if (w <= minFrameWeight)
            return result;

        result.retained = true;
        result.weight = w;

        // Only the bins below half the frame size are read: their magnitudes
        // alone (the transform itself is the same either way).
        window.multiplyWithWindowingTable (left.data(), size);
        fft.performFrequencyOnlyForwardTransform (left.data(), true);

        if (stereo)
        {
            window.multiplyWithWindowingTable (right.data(), size);
            fft.performFrequencyOnlyForwardTransform (right.data(), true);
        }

        const auto& rightMagnitudes = stereo ? right : left;

        for (int k = layout.firstBin; k < layout.endBin; ++k)
        {
            const auto ml = (double) left[(size_t) k];
            const auto mr = (double) rightMagnitudes[(size_t) k];
            binPower[(size_t) k] = (ml * ml + mr * mr) / 2.0;
        }

        for (size_t t = 0; t < (size_t) numTiltRegions; ++t)
        {
            const auto& range = layout.tiltRegions[t];
            result.tiltPowerPerOctave[t] = range.isEmpty() ? powerFloor : sumOf (range) / range.octaves;
        }

        for (size_t b = 0; b < (size_t) numBands; ++b)
        {
            result.bandMeanPower[b] = meanOf (layout.bands[b]);
            result.bandLevelDb[b] = powerLevel (result.bandMeanPower[b]);
        }

        for (size_t j = 0; j < (size_t) numCrossoverBands; ++j)
            result.fluxLevelDb[j] = powerLevel (meanOf (layout.fluxRegions[j]));

        return result;
    }

private:
    double sumOf (const FrameLayout::BinRange& range) const noexcept
    {
        auto sum = 0.0;

        for (int k = range.first; k < range.end; ++k)
            sum += binPower[(size_t) k];

        return sum;
    }

    double meanOf (const FrameLayout::BinRange& range) const noexcept
    {
        return range.isEmpty() ? powerFloor : sumOf (range) / (double) (range.end - range.first);
    }

    const FrameLayout& layout;
    const juce::dsp::WindowingFunction<float>& window;
    juce::dsp::FFT fft;
    std::vector<float> left, right;
    std::vector<double> binPower;
};

/** Hands out the frames of one analysis, in start order, to whichever thread asks. */
class FrameQueue
{
public:
    FrameQueue (const float* l, const float* r, const FrameLayout& layoutToUse, std::vector<FrameResult>& resultsToFill)
        : left (l),
          right (r),
          layout (layoutToUse),
          window ((size_t) layoutToUse.size, juce::dsp::WindowingFunction<float>::hann),
          results (resultsToFill)
    {
    }

    /** Analyses frames until none is left; every frame is preceded by a cancellation check. */
    void work (float levelDb, CancellationGate& gate)
    {
        std::unique_ptr<FrameAnalyser> analyser;

        for (auto index = next.fetch_add (1); index < layout.starts.size(); index = next.fetch_add (1))
        {
            gate.check();

            if (analyser == nullptr)
                analyser = std::make_unique<FrameAnalyser> (layout, window);

            results[index] = analyser->analyse (left, right, layout.starts[index], levelDb);
        }
    }

private:
    const float* left;
    const float* right;
    const FrameLayout& layout;
    const juce::dsp::WindowingFunction<float> window;
    std::vector<FrameResult>& results;
    std::atomic<size_t> next { 0 };
};

//==============================================================================
struct CrossoverSums
{
    std::array<ChannelSums, numCrossoverBands> bands;
};

CrossoverSums runCrossoverPass (const float* l, const float* r, bool stereo, int numSamples, double sampleRate, CancellationGate& gate)
{
    FourBandCrossover crossover;
    crossover.prepare ({ sampleRate, 1, 2 });
    crossover.setCrossoverFrequencies (crossoverHz[0], crossoverHz[1], crossoverHz[2]);

    CrossoverSums sums;
    std::array<float, numCrossoverBands> bandsL {}, bandsR {};

    for (int i = 0; i < numSamples; ++i)
    {
        if (i % samplesPerCheck == 0)
            gate.check();

        crossover.processSample (0, l[i], bandsL.data());

        if (stereo)
            crossover.processSample (1, r[i], bandsR.data());
        else
            bandsR = bandsL;

        for (size_t j = 0; j < (size_t) numCrossoverBands; ++j)
            sums.bands[j].add (bandsL[j], bandsR[j]);
    }

    return sums;
}

/** True on the helper threads of an analysis. */
thread_local bool isHelperThread = false;

/** Jobs that any thread may take, each exactly once, in the order added. */
class EarlyJobs
{
public:
    void add (std::function<void()> job) { jobs.push_back (std::move (job)); }

    /** Takes jobs until none is left, then rethrows the first failure of
        those it ran. A thread never leaves jobs behind, so a job that waits
        for another (the crossover's two halves) always sees it taken. */
    void runAll()
    {
        std::exception_ptr error;

        for (auto index = next.fetch_add (1); index < jobs.size(); index = next.fetch_add (1))
        {
            try
            {
                jobs[index]();
            }
            catch (...)
            {
                if (error == nullptr)
                    error = std::current_exception();
            }
        }

        if (error != nullptr)
            std::rethrow_exception (error);
    }

private:
    std::vector<std::function<void()>> jobs;
    std::atomic<size_t> next { 0 };
};

/** The crossover pass of a stereo buffer on up to three threads: each
    channel's filters run on a helper of their own, a few chunks ahead at most,
    while the consumer makes the checks and adds up the sums in sample order,
    exactly as runCrossoverPass does. Each channel's filters only ever see that
    channel, so the band samples are the same too. A channel whose producer has
    not started when the consumer starts is filtered by the consumer itself. */
class CrossoverPipeline
{
public:
    CrossoverPipeline (const float* l, const float* r, int samples, double rate)
        : input { { l, r } },
          numSamples (samples),
          sampleRate (rate)
    {
    }

    /** Filters one channel (0 left, 1 right), on a helper thread only (the
        calling thread never waits for a consumer that might be queued behind
        it); does nothing when the consumer has taken the channel over. */
    void produce (int channel)
    {
        auto& state = producerStates[(size_t) channel];
        auto unclaimed = unclaimedProducer;

        if (! isHelperThread || ! state.compare_exchange_strong (unclaimed, producing))
            return;

        const StopGuard guard (*this, producersStopped[(size_t) channel]);
        auto crossover = makeCrossover();

        for (int chunk = 0; chunk < numChunks(); ++chunk)
        {
            {
                std::unique_lock<std::mutex> lock (mutex);
                changed.wait (lock, [this, chunk] { return consumerStopped || chunk - consumed < numSlots; });

                if (consumerStopped)
                    return;
            }

            const auto start = chunk * chunkSize;
            filterRange (*crossover, channel, start, std::min (start + chunkSize, numSamples));

            {
                const std::lock_guard<std::mutex> lock (mutex);
                produced[(size_t) channel] = chunk + 1;
            }

            changed.notify_all();
        }
    }

    /** Adds up the sums; throws AnalysisCancelled at a check. */
    CrossoverSums consume (CancellationGate& gate)
    {
        const StopGuard guard (*this, consumerStopped);
        std::array<bool, 2> ownChannel {};
        std::array<std::unique_ptr<FourBandCrossover>, 2> ownCrossover;

        for (size_t c = 0; c < 2; ++c)
        {
            auto unclaimed = unclaimedProducer;
            ownChannel[c] = producerStates[c].compare_exchange_strong (unclaimed, takenOver);

            if (ownChannel[c])
                ownCrossover[c] = makeCrossover();
        }

        CrossoverSums sums;

        for (int chunk = 0; chunk < numChunks(); ++chunk)
        {
            {
                std::unique_lock<std::mutex> lock (mutex);
                const auto ready = [&] (size_t c) { return ownChannel[c] || produced[c] > chunk; };
                const auto stopped = [&] (size_t c) { return ! ownChannel[c] && producersStopped[c]; };
                changed.wait (lock, [&] { return (ready (0) || stopped (0)) && (ready (1) || stopped (1)); });

                if (! ready (0) || ! ready (1))
                    return sums; // a producer failed; its error reaches the caller
            }

            const auto& slot = slots[(size_t) (chunk % numSlots)];
            const auto start = chunk * chunkSize;
            const auto end = std::min (start + chunkSize, numSamples);

            for (int from = start; from < end; from += samplesPerCheck)
            {
                gate.check();
                const auto to = std::min (from + samplesPerCheck, end);

                for (size_t c = 0; c < 2; ++c)
                    if (ownChannel[c])
                        filterRange (*ownCrossover[c], (int) c, from, to);

                for (int i = from; i < to; ++i)
                {
                    const auto& frame = slot[(size_t) (i - start)];

                    for (size_t j = 0; j < (size_t) numCrossoverBands; ++j)
                        sums.bands[j].add (frame[0][j], frame[1][j]);
                }
            }

            {
                const std::lock_guard<std::mutex> lock (mutex);
                consumed = chunk + 1;
            }

            changed.notify_all();
        }

        return sums;
    }

private:
    // Threads hand chunks over rarely, as a wake-up on a busy machine can take
    // far longer than filtering 4096 samples: 2 MB a chunk, 8 MB in all.
    static constexpr int chunkSize = 16 * samplesPerCheck;
    static constexpr int numSlots = 4;
    static constexpr int unclaimedProducer = 0;
    static constexpr int producing = 1;
    static constexpr int takenOver = 2;

    /** Tells the other threads when one leaves, by return or by exception. */
    struct StopGuard
    {
        StopGuard (CrossoverPipeline& p, bool& f)
            : pipeline (p),
              flag (f)
        {}

        ~StopGuard()
        {
            {
                const std::lock_guard<std::mutex> lock (pipeline.mutex);
                flag = true;
            }

            pipeline.changed.notify_all();
        }

        CrossoverPipeline& pipeline;
        bool& flag;
    };

    int numChunks() const noexcept { return (numSamples + chunkSize - 1) / chunkSize; }

    std::unique_ptr<FourBandCrossover> makeCrossover() const
    {
        auto crossover = std::make_unique<FourBandCrossover>();
        crossover->prepare ({ sampleRate, 1, 2 });
        crossover->setCrossoverFrequencies (crossoverHz[0], crossoverHz[1], crossoverHz[2]);
        return crossover;
    }

    /** Filters samples [from, to) of one channel into the slot of their chunk. */
    void filterRange (FourBandCrossover& crossover, int channel, int from, int to) noexcept
    {
        const auto chunk = from / chunkSize;
        auto& slot = slots[(size_t) (chunk % numSlots)];
        const auto start = chunk * chunkSize;
        const auto* x = input[(size_t) channel];

        for (int i = from; i < to; ++i)
            crossover.processSample (channel, x[i], slot[(size_t) (i - start)][(size_t) channel].data());
    }

    // Per sample: the four bands of the left, then of the right channel.
    using Chunk = std::vector<std::array<std::array<float, numCrossoverBands>, 2>>;

    static std::array<Chunk, numSlots> makeSlots()
    {
        std::array<Chunk, numSlots> chunks;

        for (auto& chunk : chunks)
            chunk.resize ((size_t) chunkSize);

        return chunks;
    }

    std::array<const float*, 2> input;
    int numSamples;
    double sampleRate;
    std::array<Chunk, numSlots> slots { makeSlots() };
    std::array<std::atomic<int>, 2> producerStates { { unclaimedProducer, unclaimedProducer } };
    std::mutex mutex;
    std::condition_variable changed;
    std::array<int, 2> produced {};
    int consumed = 0;
    std::array<bool, 2> producersStopped {};
    bool consumerStopped = false;
};

//==============================================================================
/** Runs jobs on helper threads below audio priority, each with denormals
    flushed to zero; join() waits for all of them and then rethrows the first
    exception in the order the jobs were added. A job whose thread cannot be
    started runs on the calling thread at join(). */
class HelperThreads
{
public:
    ~HelperThreads()
    {
        for (auto& slot : slots)
            if (slot->thread.joinable())
                slot->thread.join();
    }

    /** Starts job on a new helper thread; returns false when no thread could
        be started, and the job then runs on the calling thread in join(). */
    bool run (std::function<void()> job)
    {
        slots.push_back (std::make_unique<Slot>());
        auto& slot = *slots.back();
        slot.job = std::move (job);

        try
        {
            slot.thread = std::thread ([s = &slot] { runJob (*s, true); });
            return true;
        }
        catch (const std::system_error&)
        {
            return false;
        }
    }

    /** Runs the jobs that got no thread (first, so that a job another one
        waits for cannot be left behind a join), then joins every helper. */
    void join()
    {
        for (auto& slot : slots)
            if (! slot->thread.joinable())
                runJob (*slot, false);

        for (auto& slot : slots)
            if (slot->thread.joinable())
                slot->thread.join();

        for (auto& slot : slots)
            if (slot->error != nullptr)
                std::rethrow_exception (slot->error);
    }

private:
    struct Slot
    {
        std::function<void()> job;
        std::thread thread;
        std::exception_ptr error;
    };

    static void runJob (Slot& slot, bool onHelperThread)
    {
        if (onHelperThread)
        {
            lowerPriority();
            isHelperThread = true;
        }

        const juce::ScopedNoDenormals noDenormals;

        try
        {
            slot.job();
        }
        catch (...)
        {
            slot.error = std::current_exception();
        }
    }

    // A helper inherits its creator's scheduling; it is plain background work,
    // so it never competes with an audio thread even when started from one.
    static void lowerPriority()
    {
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
        sched_param param {};
        param.sched_priority = 0;
        pthread_setschedparam (pthread_self(), SCHED_OTHER, &param);
#endif
    }

    std::vector<std::unique_ptr<Slot>> slots;
};

bool isFiniteRecord (const MixFeatures& f)
{
    const auto finiteArray = [] (const auto& values) {
        return std::all_of (values.begin(), values.end(), [] (float v) { return std::isfinite (v); });
    };

    return std::isfinite (f.samplePeakDb) && std::isfinite (f.truePeakDb) && std::isfinite (f.rmsDb)
           && std::isfinite (f.levelDb) && std::isfinite (f.integratedLoudness) && std::isfinite (f.maxShortTermLoudness)
           && std::isfinite (f.crestDb) && std::isfinite (f.transientIndex) && std::isfinite (f.lowTiltDb)
           && std::isfinite (f.highTiltDb) && std::isfinite (f.correlation) && std::isfinite (f.sideToMid)
           && finiteArray (f.bandLevelDb) && finiteArray (f.bandResidualDb) && finiteArray (f.bandPeakShare)
           && finiteArray (f.bandDipShare) && finiteArray (f.crossoverPeakDb) && finiteArray (f.crossoverRmsDb)
           && finiteArray (f.crossoverCrestDb) && finiteArray (f.crossoverCorrelation)
           && finiteArray (f.crossoverSideToMid) && finiteArray (f.crossoverFluxDb);
}
} // namespace

MixFeatures analyseMix (const juce::AudioBuffer<float>& audio,
                        double sampleRate,
                        const std::function<bool()>& isCancelled)
{
    return analyseMix (audio, sampleRate, isCancelled, kMixAnalysisHelperThreads);
}

MixFeatures analyseMix (const juce::AudioBuffer<float>& audio,
                        double sampleRate,
                        const std::function<bool()>& isCancelled,
                        int numHelperThreads)
{
    // Every thread of the analysis flushes denormals, this one included, so
    // that the bits never depend on which thread did a stage.
    const juce::ScopedNoDenormals noDenormals;
    CancellationGate gate (isCancelled);
    gate.check();

    const MixFeatures invalid;
    const auto numChannels = std::min (audio.getNumChannels(), 2);
    const auto numSamples = audio.getNumSamples();

    if (numChannels <= 0 || numSamples < minSamples || ! std::isfinite (sampleRate) || sampleRate < minSampleRate)
        return invalid;

    const auto* l = audio.getReadPointer (0);
    const auto* r = audio.getReadPointer (numChannels > 1 ? 1 : 0);
    const auto stereo = numChannels > 1;

    ChannelSums whole;

    for (int i = 0; i < numSamples; ++i)
    {
        if (i % samplesPerCheck == 0)
            gate.check();

        if (! std::isfinite (l[i]) || ! std::isfinite (r[i]))
            return invalid;

        whole.add (l[i], r[i]);
    }

    if (whole.peak < silencePeak)
        return invalid;

    // From here on the measurements are independent of one another, except
    // that the frames are gated against the loudness: the helpers take the true
    // peak, the crossover pass and frames while the loudness is still running.
    const auto layout = makeFrameLayout (numSamples, sampleRate);
    std::vector<FrameResult> frameResults (layout.starts.size());
    FrameQueue frames (l, r, layout, frameResults);
    const auto measurementTest = gate.forMeasurements();

    auto truePeak = 0.0f;
    LoudnessResult loudness;
    CrossoverSums crossoverSums;
    auto levelDb = 0.0f;

    const auto rmsDb = powerLevel (whole.meanSquare (numSamples));
    const auto levelFrom = [rmsDb] (const LoudnessResult& result) {
        return result.integratedLoudness > -99.0f ? result.integratedLoudness : rmsDb;
    };

    if (numHelperThreads <= 0)
    {
        truePeak = measureTruePeak (audio, numChannels, numSamples, measurementTest);
        loudness = measureLoudness (audio, numChannels, numSamples, sampleRate, measurementTest);
        levelDb = levelFrom (loudness);
        frames.work (levelDb, gate);
        crossoverSums = runCrossoverPass (l, r, stereo, numSamples, sampleRate, gate);
    }
    else
    {
        // The helpers go before the promise: should anything throw before the
        // level is set, the promise breaks first and the waiting helpers can
        // be joined.
        HelperThreads helpers;
        std::promise<float> levelPromise;
        auto levelReady = levelPromise.get_future().share();

        // The work that needs no level goes first, taken in this order by
        // whichever thread is free; every thread then joins in on the frames.
        // The true peak of a stereo buffer is the larger of its channels'.
        std::array<float, 2> channelTruePeaks {};
        float* rightChannel[] = { const_cast<float*> (r) };
        const juce::AudioBuffer<float> rightOnly (rightChannel, 1, numSamples);
        CrossoverPipeline pipeline (l, r, numSamples, sampleRate);
        EarlyJobs early;

        if (stereo)
        {
            early.add ([&] { pipeline.produce (0); });
            early.add ([&] { pipeline.produce (1); });
        }

        early.add ([&] { crossoverSums = stereo ? pipeline.consume (gate) : runCrossoverPass (l, r, false, numSamples, sampleRate, gate); });
        early.add ([&] { channelTruePeaks[0] = measureTruePeak (audio, 1, numSamples, measurementTest); });

        if (stereo)
            early.add ([&] { channelTruePeaks[1] = measureTruePeak (rightOnly, 1, numSamples, measurementTest); });

        for (int h = 0; h < numHelperThreads; ++h)
        {
            helpers.run ([&, levelReady] {
                early.runAll();
                frames.work (levelReady.get(), gate);
            });
        }

        std::exception_ptr error;

        try
        {
            loudness = measureLoudness (audio, numChannels, numSamples, sampleRate, measurementTest);
            levelDb = levelFrom (loudness);
            levelPromise.set_value (levelDb);
            early.runAll();
            frames.work (levelDb, gate);
        }
        catch (...)
        {
            error = std::current_exception();

            try
            {
                levelPromise.set_exception (error);
            }
            catch (const std::future_error&)
            {
            }
        }

        helpers.join(); // rethrows a helper's failure

        if (error != nullptr)
            std::rethrow_exception (error);

        truePeak = std::max (channelTruePeaks[0], channelTruePeaks[1]);
    }

    MixFeatures f;
    f.samplePeakDb = amplitudeLevel (whole.peak);
    f.truePeakDb = amplitudeLevel (truePeak);
    f.rmsDb = rmsDb;
    f.crestDb = f.truePeakDb - f.rmsDb;
    f.integratedLoudness = loudness.integratedLoudness;
    f.maxShortTermLoudness = loudness.maxShortTermLoudness;
    f.levelDb = levelDb;
    f.correlation = whole.correlation();
    f.sideToMid = whole.sideToMid();

    // The frames, reduced in start order whichever thread analysed them.
    auto totalWeight = 0.0;
    std::array<double, numTiltRegions> tiltSums {};
    std::array<double, numBands> bandSums {};
    std::array<double, numCrossoverBands> fluxSums {}, fluxWeights {};
    std::array<float, numCrossoverBands> previousFluxDb {};
    auto previousWeight = 0.0f;
    auto havePrevious = false;
    std::vector<std::array<float, numBands>> frameLevels;
    std::vector<float> frameWeights;
    frameLevels.reserve (frameResults.size());
    frameWeights.reserve (frameResults.size());

    for (const auto& frame : frameResults)
    {
        if (! frame.retained)
            continue;

        const auto w = frame.weight;
        totalWeight += w;

        for (size_t t = 0; t < tiltSums.size(); ++t)
            tiltSums[t] += frame.tiltPowerPerOctave[t] * w;

        for (size_t b = 0; b < bandSums.size(); ++b)
            bandSums[b] += frame.bandMeanPower[b] * w;

        if (havePrevious)
        {
            const auto c = std::sqrt (std::max (w * previousWeight, 0.0f));

            for (size_t j = 0; j < fluxSums.size(); ++j)
            {
                fluxSums[j] += (double) (std::max (0.0f, frame.fluxLevelDb[j] - previousFluxDb[j]) * c);
                fluxWeights[j] += c;
            }
        }

        previousFluxDb = frame.fluxLevelDb;
        previousWeight = w;
        havePrevious = true;
        frameLevels.push_back (frame.bandLevelDb);
        frameWeights.push_back (w);
    }

    const auto weightTotal = std::max (totalWeight, 1.0e-9);
    const auto midDb = powerLevel (tiltSums[1] / weightTotal);
    f.lowTiltDb = powerLevel (tiltSums[0] / weightTotal) - midDb;
    f.highTiltDb = powerLevel (tiltSums[2] / weightTotal) - midDb;

    for (size_t b = 0; b < (size_t) numBands; ++b)
        f.bandLevelDb[b] = frameLevels.empty() ? powerLevel (bandSums[b] / weightTotal)
                                               : weightedBandMedian (frameLevels, frameWeights, (int) b);

    const auto smoothedLevels = smoothBandCurve (f.bandLevelDb);

    for (size_t b = 0; b < (size_t) numBands; ++b)
        f.bandResidualDb[b] = f.bandLevelDb[b] - smoothedLevels[b];

    f.transientIndex = 0.0f;

    for (size_t j = 0; j < (size_t) numCrossoverBands; ++j)
    {
        f.crossoverFluxDb[j] = fluxWeights[j] > 0.0 ? (float) juce::jlimit (0.0, (double) maxFluxDb, fluxSums[j] / fluxWeights[j]) : 0.0f;
        f.transientIndex += transientWeights[j] * f.crossoverFluxDb[j];
    }

    std::array<double, numBands> peakSums {}, dipSums {};
    auto shareWeight = 0.0;

    for (size_t i = 0; i < frameLevels.size(); ++i)
    {
        const auto w = frameWeights[i];

        if (! (w > 0.0f))
            continue;

        shareWeight += w;
        const auto smoothed = smoothBandCurve (frameLevels[i]);

        for (size_t b = 0; b < (size_t) numBands; ++b)
        {
            const auto d = frameLevels[i][b] - smoothed[b];

            if (d > shareThresholdDb)
                peakSums[b] += w * juce::jlimit (0.0f, 1.0f, (d - shareThresholdDb) / shareRangeDb);
            else if (d < -shareThresholdDb)
                dipSums[b] += w * juce::jlimit (0.0f, 1.0f, (-d - shareThresholdDb) / shareRangeDb);
        }
    }

    if (shareWeight > 0.0)
    {
        for (size_t b = 0; b < (size_t) numBands; ++b)
        {
            f.bandPeakShare[b] = (float) juce::jlimit (0.0, 1.0, peakSums[b] / shareWeight);
            f.bandDipShare[b] = (float) juce::jlimit (0.0, 1.0, dipSums[b] / shareWeight);
        }
    }

    for (size_t j = 0; j < (size_t) numCrossoverBands; ++j)
    {
        const auto& band = crossoverSums.bands[j];
        f.crossoverPeakDb[j] = amplitudeLevel (band.peak);
        f.crossoverRmsDb[j] = powerLevel (band.meanSquare (numSamples));
        f.crossoverCrestDb[j] = f.crossoverPeakDb[j] - f.crossoverRmsDb[j];
        f.crossoverCorrelation[j] = band.correlation();
        f.crossoverSideToMid[j] = band.sideToMid();
    }

    // Samples near the top of the float range overflow the transforms and
    // filters; such a mix gets no record rather than one with a NaN in it.
    if (! isFiniteRecord (f))
        return invalid;

    f.valid = true;
    return f;
}

} // namespace vantor
