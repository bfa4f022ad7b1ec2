#pragma once

#include <vector>

namespace vantor
{

/** Sliding minimum of a limiter's required gain over the last `size` pushes, in constant
    time per push and preallocated storage, without a branch that depends on the gains: the
    pushes are cut into runs of `size`; the minimum over a window is that of the part in the
    current run (a running minimum) and of the rest, in the run before (the minima of that
    run's ends, computed once when it is complete). */
class SlidingMinimum
{
public:
    /** Room for a window of numEntries entries (at least 1), then empty. Allocates. */
    void resize (int numEntries);

    /** Empties the window. */
    void reset() noexcept;

    /** Adds this sample's required gain; returns the smallest gain of this sample and the size - 1 before it. */
    float push (float requiredGain) noexcept
    {
        float minimum;
        pushBlock (&requiredGain, &minimum, 1);
        return minimum;
    }

    /** push for each of numSamples gains; minima[i] is what push would return for gains[i]. */
    void pushBlock (const float* gains, float* minima, int numSamples) noexcept;

private:
    void finishRun() noexcept;

    // run: the gains of the current run so far; endMinima[j]: the smallest gain of the previous
    // run from its entry j to its end (endMinima[size] and those of a run never pushed: +inf).
    std::vector<float> run, endMinima;
    int size = 1;
    int position = 0; // entries in the current run
    float runMinimum = 0.0f;
};

} // namespace vantor
