#include "engine/modules/SlidingMinimum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace
{
struct ResetCase
{
    const char* name;
    int size;
    int pushesBefore; // before the reset, ending inside a run where the size allows
};

class SlidingMinimumResetTest : public ::testing::TestWithParam<ResetCase>
{
};
} // namespace

// A reset in the middle of a run forgets everything pushed before it: over a window and more of
// pushes after it, one at a time and in blocks of odd sizes (some longer than the window), every
// result is the smallest of the last `size` gains pushed since the reset, or of all of them while
// there are fewer. The gains before the reset are lower than any after it, so any that still
// counted would show.
TEST_P (SlidingMinimumResetTest, ForgetsWhatCameBefore)
{
    const auto& c = GetParam();
    vantor::SlidingMinimum window;
    window.resize (c.size);
    std::mt19937 rng (97u);
    std::uniform_real_distribution<float> before (0.0f, 0.1f), after (0.2f, 1.0f);

    for (int i = 0; i < c.pushesBefore; ++i)
        window.push (before (rng));

    window.reset();

    std::vector<float> pushed;
    const auto total = 3 * c.size + 11;
    const int blockSizes[] = { 1, 1, 3, 2 * c.size + 3, 5, 1, 7, c.size };
    size_t nextBlock = 0;

    while (static_cast<int> (pushed.size()) < total)
    {
        const auto count = std::min (blockSizes[nextBlock++ % std::size (blockSizes)], total - static_cast<int> (pushed.size()));
        std::vector<float> gains (static_cast<size_t> (count)), minima (static_cast<size_t> (count));

        for (auto& gain : gains)
            gain = after (rng);

        if (count == 1)
            minima[0] = window.push (gains[0]);
        else
            window.pushBlock (gains.data(), minima.data(), count);

        for (int k = 0; k < count; ++k)
        {
            pushed.push_back (gains[static_cast<size_t> (k)]);
            const auto from = pushed.size() - std::min (pushed.size(), static_cast<size_t> (c.size));
            const auto expected = *std::min_element (pushed.begin() + static_cast<std::ptrdiff_t> (from), pushed.end());
            ASSERT_EQ (minima[static_cast<size_t> (k)], expected) << "push " << pushed.size() << " since the reset";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (SlidingMinimum,
                          SlidingMinimumResetTest,
                          ::testing::Values (ResetCase { "size1", 1, 5 },
                                             ResetCase { "size2", 2, 5 },
                                             ResetCase { "size7", 7, 2 * 7 + 4 },
                                             ResetCase { "size48", 48, 2 * 48 + 29 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });
