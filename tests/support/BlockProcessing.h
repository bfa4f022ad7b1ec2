#pragma once

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <complex>
#include <functional>
#include <iterator>

// Runs processors block by block as hosts do, and measures their delay from what comes out,
// independently of what they report.
namespace testsupport
{

/** Calls `process` on views of the buffer, in place, in blocks whose sizes cycle through blockSizes. */
template <typename BlockSizes>
void forEachBlock (juce::AudioBuffer<float>& buffer,
                   const BlockSizes& blockSizes,
                   const std::function<void (juce::AudioBuffer<float>&)>& process)
{
    int position = 0;
    auto size = std::begin (blockSizes);

    while (position < buffer.getNumSamples())
    {
        const auto n = juce::jmin (*size, buffer.getNumSamples() - position);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), position, n);
        process (block);
        position += n;

        if (++size == std::end (blockSizes))
            size = std::begin (blockSizes);
    }
}

/** Runs `process` over the input in blocks that cycle through blockSizes; returns the output. */
inline juce::AudioBuffer<float> processInBlocks (const juce::AudioBuffer<float>& input,
                                                 std::initializer_list<int> blockSizes,
                                                 const std::function<void (juce::AudioBuffer<float>&)>& process)
{
    auto output = input;
    forEachBlock (output, blockSizes, process);
    return output;
}

/** Says block by block whether a block that starts at `position` lies in [from, to), and keeps
    where the switched stretch really began and ended: the first block start inside it and the
    first one after it. */
struct SwitchedSpan
{
    int from, to;
    int on = -1, off = -1;

    bool contains (int position)
    {
        const auto inside = position >= from && position < to;

        if (inside && on < 0)
            on = position;

        if (! inside && on >= 0 && off < 0)
            off = position;

        return inside;
    }
};

/** Checks, bit for bit, a run whose bypass was on over `span` against a run that was never
    bypassed: the same before and after the span, the input delayed by `latency` within it. */
inline void expectBypassedOnlyOver (const SwitchedSpan& span,
                                    const juce::AudioBuffer<float>& output,
                                    const juce::AudioBuffer<float>& neverBypassed,
                                    const juce::AudioBuffer<float>& input,
                                    int latency)
{
    ASSERT_GT (span.on, 0);
    ASSERT_GT (span.off, span.on);

    for (int ch = 0; ch < output.getNumChannels(); ++ch)
    {
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            const auto bypassed = i >= span.on && i < span.off;
            const auto expected = bypassed ? input.getSample (ch, i - latency) : neverBypassed.getSample (ch, i);
            ASSERT_EQ (output.getSample (ch, i), expected) << (bypassed ? "bypassed" : "processed") << ", channel " << ch << ", sample " << i;
        }
    }
}

/** Index of the sample of largest magnitude in one channel. */
inline int peakIndex (const juce::AudioBuffer<float>& buffer, int channel)
{
    int index = 0;
    auto peak = -1.0f;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto magnitude = std::abs (buffer.getSample (channel, i));

        if (magnitude > peak)
        {
            peak = magnitude;
            index = i;
        }
    }

    return index;
}

/** Largest |h[centre + k] - h[centre - k]| for k = 1 .. span, relative to |h[centre]|:
    0 for a linear-phase response whose delay is exactly `centre`. */
inline double asymmetryAround (const juce::AudioBuffer<float>& buffer, int channel, int centre, int span)
{
    auto largest = 0.0;

    for (int k = 1; k <= span; ++k)
        largest = std::fmax (largest, std::abs ((double) buffer.getSample (channel, centre + k) - (double) buffer.getSample (channel, centre - k)));

    return largest / std::abs ((double) buffer.getSample (channel, centre));
}

/** Delay in samples that a sinusoid of frequencyHz takes from input to output: from
    the phase of each, Hann-windowed over [start, start + length). The phase fixes
    the delay up to whole periods; the period nearest `near` is chosen. */
inline double phaseDelaySamples (const juce::AudioBuffer<float>& input,
                                 const juce::AudioBuffer<float>& output,
                                 int channel,
                                 double frequencyHz,
                                 double sampleRate,
                                 int start,
                                 int length,
                                 double near)
{
    const auto omega = juce::MathConstants<double>::twoPi * frequencyHz / sampleRate;
    std::complex<double> x, y;

    for (int i = 0; i < length; ++i)
    {
        const auto n = start + i;
        const auto w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (i + 0.5) / length);
        const auto rotation = std::polar (w, -omega * n);
        x += (double) input.getSample (channel, n) * rotation;
        y += (double) output.getSample (channel, n) * rotation;
    }

    const auto delay = -std::arg (y * std::conj (x)) / omega;
    const auto period = sampleRate / frequencyHz;
    return delay + period * std::round ((near - delay) / period);
}

} // namespace testsupport
