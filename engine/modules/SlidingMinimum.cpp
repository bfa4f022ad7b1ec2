#include "engine/modules/SlidingMinimum.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <limits>

namespace vantor
{

void SlidingMinimum::resize (int numEntries)
{
    size = juce::jmax (1, numEntries);
    run.assign (static_cast<size_t> (size), 0.0f);
    endMinima.assign (static_cast<size_t> (size) + 1, 0.0f);
    reset();
}

void SlidingMinimum::reset() noexcept
{
    std::fill (endMinima.begin(), endMinima.end(), std::numeric_limits<float>::infinity());
    position = 0;
    runMinimum = std::numeric_limits<float>::infinity();
}

void SlidingMinimum::finishRun() noexcept
{
    // The minima of the run's ends, from its last entry back; endMinima[size] stays +inf.
    auto minimum = std::numeric_limits<float>::infinity();

    for (auto j = size; --j >= 0;)
    {
        const auto gain = run[static_cast<size_t> (j)];
        minimum = gain < minimum ? gain : minimum;
        endMinima[static_cast<size_t> (j)] = minimum;
    }

    position = 0;
    runMinimum = std::numeric_limits<float>::infinity();
}

void SlidingMinimum::pushBlock (const float* gains, float* minima, int numSamples) noexcept
{
    // A window ending at entry p of the current run holds that run's entries 0 .. p and the
    // previous run's entries p + 1 .. size - 1.
    auto* entries = run.data();
    const auto* ends = endMinima.data();

    for (int i = 0; i < numSamples;)
    {
        const auto count = juce::jmin (numSamples - i, size - position);
        auto p = position;
        auto minimum = runMinimum;

        for (int k = 0; k < count; ++k, ++p)
        {
            const auto gain = gains[i + k];
            entries[p] = gain;
            minimum = gain < minimum ? gain : minimum;
            const auto older = ends[p + 1];
            minima[i + k] = older < minimum ? older : minimum;
        }

        i += count;
        position = p;
        runMinimum = minimum;

        if (position == size)
            finishRun();
    }
}

} // namespace vantor
