#include "engine/modules/TruePeakLimiter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

// The stage's wide paths (the interpolator's and the peak search's, where the CPU has them) and
// its portable one make the same decisions: on noise far over the ceiling, in odd-sized blocks,
// their outputs agree but for rounding, and both hold every sample under the ceiling while
// leaving it close to there (the gain is not simply turned down).
TEST (TruePeakLimiter, WideAndPortablePathsLimitAlike)
{
    constexpr double rate = 48000.0;
    constexpr float ceiling = 0.5f;
    const auto input = testsignals::gaussianNoise (2, 24000, 61u, 0.4);

    const auto render = [&] (bool allowWidePaths) {
        vantor::TruePeakLimiter stage (true, allowWidePaths);
        stage.prepare (rate);
        auto audio = input;

        for (int start = 0, size = 1; start < audio.getNumSamples(); start += size, size = size * 5 % 700 + 1)
        {
            const auto count = std::min (size, audio.getNumSamples() - start);
            float* channels[] { audio.getWritePointer (0, start), audio.getWritePointer (1, start) };
            stage.process (channels, 2, count, ceiling);
        }

        return audio;
    };

    const auto wide = render (true);
    const auto portable = render (false);
    const auto from = vantor::TruePeakLimiter::detectorDelaySamples + 48;
    auto peak = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = from; i < wide.getNumSamples(); ++i)
        {
            ASSERT_NEAR (wide.getSample (ch, i), portable.getSample (ch, i), 1.0e-5f) << "channel " << ch << " sample " << i;
            ASSERT_LT (std::abs (wide.getSample (ch, i)), ceiling) << "channel " << ch << " sample " << i;
            peak = std::max (peak, std::abs (wide.getSample (ch, i)));
        }
    }

    EXPECT_GT (peak, ceiling * std::pow (10.0f, -0.6f / 20.0f));
}
