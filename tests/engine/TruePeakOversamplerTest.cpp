#include "engine/TruePeakOversampler.h"
#include "TestSignals.h"
#include "support/InterpolatorReference.h"

#include <gtest/gtest.h>

namespace
{
struct BlockCase
{
    int blockSize;
    bool allowAvx; // false: the portable path, whatever the CPU offers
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

    vantor::TruePeakOversampler oversampler (GetParam().allowAvx);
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
                          ::testing::Values (BlockCase { 1, true },
                                             BlockCase { 7, true },
                                             BlockCase { 64, true },
                                             BlockCase { 513, true },
                                             BlockCase { 1024, true },
                                             BlockCase { 3000, true },
                                             BlockCase { 1, false },
                                             BlockCase { 7, false },
                                             BlockCase { 513, false },
                                             BlockCase { 3000, false }),
                          [] (const auto& paramInfo) {
                              return std::string (paramInfo.param.allowAvx ? "best" : "portable") + "_block" + std::to_string (paramInfo.param.blockSize);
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

// The points themselves, in time order and in blocks of any size, are the interpolator's.
TEST (TruePeakOversampler, OutputsAreTheInterpolatorsInTimeOrder)
{
    constexpr int n = 3000;
    const auto input = testsignals::noise (1, n, 19u);
    const auto reference = testsupport::interpolatorOutputs (input.getReadPointer (0), n, 0);

    for (const auto allowAvx : { true, false })
    {
        vantor::TruePeakOversampler oversampler (allowAvx);
        std::vector<float> outputs ((size_t) (vantor::TruePeakOversampler::factor * n));

        for (int start = 0, size = 1; start < n; start += size, size = size * 3 % 1100 + 1)
        {
            const auto count = std::min (size, n - start);
            oversampler.processOutputs (input.getReadPointer (0, start), outputs.data() + vantor::TruePeakOversampler::factor * start, count);
        }

        for (size_t k = 0; k < outputs.size(); ++k)
            ASSERT_NEAR (outputs[k], reference[k], 1.0e-6f) << "output " << k << (allowAvx ? " (best path)" : " (portable path)");
    }
}
