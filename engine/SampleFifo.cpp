/*
 * Passes stereo samples from one producer thread to one consumer thread without a lock. Only push
 * moves the write position during streaming, and only pull and discardAllButNewest move the read
 * position. Equal positions mean empty, so one slot stays unused to tell full from empty.
 */
#include "engine/SampleFifo.h"

SampleFifo::SampleFifo() = default;

void SampleFifo::reset()
{
    // Touches both positions and the samples, so neither side may be running meanwhile.
    writePosition.store (0);
    readPosition.store (0);
    left.fill (0.0f);
    right.fill (0.0f);
}

void SampleFifo::push (const juce::AudioBuffer<float>& buffer)
{
    pushImpl (buffer);
}

void SampleFifo::push (const juce::AudioBuffer<double>& buffer)
{
    pushImpl (buffer);
}

template <typename SampleType>
void SampleFifo::pushImpl (const juce::AudioBuffer<SampleType>& buffer)
{
    const auto n = buffer.getNumSamples();

    if (n < 1 || buffer.getNumChannels() < 1)
        return;

    const auto r = readPosition.load (std::memory_order_acquire);
    const auto w = writePosition.load (std::memory_order_relaxed);
    // With capacity 8, w = 6 and r = 2, free is 2 - 6 + 8 - 1 = 3. Samples beyond the free space
    // are dropped from the end of the block.
    const auto free = w < r ? r - w - 1 : r - w + capacity - 1;
    const auto k = juce::jmin (free, n);

    auto first = 0;
    auto second = 0;

    if (k > 0)
    {
        // Split at the end of the storage: in that example two samples go to slots 6 and 7 and one
        // to slot 0, so next is 9 - 8 = 1.
        first = juce::jmin (k, capacity - w);
        second = k - first < 1 ? 0 : juce::jmin (k - first, r);

        if (first > 0)
            writeSegment (buffer, w, 0, first);

        if (second > 0)
            writeSegment (buffer, 0, first, second);
    }

    auto next = w + first + second;

    if (next >= capacity)
        next -= capacity;

    // Published after the samples are written; the acquire load in pull then guarantees that the
    // consumer sees them.
    writePosition.exchange (next, std::memory_order_acq_rel);
}

template <typename SampleType>
void SampleFifo::writeSegment (const juce::AudioBuffer<SampleType>& buffer, int fifoStart, int bufferStart, int count)
{
    const auto* l = buffer.getReadPointer (0, bufferStart);
    const auto* r = buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0, bufferStart);

    for (int j = 0; j < count; ++j)
    {
        left[(size_t) (fifoStart + j)] = static_cast<float> (l[j]);
        right[(size_t) (fifoStart + j)] = static_cast<float> (r[j]);
    }
}

int SampleFifo::pull (float* leftOut, float* rightOut)
{
    const auto w = writePosition.load (std::memory_order_acquire);
    auto r = readPosition.load (std::memory_order_relaxed);

    auto available = w - r;

    if (available < 0)
        available += capacity;

    // Both outputs need room for maxPullSamples. Anything beyond that waits for the next call.
    const auto count = juce::jmin (available, maxPullSamples);

    for (int j = 0; j < count; ++j)
    {
        leftOut[j] = left[(size_t) r];
        rightOut[j] = right[(size_t) r];

        if (++r == capacity)
            r = 0;
    }

    // Releases the slots only after they have been read, so push cannot overwrite them early.
    readPosition.exchange (r, std::memory_order_acq_rel);
    return count;
}

void SampleFifo::discardAllButNewest (int numToKeep)
{
    const auto w = writePosition.load (std::memory_order_acquire);
    const auto r = readPosition.load (std::memory_order_relaxed);

    auto available = w - r;

    if (available < 0)
        available += capacity;

    if (available <= juce::jmax (numToKeep, 0))
        return;

    // Only the consumer moves the read position; moving it forward only frees space for the producer.
    auto next = w - juce::jmax (numToKeep, 0);

    // With capacity 8, w = 1 and three to keep, next is -2 + 8 = 6, leaving slots 6, 7 and 0.
    if (next < 0)
        next += capacity;

    readPosition.exchange (next, std::memory_order_acq_rel);
}

int SampleFifo::getNumReady() const
{
    // The two loads are separate, so the result is a snapshot that may be out of date while either
    // side is running.
    const auto held = writePosition.load() - readPosition.load();
    return held < 0 ? held + capacity : held;
}
