#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

/** Two-channel single-producer/single-consumer float FIFO. The audio thread
    pushes, the spectrum display pulls; one slot stays free, so it holds at
    most capacity - 1 samples and equal positions mean empty. */
struct SampleFifo
{
    static constexpr int fifoSize = 16384;
    static constexpr int maxPullSamples = 2048;

    SampleFifo();

    /** Empties the FIFO. Not synchronised: only while neither side runs. */
    void reset();

    /** Producer side (audio thread): stores as much of the block as fits and
        drops the rest. A mono block fills both channels. */
    void push (const juce::AudioBuffer<float>& buffer);
    void push (const juce::AudioBuffer<double>& buffer);

    /** Consumer side (message thread): copies up to maxPullSamples of the
        oldest samples into each array and returns how many were copied. */
    int pull (float* leftOut, float* rightOut);

    /** Consumer side (message thread): drops the oldest samples so that at most numToKeep of the
        newest remain. */
    void discardAllButNewest (int numToKeep);

    /** Samples currently held. */
    int getNumReady() const;

    const int capacity = fifoSize;
    std::atomic<int> readPosition { 0 };
    std::atomic<int> writePosition { 0 };
    std::array<float, fifoSize> left {};
    std::array<float, fifoSize> right {};

private:
    template <typename SampleType>
    void pushImpl (const juce::AudioBuffer<SampleType>& buffer);

    template <typename SampleType>
    void writeSegment (const juce::AudioBuffer<SampleType>& buffer, int fifoStart, int bufferStart, int count);

    JUCE_DECLARE_NON_COPYABLE (SampleFifo)
};
