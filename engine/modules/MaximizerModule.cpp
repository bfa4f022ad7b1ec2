#include "engine/modules/MaximizerModule.h"

#include "editor/modules/MaximizerEditor.h"
#include "engine/DspHelpers.h"

#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VANTOR_MAXIMIZER_SSE 1
#else
#define VANTOR_MAXIMIZER_SSE 0
#endif

// The clippers also have an eight-wide path, chosen at run time; the build itself targets the SSE
// baseline, so only those functions are compiled for AVX2 (without FMA: every lane computes
// exactly what the four-wide path does, so the output does not depend on the machine's path).
#if VANTOR_MAXIMIZER_SSE && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VANTOR_MAXIMIZER_AVX2 1
#define VANTOR_AVX2_TARGET __attribute__ ((target ("avx2")))
#else
#define VANTOR_MAXIMIZER_AVX2 0
#endif

namespace vantor
{

namespace
{
constexpr double lookAheadSeconds = 0.005;
constexpr int oversamplingFactor = HalfBandOversampler::factor; // two 2x half-band stages
constexpr double parameterRampSeconds = 0.02;

// The limiter holds peaks 0.4 dB under the "Ceiling" setting (10^(-0.4/20)),
// room for the downsampling filter's ringing.
constexpr float workingCeilingFactor = 0.9549926f;

// Raw values closer than this to the applied ones are not applied again.
constexpr float parameterTolerance = 0.001f;

constexpr float minimumTimeMs = 1.0f;

// Indexed by MaximizerMode.
constexpr std::array<MaximizerModule::ModeTuning, 3> modeTunings { {
    { 0.0f, 0.38f, 1.0f, 0.45f, 1.0f, 0.995f }, // "Transparent"
    { -0.18f, 0.24f, 0.84f, 0.30f, 1.0f, 0.985f }, // "Loud"
    { 0.40f, 0.58f, 1.22f, 0.68f, 1.02f, 0.998f }, // "Safe"
} };

/** Nearest integer with halves to even (44100 Hz x 5 ms = 220.5 gives 220), whatever the FPU rounding mode. */
int roundHalfToEven (double x) noexcept
{
    const auto below = std::floor (x);
    const auto fraction = x - below;
    auto result = below;

    if (fraction > 0.5 || (fraction == 0.5 && std::fmod (below, 2.0) != 0.0))
        result = below + 1.0;

    return static_cast<int> (result);
}

#if VANTOR_MAXIMIZER_SSE
/** e^x for x in [0, 18], four at a time: x = n ln 2 + r with |r| <= ln 2 / 2, and e^r from the
    Cephes single-precision polynomial (within 2 ulp of e^x). */
inline __m128 expOfSmallPositive (__m128 x) noexcept
{
    const auto scaled = _mm_add_ps (_mm_mul_ps (x, _mm_set1_ps (1.44269504088896341f)), _mm_set1_ps (0.5f));
    const auto n = _mm_cvttps_epi32 (scaled); // scaled > 0: truncation is the floor
    const auto nf = _mm_cvtepi32_ps (n);

    // ln 2 in two parts, so that n ln 2 is subtracted without rounding.
    auto r = _mm_sub_ps (x, _mm_mul_ps (nf, _mm_set1_ps (0.693359375f)));
    r = _mm_sub_ps (r, _mm_mul_ps (nf, _mm_set1_ps (-2.12194440e-4f)));

    auto p = _mm_set1_ps (1.9875691500e-4f);
    p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (1.3981999507e-3f));
    p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (8.3334519073e-3f));
    p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (4.1665795894e-2f));
    p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (1.6666665459e-1f));
    p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (5.0000001201e-1f));
    const auto er = _mm_add_ps (_mm_add_ps (_mm_mul_ps (p, _mm_mul_ps (r, r)), r), _mm_set1_ps (1.0f));

    const auto twoToN = _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (n, _mm_set1_epi32 (127)), 23));
    return _mm_mul_ps (er, twoToN);
}

/** The clipper's limits for four samples, as MaximizerModule::softClip derives them, and which of
    the samples pass unchanged (the same comparisons lane by lane, so a NaN knee or ceiling goes to
    the same side). */
struct ClipLanes
{
    __m128 ceiling, knee, unchanged;
};

inline ClipLanes clipLanes (__m128 x, __m128 knee, __m128 ceiling) noexcept
{
    const auto c = _mm_max_ps (ceiling, _mm_set1_ps (1.0e-5f));
    const auto k = _mm_max_ps (_mm_min_ps (knee, _mm_sub_ps (c, _mm_set1_ps (1.0e-6f))), _mm_setzero_ps());
    const auto magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), x);
    return { c, k, _mm_or_ps (_mm_cmple_ps (magnitude, k), _mm_cmpge_ps (k, c)) };
}

/** v where it is finite, 0 where not. */
inline __m128 finiteOrZero (__m128 v) noexcept
{
    return _mm_and_ps (_mm_cmpeq_ps (_mm_sub_ps (v, v), _mm_setzero_ps()), v);
}

/** MaximizerModule::softClip on four samples, with tanh from the polynomial exponential; a result
    that is not finite becomes 0. */
inline __m128 softClipFour (__m128 x, __m128 knee, __m128 ceiling) noexcept
{
    const auto signMask = _mm_set1_ps (-0.0f);
    const auto lanes = clipLanes (x, knee, ceiling);
    const auto c = lanes.ceiling;
    const auto k = lanes.knee;
    const auto magnitude = _mm_andnot_ps (signMask, x);

    const auto width = _mm_sub_ps (c, k);
    const auto u = _mm_div_ps (_mm_sub_ps (magnitude, k), _mm_max_ps (width, _mm_set1_ps (1.0e-6f)));

    // tanh (u) = 1 - 2 / (e^2u + 1) below 9, 1 from there on (and for NaN), as saturate has it.
    const auto inRange = _mm_cmplt_ps (u, _mm_set1_ps (9.0f));
    const auto twoU = _mm_min_ps (_mm_max_ps (_mm_add_ps (u, u), _mm_setzero_ps()), _mm_set1_ps (18.0f));
    const auto e = expOfSmallPositive (twoU);
    auto t = _mm_sub_ps (_mm_set1_ps (1.0f), _mm_div_ps (_mm_set1_ps (2.0f), _mm_add_ps (e, _mm_set1_ps (1.0f))));
    t = _mm_or_ps (_mm_and_ps (inRange, t), _mm_andnot_ps (inRange, _mm_set1_ps (1.0f)));

    const auto bent = _mm_min_ps (_mm_add_ps (k, _mm_mul_ps (width, t)), c);
    const auto clipped = _mm_or_ps (_mm_andnot_ps (signMask, bent), _mm_and_ps (signMask, x));
    return finiteOrZero (_mm_or_ps (_mm_and_ps (lanes.unchanged, x), _mm_andnot_ps (lanes.unchanged, clipped)));
}
#endif

#if VANTOR_MAXIMIZER_AVX2
/** expOfSmallPositive, eight at a time. */
VANTOR_AVX2_TARGET inline __m256 expOfSmallPositiveEight (__m256 x) noexcept
{
    const auto scaled = _mm256_add_ps (_mm256_mul_ps (x, _mm256_set1_ps (1.44269504088896341f)), _mm256_set1_ps (0.5f));
    const auto n = _mm256_cvttps_epi32 (scaled);
    const auto nf = _mm256_cvtepi32_ps (n);
    auto r = _mm256_sub_ps (x, _mm256_mul_ps (nf, _mm256_set1_ps (0.693359375f)));
    r = _mm256_sub_ps (r, _mm256_mul_ps (nf, _mm256_set1_ps (-2.12194440e-4f)));

    auto p = _mm256_set1_ps (1.9875691500e-4f);
    p = _mm256_add_ps (_mm256_mul_ps (p, r), _mm256_set1_ps (1.3981999507e-3f));
    p = _mm256_add_ps (_mm256_mul_ps (p, r), _mm256_set1_ps (8.3334519073e-3f));
    p = _mm256_add_ps (_mm256_mul_ps (p, r), _mm256_set1_ps (4.1665795894e-2f));
    p = _mm256_add_ps (_mm256_mul_ps (p, r), _mm256_set1_ps (1.6666665459e-1f));
    p = _mm256_add_ps (_mm256_mul_ps (p, r), _mm256_set1_ps (5.0000001201e-1f));
    const auto er = _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (p, _mm256_mul_ps (r, r)), r), _mm256_set1_ps (1.0f));

    const auto twoToN = _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_add_epi32 (n, _mm256_set1_epi32 (127)), 23));
    return _mm256_mul_ps (er, twoToN);
}

/** clipLanes' unchanged mask, eight at a time, with the clipper's limits. */
VANTOR_AVX2_TARGET inline __m256 unchangedEight (__m256 x, __m256 knee, __m256 ceiling, __m256& c, __m256& k) noexcept
{
    c = _mm256_max_ps (ceiling, _mm256_set1_ps (1.0e-5f));
    k = _mm256_max_ps (_mm256_min_ps (knee, _mm256_sub_ps (c, _mm256_set1_ps (1.0e-6f))), _mm256_setzero_ps());
    const auto magnitude = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x);
    return _mm256_or_ps (_mm256_cmp_ps (magnitude, k, _CMP_LE_OQ), _mm256_cmp_ps (k, c, _CMP_GE_OQ));
}

VANTOR_AVX2_TARGET inline __m256 finiteOrZeroEight (__m256 v) noexcept
{
    return _mm256_and_ps (_mm256_cmp_ps (_mm256_sub_ps (v, v), _mm256_setzero_ps(), _CMP_EQ_OQ), v);
}

/** The first numSamples & ~7 samples of softClipBlock; whether anything bends is decided by the
    caller. softClipFour's steps run eight wide as three passes over up to 256 samples at a time: each pass
    has a short chain of dependent steps, so the processor overlaps many samples instead of waiting
    on one sample's divisions and polynomial. The values are the same, step by step. */
VANTOR_AVX2_TARGET void softClipEights (const float* in, float* out, const float* knee, const float* ceiling, bool bends, int numSamples) noexcept
{
    const auto whole = numSamples & ~7;

    if (! bends)
    {
        for (int i = 0; i < whole; i += 8)
            _mm256_storeu_ps (out + i, finiteOrZeroEight (_mm256_loadu_ps (in + i)));

        return;
    }

    constexpr int piece = 256;
    alignas (32) float us[piece];
    alignas (32) float es[piece];
    const auto signMask = _mm256_set1_ps (-0.0f);

    for (int start = 0; start < whole; start += piece)
    {
        const auto end = juce::jmin (start + piece, whole);

        for (int i = start; i < end; i += 8)
        {
            __m256 c, k;
            const auto x = _mm256_loadu_ps (in + i);
            unchangedEight (x, _mm256_loadu_ps (knee + i), _mm256_loadu_ps (ceiling + i), c, k);
            const auto width = _mm256_sub_ps (c, k);
            const auto magnitude = _mm256_andnot_ps (signMask, x);
            _mm256_store_ps (us + (i - start), _mm256_div_ps (_mm256_sub_ps (magnitude, k), _mm256_max_ps (width, _mm256_set1_ps (1.0e-6f))));
        }

        for (int i = start; i < end; i += 8)
        {
            const auto u = _mm256_load_ps (us + (i - start));
            const auto twoU = _mm256_min_ps (_mm256_max_ps (_mm256_add_ps (u, u), _mm256_setzero_ps()), _mm256_set1_ps (18.0f));
            _mm256_store_ps (es + (i - start), expOfSmallPositiveEight (twoU));
        }

        for (int i = start; i < end; i += 8)
        {
            __m256 c, k;
            const auto x = _mm256_loadu_ps (in + i);
            const auto unchanged = unchangedEight (x, _mm256_loadu_ps (knee + i), _mm256_loadu_ps (ceiling + i), c, k);
            const auto width = _mm256_sub_ps (c, k);
            const auto u = _mm256_load_ps (us + (i - start));
            const auto e = _mm256_load_ps (es + (i - start));

            const auto inRange = _mm256_cmp_ps (u, _mm256_set1_ps (9.0f), _CMP_LT_OQ);
            auto t = _mm256_sub_ps (_mm256_set1_ps (1.0f), _mm256_div_ps (_mm256_set1_ps (2.0f), _mm256_add_ps (e, _mm256_set1_ps (1.0f))));
            t = _mm256_or_ps (_mm256_and_ps (inRange, t), _mm256_andnot_ps (inRange, _mm256_set1_ps (1.0f)));

            const auto bent = _mm256_min_ps (_mm256_add_ps (k, _mm256_mul_ps (width, t)), c);
            const auto clipped = _mm256_or_ps (_mm256_andnot_ps (signMask, bent), _mm256_and_ps (signMask, x));
            _mm256_storeu_ps (out + i, finiteOrZeroEight (_mm256_or_ps (_mm256_and_ps (unchanged, x), _mm256_andnot_ps (unchanged, clipped))));
        }
    }
}

/** Whether any of the first numSamples & ~7 samples would bend. */
VANTOR_AVX2_TARGET bool anyBendsEights (const float* in, const float* knee, const float* ceiling, int numSamples) noexcept
{
    auto allUnchanged = _mm256_castsi256_ps (_mm256_set1_epi32 (-1));

    for (int i = 0; i + 8 <= numSamples; i += 8)
    {
        __m256 c, k;
        allUnchanged = _mm256_and_ps (allUnchanged, unchangedEight (_mm256_loadu_ps (in + i), _mm256_loadu_ps (knee + i), _mm256_loadu_ps (ceiling + i), c, k));
    }

    return _mm256_movemask_ps (allUnchanged) != 0xff;
}

#endif

/** out[i] = softClip (in[i], knee[i], ceiling[i]), non-finite results written as 0, eight wide when
    `wide`. Every sample, the last few of a block too, goes through the same arithmetic, so the
    output does not depend on where blocks begin. A block that stays under the knee is copied: no
    branch per sample, whose misprediction would cost more than the bend itself when only some
    samples bend. */
void softClipBlock (const float* in, float* out, const float* knees, const float* ceilings, int numSamples, [[maybe_unused]] bool wide) noexcept
{
#if VANTOR_MAXIMIZER_SSE
    // The eight-wide path takes what it can; the four-wide one the rest, the last few samples
    // padded to four (a ceiling of 1 keeps the padding harmless).
    auto first = 0;
#if VANTOR_MAXIMIZER_AVX2
    if (wide)
        first = numSamples & ~7;
#endif

    const auto knee = [&] (int i) { return _mm_loadu_ps (knees + i); };
    const auto ceiling = [&] (int i) { return _mm_loadu_ps (ceilings + i); };
    const auto whole = numSamples & ~3;

    float tailIn[4] = {}, tailKnee[4] = {}, tailCeiling[4] = { 1.0f, 1.0f, 1.0f, 1.0f }, tailOut[4];
    const auto rest = static_cast<size_t> (numSamples - whole);

    if (rest > 0)
    {
        std::memcpy (tailIn, in + whole, rest * sizeof (float));
        std::memcpy (tailKnee, knees + whole, rest * sizeof (float));
        std::memcpy (tailCeiling, ceilings + whole, rest * sizeof (float));
    }

    auto allUnchanged = _mm_castsi128_ps (_mm_set1_epi32 (-1));

    for (int i = first; i < whole; i += 4)
        allUnchanged = _mm_and_ps (allUnchanged, clipLanes (_mm_loadu_ps (in + i), knee (i), ceiling (i)).unchanged);

    if (rest > 0)
        allUnchanged = _mm_and_ps (allUnchanged, clipLanes (_mm_loadu_ps (tailIn), _mm_loadu_ps (tailKnee), _mm_loadu_ps (tailCeiling)).unchanged);

    auto bends = _mm_movemask_ps (allUnchanged) != 0xf;

#if VANTOR_MAXIMIZER_AVX2
    if (first > 0)
    {
        bends = bends || anyBendsEights (in, knees, ceilings, first);
        softClipEights (in, out, knees, ceilings, bends, first);
    }
#endif

    for (int i = first; i < whole; i += 4)
    {
        const auto x = _mm_loadu_ps (in + i);
        _mm_storeu_ps (out + i, bends ? softClipFour (x, knee (i), ceiling (i)) : finiteOrZero (x));
    }

    if (rest > 0)
    {
        const auto x = _mm_loadu_ps (tailIn);
        _mm_storeu_ps (tailOut, bends ? softClipFour (x, _mm_loadu_ps (tailKnee), _mm_loadu_ps (tailCeiling)) : finiteOrZero (x));
        std::memcpy (out + whole, tailOut, rest * sizeof (float));
    }
#else
    for (int i = 0; i < numSamples; ++i)
    {
        const auto y = MaximizerModule::softClip (in[i], knees[i], ceilings[i]);
        out[i] = std::isfinite (y) ? y : 0.0f;
    }
#endif
}

/** The largest inter-sample peak estimate of each sample of a pre-clipped channel (y[-1] is the
    previous piece's last sample): |y| and the three quarter points towards the previous sample. */
void peakEstimates (const float* y, float* peak, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto current = y[i];
        const auto p = y[i - 1];
        const auto a = std::abs (current);
        const auto b = std::abs (0.75f * current + 0.25f * p);
        const auto c = std::abs (0.5f * current + 0.5f * p);
        const auto d = std::abs (0.25f * current + 0.75f * p);
        const auto cd = c < d ? d : c;
        const auto bcd = b < cd ? cd : b;
        const auto estimate = a < bcd ? bcd : a;
        peak[i] = peak[i] < estimate ? estimate : peak[i];
    }
}
} // namespace

//==============================================================================
void MaximizerModule::ReleaseCurve::prepare (float effectiveReleaseMs, const ModeTuning& tuning, double rate) noexcept
{
    preparedReleaseMs = effectiveReleaseMs;
    preparedDepth = tuning.releaseDepth;
    preparedRate = rate;

    // The time falls linearly with the reduction down to its 1 ms floor, which it reaches at
    // floorGain when the deepest reduction would take it below; the step that holds floorGain
    // follows the line on both of its ends, so that interpolation is exact up to the corner.
    const auto e = static_cast<double> (effectiveReleaseMs);
    const auto depth = static_cast<double> (tuning.releaseDepth);
    const auto floorMs = static_cast<double> (minimumTimeMs);
    const auto corner = e * depth < floorMs && depth < 1.0 ? 1.0 - (1.0 - floorMs / e) / (1.0 - depth) : 0.0;
    floorGain = static_cast<float> (juce::jlimit (0.0, 1.0, corner));
    const auto cornerStep = static_cast<int> (std::floor (static_cast<double> (floorGain) * numSteps));

    for (int i = 0; i <= numSteps; ++i)
    {
        // releaseTimeMs in double precision, then 1 - exp (-1 / samples) without cancellation.
        const auto gain = static_cast<double> (i) / numSteps;
        const auto lineMs = e * (1.0 + (1.0 - gain) * (depth - 1.0));
        const auto timeMs = i >= cornerStep ? lineMs : juce::jmax (floorMs, lineMs);
        const auto samples = timeMs * 0.001 * rate;
        steps[static_cast<size_t> (i)] = { samples > 0.0 ? static_cast<float> (-std::expm1 (-1.0 / samples)) : 1.0f, 0.0f };
    }

    for (size_t i = 0; i < numSteps; ++i)
        steps[i].slope = steps[i + 1].oneMinusCoefficient - steps[i].oneMinusCoefficient;
}

//==============================================================================
MaximizerModule::MaximizerModule (bool allowWidePaths, bool holdTruePeak)
    : MasteringModule ("Maximizer"),
      parameters (*this, nullptr, "Parameters", createParameterLayout()),
      oversampling (maxChannels, allowWidePaths),
      truePeakLimiter (holdTruePeak, allowWidePaths)
{
    useAvx2 = VANTOR_MAXIMIZER_AVX2 && allowWidePaths && juce::SystemStats::hasAVX2();

    thresholdValue = parameters.getRawParameterValue ("Threshold");
    ceilingValue = parameters.getRawParameterValue ("Ceiling");
    releaseValue = parameters.getRawParameterValue ("Release");
    modeValue = parameters.getRawParameterValue ("Mode");
    bypassValue = parameters.getRawParameterValue ("Bypass");
}

MaximizerModule::~MaximizerModule() = default;

juce::AudioProcessorValueTreeState::ParameterLayout MaximizerModule::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "Threshold", 1 },
                                                             "Threshold",
                                                             juce::NormalisableRange<float> (-60.0f, 0.0f, 0.1f, 1.0f),
                                                             -0.1f));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "Ceiling", 1 },
                                                             "Ceiling",
                                                             juce::NormalisableRange<float> (-60.0f, 0.0f, 0.1f, 1.0f),
                                                             -0.1f));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "Release", 1 },
                                                             "Release",
                                                             juce::NormalisableRange<float> (1.0f, 500.0f, 0.1f, 0.5f),
                                                             10.0f));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "Mode", 1 },
                                                              "Mode",
                                                              juce::StringArray { "Transparent", "Loud", "Safe" },
                                                              0));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "Bypass", 1 }, "Bypass", false));

    return layout;
}

juce::AudioProcessorParameter* MaximizerModule::getBypassParameter() const
{
    return parameters.getParameter ("Bypass");
}

juce::AudioProcessorEditor* MaximizerModule::createEditor()
{
    return new MaximizerEditor (*this, parameters);
}

//==============================================================================
const MaximizerModule::ModeTuning& MaximizerModule::getModeTuning (int mode) noexcept
{
    if (mode == static_cast<int> (MaximizerMode::loud) || mode == static_cast<int> (MaximizerMode::safe))
        return modeTunings[static_cast<size_t> (mode)];

    return modeTunings[static_cast<size_t> (MaximizerMode::transparent)];
}

MaximizerModule::ShoulderGains MaximizerModule::computeShoulderGains (float driveGain,
                                                                      float effectiveReleaseMs,
                                                                      const ModeTuning& tuning) noexcept
{
    const auto driveDb = juce::jlimit (0.0f, 12.0f, gainToDecibels (std::fmax (driveGain, 1.0e-6f), -100.0f));

    // 1.8 dB of headroom without drive, narrowing to 0.7 dB at 12 dB of drive;
    // 1.0999999 is 1.8 - 0.7 as single precision gives it.
    const auto baseDb = 1.8f - driveDb * 1.0999999f / 12.0f;

    // Slower releases get a little more headroom: +0.3 dB from 40 to 220 ms.
    auto headroomDb = (juce::jlimit (40.0f, 220.0f, effectiveReleaseMs) - 40.0f) * 0.3f / 180.0f - 0.12f + baseDb;
    headroomDb = juce::jlimit (0.5f, 2.2f, headroomDb) + tuning.shoulderOffsetDb;
    headroomDb = juce::jlimit (0.35f, 2.6f, headroomDb);

    return { finiteOr (decibelsToGain (headroomDb), 1.0f),
             finiteOr (decibelsToGain (headroomDb * tuning.kneeFraction), 1.0f) };
}

float MaximizerModule::releaseTimeMs (float gain, float effectiveReleaseMs, const ModeTuning& tuning) noexcept
{
    const auto depth = juce::jlimit (0.0f, 1.0f, 1.0f - gain);
    const auto timeMs = effectiveReleaseMs * (1.0f + depth * (tuning.releaseDepth - 1.0f));
    return timeMs > minimumTimeMs ? timeMs : minimumTimeMs;
}

//==============================================================================
void MaximizerModule::updateParameters() noexcept
{
    const auto thresholdDb = juce::jlimit (-60.0f, 0.0f, finiteOr (thresholdValue->load(), -0.1f));
    const auto releaseMs = juce::jlimit (1.0f, 500.0f, finiteOr (releaseValue->load(), 10.0f));
    const auto ceilingDb = juce::jlimit (-60.0f, 0.0f, finiteOr (ceilingValue->load(), -0.1f));
    const auto mode = juce::jlimit (0, 2, juce::roundToInt (finiteOr (modeValue->load(), 0.0f)));

    if (std::abs (thresholdDb - appliedThresholdDb) <= parameterTolerance
        && std::abs (releaseMs - appliedReleaseMs) <= parameterTolerance
        && std::abs (ceilingDb - appliedCeilingDb) <= parameterTolerance
        && mode == appliedMode)
        return;

    appliedThresholdDb = thresholdDb;
    appliedReleaseMs = releaseMs;
    appliedCeilingDb = ceilingDb;
    appliedMode = mode;

    const auto setTarget = [] (juce::SmoothedValue<float>& smoothed, float target) {
        if (std::isfinite (target))
            smoothed.setTargetValue (target);
        else
            smoothed.setCurrentAndTargetValue (1.0f);
    };

    setTarget (smoothedDrive, decibelsToGain (-thresholdDb));
    setTarget (smoothedCeiling, decibelsToGain (ceilingDb));
}

void MaximizerModule::resetPeakWindow (int numEntries)
{
    peakWindow.resize (numEntries);
}

void MaximizerModule::resetState() noexcept
{
    oversampling.reset();
    truePeakLimiter.reset();
    lookAheadBuffer.clear();
    peakWindow.reset();
    previousSamples.fill (0.0f);
    limiterGain = 1.0f;
    lookAheadWritePosition = 0;
}

void MaximizerModule::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    MasteringModule::prepareToPlay (newSampleRate, samplesPerBlock);

    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    preparedBlockSize = juce::jmax (1, samplesPerBlock);
    oversampling.prepare (preparedBlockSize);
    oversampledRate = oversamplingFactor * sampleRate;

    // The oversampled look-ahead is exactly four times the host one, and the
    // look-ahead line also carries what the oversampling filters leave short
    // of a whole host sample (their linear-phase delay is a multiple of a
    // quarter sample: 59.5 host samples for these filters). The path is then
    // a pure delay of a whole number of host samples at every frequency, and
    // the reported latency is the true delay. Rounding the two 5 ms windows
    // separately would leave half a sample over at 44.1 kHz; JUCE's own
    // integer-latency option adds a first-order allpass whose delay is right
    // only at low frequencies (0.33 samples short at 15 kHz, 48 kHz).
    lookAheadSamples = juce::jmax (1, roundHalfToEven (sampleRate * lookAheadSeconds));
    oversampledLookAheadSamples = oversamplingFactor * lookAheadSamples;

    const auto oversamplerDelay = juce::roundToInt (oversamplingFactor * oversampling.getLatencyInSamples());
    const auto alignment = (oversamplingFactor - oversamplerDelay % oversamplingFactor) % oversamplingFactor;
    lookAheadDelaySamples = oversampledLookAheadSamples + alignment;

    // Per-channel state always has room for stereo, so the audio thread never
    // allocates when the layout changes between preparations.
    lookAheadBuffer.setSize (maxChannels, lookAheadDelaySamples + limiterChunkSize);
    resetPeakWindow (lookAheadDelaySamples + 1);
    previousSamples.fill (0.0f);
    bypassScratch.setSize (maxChannels, preparedBlockSize);

    smoothedDrive.reset (oversampledRate, parameterRampSeconds);
    smoothedCeiling.reset (oversampledRate, parameterRampSeconds);

    resetState();
    appliedMode = -1; // applies the parameters again, whatever was applied before
    updateParameters();
    const auto& tuning = getModeTuning (appliedMode);
    releaseCurve.prepare (std::fmax (tuning.releaseScale * appliedReleaseMs, minimumTimeMs), tuning, oversampledRate);
    smoothedDrive.setCurrentAndTargetValue (smoothedDrive.getTargetValue());
    smoothedCeiling.setCurrentAndTargetValue (smoothedCeiling.getTargetValue());
    outputCeiling = smoothedCeiling.getTargetValue();
    outputCeilingHoldSamples = 0;

    truePeakLimiter.prepare (sampleRate);
    latencySamples = (lookAheadDelaySamples + oversamplerDelay) / oversamplingFactor + truePeakLimiter.getLatencySamples();

    // The restart needs the input that the oversampling filters' memory spans before the
    // latency's worth that comes out first (their round trip's delay, one way, plus a margin),
    // and what the true-peak stage's interpolator and windows span before that.
    bypassHistorySamples = static_cast<std::int32_t> (std::ceil (oversampling.getLatencyInSamples())) + 4 + truePeakLimiter.getHistorySamples();
    latencyBuffer.setSize (maxChannels, latencySamples + bypassHistorySamples + 1);
    latencyBuffer.clear();
    delayWritePosition = 0;
    limiterStopped = false;
    crossfadeLength = latencySamples;
    crossfadePosition = crossfadeLength;
    activeChannels = juce::jlimit (1, maxChannels, getTotalNumOutputChannels());

    if (getLatencySamples() != latencySamples)
        setLatencySamples (latencySamples);
}

//==============================================================================
void MaximizerModule::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    updateParameters();

    const auto numSamples = buffer.getNumSamples();

    if (buffer.getNumChannels() == 0 || numSamples == 0 || preparedBlockSize == 0)
        return;

    // The buses are mono or stereo; any further channel cannot be limited, so it is silenced.
    const auto numChannels = juce::jmin (buffer.getNumChannels(), maxChannels);

    for (int ch = numChannels; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);

    if (numChannels != activeChannels)
    {
        activeChannels = numChannels;
        resetState();
        latencyBuffer.clear();
        delayWritePosition = 0;
    }

    const auto bypassed = bypassValue->load() > 0.5f;
    std::array<float*, maxChannels> channels {};

    // Larger blocks than announced are cut to the size the oversampler was prepared for.
    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            channels[static_cast<size_t> (ch)] = buffer.getWritePointer (ch, start);

        processChunk (channels.data(), numChannels, juce::jmin (preparedBlockSize, numSamples - start), bypassed);
    }
}

void MaximizerModule::processChunk (float* const* channels, int numChannels, int numSamples, bool bypassed) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
        zeroNonFinite (channels[ch], numSamples);

    if (bypassed)
    {
        // The input, delayed by the latency; the limiter waits for the switch back.
        runBypassDelay (channels, numChannels, numSamples, true, nullptr);
        limiterStopped = true;
        crossfadePosition = crossfadeLength;
        return;
    }

    if (limiterStopped)
    {
        restartFromBypassDelay (numChannels);
        limiterStopped = false;
        crossfadePosition = 0;
    }

    juce::dsp::AudioBlock<float> hostBlock (channels, static_cast<size_t> (numChannels), static_cast<size_t> (numSamples));
    const auto upsampled = oversampling.processSamplesUp (hostBlock);

    const auto crossfading = crossfadePosition < crossfadeLength;
    runBypassDelay (channels, numChannels, numSamples, false, crossfading ? bypassScratch.getArrayOfWritePointers() : nullptr);

    const auto ceilingBefore = smoothedCeiling.getCurrentValue();
    processOversampled (upsampled.getSubsetChannelBlock (0, static_cast<size_t> (numChannels)));
    oversampling.processSamplesDown (hostBlock);

    // Clipping at four times the rate leaves harmonics that the downsampling filter removes, and
    // without them a squared-off wave rises above its clipped level (a square's fundamental
    // alone is 4/pi, 2.1 dB, above it). The true-peak stage takes those overs back with its gain.
    // A higher ceiling applies to it at once. A lower one waits until the ramp down is over and its last
    // samples are out of the look-ahead: until then the limiter's output bends towards it, and the
    // stage would only pull the same peaks down harder and faster than the ramp.
    const auto wantedCeiling = std::fmax (ceilingBefore, smoothedCeiling.getTargetValue());

    if (smoothedCeiling.isSmoothing())
        outputCeilingHoldSamples = latencySamples;

    if (wantedCeiling >= outputCeiling || outputCeilingHoldSamples <= 0)
        outputCeiling = wantedCeiling;

    outputCeilingHoldSamples = juce::jmax (0, outputCeilingHoldSamples - numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        zeroNonFinite (channels[ch], numSamples);

    truePeakLimiter.process (channels, numChannels, numSamples, outputCeiling);

    if (crossfading)
        crossfadeFromDelayedInput (channels, numChannels, numSamples);

    if (oversamplerWentNonFinite)
    {
        oversampling.reset();
        oversamplerWentNonFinite = false;
    }
}

void MaximizerModule::restartFromBypassDelay (int numChannels) noexcept
{
    // The limiter starts from silence and the current settings, then takes the input the bypass
    // delay holds, oldest first, up to the sample before this block; what it puts out meanwhile
    // is the silence it started from, delayed, and is dropped.
    resetState();
    smoothedDrive.setCurrentAndTargetValue (smoothedDrive.getTargetValue());
    smoothedCeiling.setCurrentAndTargetValue (smoothedCeiling.getTargetValue());
    outputCeiling = smoothedCeiling.getTargetValue();
    outputCeilingHoldSamples = 0;

    const auto length = latencyBuffer.getNumSamples();
    const auto n = juce::jmin (numChannels, latencyBuffer.getNumChannels(), bypassScratch.getNumChannels());
    const auto pieceSize = bypassScratch.getNumSamples();

    if (n == 0 || pieceSize == 0)
        return;

    // The oldest sample sits at the write position; the line holds length - 1 samples before it
    // that are worth replaying: all but the slot about to be written.
    auto position = delayWritePosition + 1 == length ? 0 : delayWritePosition + 1;
    const auto total = length - 1;

    for (int done = 0; done < total;)
    {
        const auto count = juce::jmin (pieceSize, total - done);

        for (int ch = 0; ch < n; ++ch)
        {
            const auto* line = latencyBuffer.getReadPointer (ch);
            auto* piece = bypassScratch.getWritePointer (ch);
            const auto first = juce::jmin (count, length - position);
            std::memcpy (piece, line + position, sizeof (float) * static_cast<size_t> (first));
            std::memcpy (piece + first, line, sizeof (float) * static_cast<size_t> (count - first));
        }

        position = (position + count) % length;
        done += count;

        juce::dsp::AudioBlock<float> block (bypassScratch.getArrayOfWritePointers(), static_cast<size_t> (n), static_cast<size_t> (count));
        const auto upsampled = oversampling.processSamplesUp (block);
        processOversampled (upsampled.getSubsetChannelBlock (0, static_cast<size_t> (n)));
        oversampling.processSamplesDown (block);

        for (int ch = 0; ch < n; ++ch)
            zeroNonFinite (bypassScratch.getWritePointer (ch), count);

        truePeakLimiter.process (bypassScratch.getArrayOfWritePointers(), n, count, outputCeiling);
    }

    if (oversamplerWentNonFinite)
    {
        oversampling.reset();
        oversamplerWentNonFinite = false;
    }
}

void MaximizerModule::crossfadeFromDelayedInput (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Linear: the delayed input and the limited output are the same signal, in time with each
    // other, at different gains.
    const auto n = juce::jmin (numChannels, bypassScratch.getNumChannels());
    const auto count = juce::jmin (numSamples, crossfadeLength - crossfadePosition);
    const auto step = 1.0f / static_cast<float> (crossfadeLength + 1);

    for (int ch = 0; ch < n; ++ch)
    {
        const auto* delayed = bypassScratch.getReadPointer (ch);
        auto* data = channels[ch];

        for (int i = 0; i < count; ++i)
        {
            const auto weight = static_cast<float> (crossfadePosition + i + 1) * step;
            data[i] = delayed[i] + weight * (data[i] - delayed[i]);
        }
    }

    crossfadePosition += count;
}

void MaximizerModule::processOversampled (const juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto numChannels = juce::jmin (static_cast<int> (block.getNumChannels()), maxChannels, lookAheadBuffer.getNumChannels());
    const auto numSamples = static_cast<int> (block.getNumSamples());

    if (numChannels == 0 || numSamples == 0 || lookAheadBuffer.getNumSamples() != lookAheadDelaySamples + limiterChunkSize)
        return;

    const auto& tuning = getModeTuning (appliedMode);
    const auto effectiveReleaseMs = std::fmax (tuning.releaseScale * appliedReleaseMs, minimumTimeMs);
    const auto blockShoulders = computeShoulderGains (smoothedDrive.getTargetValue(), effectiveReleaseMs, tuning);

    std::array<float*, maxChannels> samples {};

    for (int start = 0; start < numSamples; start += limiterChunkSize)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            samples[static_cast<size_t> (ch)] = block.getChannelPointer (static_cast<size_t> (ch)) + start;

        processLimiterChunk (samples.data(), numChannels, juce::jmin (limiterChunkSize, numSamples - start), tuning, effectiveReleaseMs, blockShoulders);
    }
}

void MaximizerModule::fillChunkSettings (int numSamples, const ModeTuning& tuning, float effectiveReleaseMs, ShoulderGains blockShoulders) noexcept
{
    auto& s = scratch;
    const auto setSample = [&] (int i, float drive, float ceiling, ShoulderGains shoulders) {
        const auto clipCeiling = shoulders.ceilingGain * ceiling;
        const auto clipKnee = shoulders.kneeGain * ceiling;
        const auto highestKnee = clipCeiling - 1.0e-6f;
        s.drive[(size_t) i] = drive;
        s.ceiling[(size_t) i] = ceiling;
        s.clipCeiling[(size_t) i] = clipCeiling;
        s.clipKnee[(size_t) i] = highestKnee < clipKnee ? highestKnee : clipKnee; // both finite: fmin
        s.finalKnee[(size_t) i] = tuning.finalKneeFraction * ceiling;
    };

    if (! smoothedDrive.isSmoothing() && ! smoothedCeiling.isSmoothing())
    {
        // Settled: every sample of the piece gets the targets, as the ramps' next values would be.
        setSample (0, smoothedDrive.getTargetValue(), smoothedCeiling.getTargetValue() * workingCeilingFactor, blockShoulders);
        const auto n = static_cast<std::ptrdiff_t> (numSamples);

        for (auto* values : { &s.drive, &s.ceiling, &s.clipCeiling, &s.clipKnee, &s.finalKnee })
            std::fill (values->begin() + 1, values->begin() + n, (*values)[0]);

        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        // The shoulder follows the drive, so it is recomputed while the drive ramps.
        const auto driveRamping = smoothedDrive.isSmoothing();
        const auto drive = smoothedDrive.getNextValue();
        const auto ceiling = smoothedCeiling.getNextValue() * workingCeilingFactor;
        setSample (i, drive, ceiling, driveRamping ? computeShoulderGains (drive, effectiveReleaseMs, tuning) : blockShoulders);
    }
}

void MaximizerModule::computeChunkGains (int numSamples, const ModeTuning& tuning, float effectiveReleaseMs) noexcept
{
    auto& s = scratch;
    peakWindow.pushBlock (s.required.data(), s.work.data(), numSamples);

    if (! releaseCurve.isPreparedFor (effectiveReleaseMs, tuning, oversampledRate))
        releaseCurve.prepare (effectiveReleaseMs, tuning, oversampledRate);

    const auto& curve = releaseCurve;
    auto gain = limiterGain;

    // Above the window minimum the gain falls to it at once (the peak is still a look-ahead away),
    // and at it the gain stays; below it, it releases towards it. Held or caught, the gain costs
    // a comparison; only a release waits on the table.
    for (int i = 0; i < numSamples; ++i)
    {
        const auto windowMinimum = s.work[(size_t) i];

        if (gain < windowMinimum)
            gain = windowMinimum + (gain - windowMinimum) * curve.coefficient (gain);
        else
            gain = windowMinimum;

        s.gain[(size_t) i] = gain;
    }

    limiterGain = gain;
}

void MaximizerModule::processLimiterChunk (float* const* samples,
                                           int numChannels,
                                           int numSamples,
                                           const ModeTuning& tuning,
                                           float effectiveReleaseMs,
                                           ShoulderGains blockShoulders) noexcept
{
    auto& s = scratch;
    fillChunkSettings (numSamples, tuning, effectiveReleaseMs, blockShoulders);

    // Drive and pre-clipper, then the peak estimates between the samples, the largest of the channels.
    std::fill (s.required.begin(), s.required.begin() + numSamples, 0.0f);

    for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
    {
        auto* x = samples[ch];

        if (zeroNonFinite (x, numSamples))
            oversamplerWentNonFinite = true;

        for (int i = 0; i < numSamples; ++i)
            s.work[(size_t) i] = s.drive[(size_t) i] * x[i];

        auto* clipped = s.clipped[ch].data() + 1;
        clipped[-1] = previousSamples[ch];
        softClipBlock (s.work.data(), clipped, s.clipKnee.data(), s.clipCeiling.data(), numSamples, useAvx2);
        peakEstimates (clipped, s.required.data(), numSamples);
        previousSamples[ch] = clipped[numSamples - 1];
    }

    // Required gain r = c / P over the working ceiling, in [0, 1]; four at a time, then one at a time
    // with the same operations (a division rounds the same either way).
    auto vectorEnd = 0;

#if VANTOR_MAXIMIZER_SSE
    const auto peakScale = _mm_set1_ps (tuning.peakScale);
    const auto one = _mm_set1_ps (1.0f);

    for (; vectorEnd + 4 <= numSamples; vectorEnd += 4)
    {
        const auto ceiling = _mm_loadu_ps (s.ceiling.data() + vectorEnd);
        const auto detected = _mm_mul_ps (_mm_loadu_ps (s.required.data() + vectorEnd), peakScale);
        const auto over = _mm_and_ps (_mm_cmpgt_ps (detected, ceiling), _mm_cmpgt_ps (detected, _mm_setzero_ps()));
        const auto quotient = _mm_div_ps (ceiling, _mm_or_ps (_mm_and_ps (over, detected), _mm_andnot_ps (over, one)));
        const auto required = _mm_or_ps (_mm_and_ps (over, quotient), _mm_andnot_ps (over, one));
        _mm_storeu_ps (s.required.data() + vectorEnd, _mm_max_ps (_mm_min_ps (required, one), _mm_setzero_ps()));
    }
#endif

    for (int i = vectorEnd; i < numSamples; ++i)
    {
        const auto ceiling = s.ceiling[(size_t) i];
        const auto detected = s.required[(size_t) i] * tuning.peakScale;
        const auto over = detected > ceiling && detected > 0.0f;
        const auto required = over ? ceiling / (over ? detected : 1.0f) : 1.0f;
        s.required[(size_t) i] = required < 0.0f ? 0.0f : (1.0f < required ? 1.0f : required);
    }

    computeChunkGains (numSamples, tuning, effectiveReleaseMs);

    // The look-ahead line holds lookAheadDelaySamples + limiterChunkSize samples: the piece goes in
    // at the write position, and the samples lookAheadDelaySamples older come out (some of them
    // this piece's own when the delay is shorter than the piece).
    const auto lineLength = lookAheadDelaySamples + limiterChunkSize;
    const auto writeStart = lookAheadWritePosition;
    const auto readStart = (writeStart + limiterChunkSize) % lineLength;
    // Each copy wraps at most once: a piece is never longer than the line.
    const auto firstPart = [lineLength, numSamples] (int position) { return juce::jmin (numSamples, lineLength - position); };
    const auto bytes = [] (int count) { return sizeof (float) * static_cast<size_t> (count); };
    const auto written = firstPart (writeStart);
    const auto read = firstPart (readStart);

    for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
    {
        auto* line = lookAheadBuffer.getWritePointer ((int) ch);
        const auto* clipped = s.clipped[ch].data() + 1;
        std::memcpy (line + writeStart, clipped, bytes (written));
        std::memcpy (line, clipped + written, bytes (numSamples - written));
        std::memcpy (s.work.data(), line + readStart, bytes (read));
        std::memcpy (s.work.data() + read, line, bytes (numSamples - read));

        for (int i = 0; i < numSamples; ++i)
            s.work[(size_t) i] *= s.gain[(size_t) i];

        softClipBlock (s.work.data(), samples[ch], s.finalKnee.data(), s.ceiling.data(), numSamples, useAvx2);
    }

    lookAheadWritePosition = (writeStart + numSamples) % lineLength;
}

void MaximizerModule::runBypassDelay (float* const* channels, int numChannels, int numSamples, bool bypassed, float* const* delayed) noexcept
{
    const auto n = juce::jmin (numChannels, latencyBuffer.getNumChannels());
    const auto length = latencyBuffer.getNumSamples();

    if (n == 0 || numSamples == 0 || length < latencySamples + 1)
        return;

    // Each sample goes in at the write position; the one latencySamples older comes out.
    auto position = delayWritePosition;

    for (int ch = 0; ch < n; ++ch)
    {
        auto* data = channels[ch];
        auto* out = bypassed ? data : (delayed != nullptr ? delayed[ch] : nullptr);
        auto* line = latencyBuffer.getWritePointer (ch);
        position = delayWritePosition;
        auto read = position - latencySamples < 0 ? position - latencySamples + length : position - latencySamples;

        for (int i = 0; i < numSamples;)
        {
            // Runs up to the next wrap of either position, without a test per sample.
            const auto count = juce::jmin (numSamples - i, length - position, length - read);

            for (int k = 0; k < count; ++k)
            {
                line[position + k] = data[i + k];

                if (out != nullptr)
                    out[i + k] = line[read + k];
            }

            i += count;
            position = position + count == length ? 0 : position + count;
            read = read + count == length ? 0 : read + count;
        }
    }

    delayWritePosition = position;
}

} // namespace vantor
