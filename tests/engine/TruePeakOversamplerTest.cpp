#include "engine/TruePeakOversampler.h"
#include "TestSignals.h"
#include "support/InterpolatorReference.h"

#include <gtest/gtest.h>

namespace
{
using Path = vantor::TruePeakOversampler::Path;

// Each path as far as this CPU goes (a path it lacks falls back to the next narrower one).
constexpr Path allPaths[] { Path::portable, Path::avx, Path::avxFma, Path::avx512 };

const char* nameOf (Path path)
{
    switch (path)
    {
        case Path::portable:
            return "portable";
        case Path::avx:
            return "avx";
        case Path::avxFma:
            return "avxFma";
        case Path::avx512:
            return "avx512";
    }

    return "";
}

struct BlockCase
{
    int blockSize;
    Path widest;
};

class OversamplerBlockSizes : public ::testing::TestWithParam<BlockCase>
{
};
} // namespace

// Fed in blocks of any size, on either instruction path, each block's largest output equals the largest of
// the same four outputs per input that JUCE's interpolator gives, latency and
// all; blocks of one sample compare every group of four outputs.
TEST_P (OversamplerBlockSizes, EveryBlockPeakEqualsTheInterpolators)
{
    const auto blockSize = GetParam().blockSize;
    constexpr int n = 6000;
    constexpr int padding = vantor::TruePeakOversampler::latencyInSamples;
    const auto input = testsignals::noise (1, n, 17u);
    const auto reference = testsupport::interpolatorOutputs (input.getReadPointer (0), n, padding);

    auto overall = 0.0f;
    for (auto y : reference)
        overall = std::max (overall, std::abs (y));

    vantor::TruePeakOversampler oversampler (GetParam().widest);
    oversampler.reset();

    for (int start = 0; start < n + padding; start += blockSize)
    {
        const auto count = std::min (blockSize, n + padding - start);
        const auto fromInput = std::max (0, std::min (count, n - start));
        auto peak = fromInput > 0 ? oversampler.process (input.getReadPointer (0, start), fromInput) : 0.0f;

        if (count > fromInput)
            peak = std::max (peak, oversampler.processSilence (count - fromInput));

        auto expected = 0.0f;
        for (int k = 4 * start; k < 4 * (start + count); ++k)
            expected = std::max (expected, std::abs (reference[(size_t) k]));

        ASSERT_NEAR (peak, expected, 1.0e-6f * overall) << "block at " << start;
    }
}

INSTANTIATE_TEST_SUITE_P (TruePeak,
                          OversamplerBlockSizes,
                          ::testing::Values (BlockCase { 1, Path::avx512 },
                                             BlockCase { 7, Path::avx512 },
                                             BlockCase { 64, Path::avx512 },
                                             BlockCase { 513, Path::avx512 },
                                             BlockCase { 1024, Path::avx512 },
                                             BlockCase { 3000, Path::avx512 },
                                             BlockCase { 1, Path::portable },
                                             BlockCase { 7, Path::portable },
                                             BlockCase { 513, Path::portable },
                                             BlockCase { 3000, Path::portable }),
                          [] (const auto& paramInfo) {
                              return std::string (nameOf (paramInfo.param.widest)) + "_block" + std::to_string (paramInfo.param.blockSize);
                          });

TEST (TruePeakOversampler, ResetForgetsThePreviousInput)
{
    const auto loud = testsignals::noise (1, 500, 3u, 1.0);
    const auto quiet = testsignals::noise (1, 500, 4u, 0.01);

    vantor::TruePeakOversampler fresh;
    const auto expected = fresh.process (quiet.getReadPointer (0), 500);

    vantor::TruePeakOversampler used;
    used.process (loud.getReadPointer (0), 500);
    used.reset();

    EXPECT_EQ (used.process (quiet.getReadPointer (0), 500), expected);
}

// The points themselves, in time order and in blocks of any size, are the interpolator's; asked
// for the samples at whole points, those are the inputs themselves, and the points between are
// still the interpolator's (summed in another order where the CPU allows: equal but for a few
// roundings of the 200-term sums).
TEST (TruePeakOversampler, OutputsAreTheInterpolatorsInTimeOrder)
{
    constexpr int n = 3000;
    constexpr auto factor = vantor::TruePeakOversampler::factor;
    const auto input = testsignals::noise (1, n, 19u);
    const auto reference = testsupport::interpolatorOutputs (input.getReadPointer (0), n, 0);

    for (const auto widest : allPaths)
    {
        for (const auto samplesAtWholePoints : { false, true })
        {
            vantor::TruePeakOversampler oversampler (widest);
            std::vector<float> outputs ((size_t) (factor * n));

            for (int start = 0, size = 1; start < n; start += size, size = size * 3 % 1100 + 1)
            {
                const auto count = std::min (size, n - start);
                oversampler.processOutputs (input.getReadPointer (0, start), outputs.data() + factor * start, count, samplesAtWholePoints);
            }

            for (size_t k = 0; k < outputs.size(); ++k)
            {
                const auto i = (int) k / factor - vantor::TruePeakOversampler::latencyInSamples;
                const auto expected = samplesAtWholePoints && k % factor == 0 ? (i < 0 ? 0.0f : input.getSample (0, i)) : reference[k];
                ASSERT_NEAR (outputs[k], expected, samplesAtWholePoints ? 4.0e-6f : 1.0e-6f) << "output " << k << " (" << nameOf (widest) << " path)" << (samplesAtWholePoints ? " with the samples at whole points" : "");
            }
        }
    }
}
