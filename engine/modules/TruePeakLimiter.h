#pragma once

#include "engine/BandEdgePeakDetector.h"
#include "engine/TruePeakOversampler.h"
#include "engine/modules/SlidingMinimum.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantor
{

/** The maximizer's last stage, at the host rate, after its downsampling filter: holds the true
    peak of the output and its sample peaks under the ceiling with a gain, never with a waveshaper,
    so nothing folds back into the audio band. The true peak is read both as the ideal band-limited
    signal peaks and as BS.1770 meters read it.

    Each sample's peak is the largest of the sample and of the signal on the way to the next one,
    over the channels (one gain for both keeps the image). The shared interpolator gives four
    points per sample, which the band-edge detector completes with what its kernel is too short to
    see near half the rate; near a peak a parabola through three of them finds the top between
    them, which four points alone would miss by up to 0.7 dB close to the band edge, and which a
    limiter, pushing down exactly what it sees, would leave standing. The meter's own 4x reading of
    the way counts too. The gain needed there is held over a 1 ms look-ahead window, released over
    a few milliseconds, and smoothed by two running means whose spans add up to that window: it has
    fallen to what each over needs by the time the over arrives, and leaves it gradually. Where no
    peak comes within marginDb of the ceiling the gain is exactly 1, so the output is the input,
    delayed by getLatencySamples(), bit for bit. */
class TruePeakLimiter
{
public:
    static constexpr int maxChannels = 2;

    /** How far under the ceiling the stage aims its interpolated peaks, in dB. */
    static constexpr float marginDb = 0.3f;

    /** Release time constant in ms. */
    static constexpr double releaseMs = 5.0;

    /** The widest instructions the search for the tops between the interpolator's points may
        use; it takes the widest of them that the CPU has. */
    enum class SearchPath
    {
        scalar, // one point at a time, the only path on CPUs without SSE
        sse, // four at a time
        avx512 // sixteen at a time
    };

    /** With limit false the stage is only its delay (the output before it, in time with the
        output after it); allowWidePaths false keeps the interpolator to its portable path. */
    explicit TruePeakLimiter (bool limit = true, bool allowWidePaths = true, SearchPath widestSearch = SearchPath::avx512);

    /** Sizes everything for a rate; allocates. */
    void prepare (double sampleRate);

    /** Silence in the delay and the interpolators, gain 1. */
    void reset() noexcept;

    /** The peak finder's delay: the band-edge detector's, and one sample for the parabola's last
        point. */
    static constexpr int detectorDelaySamples = BandEdgePeakDetector::delaySamples + 1;

    /** The peak finder's delay plus the look-ahead window, in samples. */
    int getLatencySamples() const noexcept { return latencySamples; }

    /** The input the stage needs before a sample to limit it as if it had run all along. */
    int getHistorySamples() const noexcept { return BandEdgePeakDetector::historySamples + 2 * windowSamples; }

    /** Limits the channels in place under a linear ceiling (finite input); samples beyond
        maxChannels are left alone. */
    void process (float* const* channels, int numChannels, int numSamples, float ceiling) noexcept;

private:
    void processPiece (float* const* channels, int numChannels, int numSamples, float ceiling) noexcept;
    void findPeaks (std::size_t channel, const float* input, int numSamples, int writeStart) noexcept;
    void readDelayed (std::size_t channel, float* output, int numSamples, int writeStart, int delay) const noexcept;
    static float parabolicPeak (float before, float at, float after) noexcept;

    static constexpr int pieceSize = 256;
    static constexpr int depthBits = 30; // the smoothing sums gain reductions as exact integers
    static constexpr double depthScale = static_cast<double> (1 << depthBits);

    bool limiting = true;
    const float targetFactor; // the ceiling's share the stage aims at: marginDb under it
    std::array<TruePeakOversampler, maxChannels> interpolators;
    std::array<BandEdgePeakDetector, maxChannels> bandEdges; // after the interpolators, whose kernel they take
    const bool useSse; // the parabolas four at a time
    const bool useAvx512; // or sixteen at a time

    int windowSamples = 1; // the look-ahead window
    int firstMeanSamples = 1, secondMeanSamples = 1; // their spans add up to the window and one
    int latencySamples = detectorDelaySamples;

    // Input, delayed: the interpolator's peaks and the gain both lag it.
    std::array<std::vector<float>, maxChannels> delayLines;
    int delayLength = 1;
    int writePosition = 0;

    SlidingMinimum window;
    float previousRequired = 1.0f; // the gain the sample before needs for its way to this one
    float releasedGain = 1.0f;
    float releaseCoefficient = 0.0f;

    std::vector<std::int64_t> firstMeanLine, secondMeanLine;
    int firstMeanPosition = 0, secondMeanPosition = 0;
    std::int64_t firstMeanSum = 0, secondMeanSum = 0;
    double depthToGain = 0.0;

    // The interpolator's outputs of a piece, then each sample's peak between it and the next; the
    // last two outputs and the part of a peak found so far carry over to the next piece.
    std::array<std::array<float, TruePeakOversampler::factor * pieceSize + 2>, maxChannels> outputs {};
    std::array<float, TruePeakOversampler::factor * pieceSize> parabolaTops {};
    std::array<std::array<float, pieceSize>, maxChannels> peaks {};
    std::array<float, pieceSize> detectorInput {}, meterPeaks {};
    struct Carry
    {
        float beforeLast = 0.0f, last = 0.0f, peak = 0.0f;
    };
    std::array<Carry, maxChannels> carries {};
    std::array<float, TruePeakOversampler::factor> phaseScale {};
    std::array<float, pieceSize> required {}, held {};
};

} // namespace vantor
