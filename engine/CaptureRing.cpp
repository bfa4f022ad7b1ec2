/*
 * Keeps incoming audio in a two-channel circular buffer and hands it back unrolled in time order.
 * Both write overloads go through writeImpl, which advances the write position, the fill count and
 * a running peak; copy derives the oldest sample from the first two. prepare has to run before a
 * write stores anything, and it also discards what was held. The buffer is stereo even for mono
 * input, and numChannels only limits what copy returns.
 */
#include "engine/CaptureRing.h"

#include <cstring>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VANTOR_CAPTURE_SSE 1
#else
#define VANTOR_CAPTURE_SSE 0
#endif

namespace
{
/** The largest of `largest` and the magnitudes of n samples, passing over NaNs as juce::jmax does. */
float largestMagnitude (const float* x, int n, float largest) noexcept
{
    int i = 0;

#if VANTOR_CAPTURE_SSE
    // maxps gives its second operand where the first is NaN: the running maximum stays.
    auto lanes = _mm_set1_ps (largest);
    const auto magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

    // Four samples per step, the remainder left to the scalar loop below: n = 10 takes two steps
    // here and two samples there.
    for (; i + 4 <= n; i += 4)
        lanes = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (x + i), magnitudeMask), lanes);

    alignas (16) float parts[4];
    _mm_store_ps (parts, lanes);
    largest = juce::jmax (parts[0], parts[1], parts[2], parts[3]);
#endif

    for (; i < n; ++i)
        largest = juce::jmax (largest, std::abs (x[i]));

    return largest;
}
} // namespace

void CaptureRing::prepare (double newSampleRate, int inputChannels)
{
    const juce::SpinLock::ScopedLockType sl (lock);

    sampleRate = newSampleRate;
    numChannels = juce::jlimit (1, 2, inputChannels);
    // 48000 Hz gives 2880000 samples; the minimum keeps the ring usable when the rate is tiny or
    // zero.
    capacity = juce::jmax (minimumCapacity, (int) std::lround (newSampleRate * captureSeconds));

    if (buffer.getNumSamples() != capacity || buffer.getNumChannels() != 2)
        buffer.setSize (2, capacity);

    clearLocked();
}

void CaptureRing::write (const juce::AudioBuffer<float>& block)
{
    writeImpl (block);
}

void CaptureRing::write (const juce::AudioBuffer<double>& block)
{
    writeImpl (block);
}

template <typename SampleType>
void CaptureRing::writeImpl (const juce::AudioBuffer<SampleType>& block)
{
    if (block.getNumChannels() < 1)
        return;

    // A dropped block leaves writePosition alone, so the audio on either side of it ends up
    // adjacent, with no gap marking the loss.
    const juce::SpinLock::ScopedTryLockType sl (lock);

    // Never wait on the audio thread; an unprepared ring has nowhere to write.
    if (! sl.isLocked() || buffer.getNumSamples() != capacity)
        return;

    const auto* inL = block.getReadPointer (0);
    const auto* inR = block.getReadPointer (block.getNumChannels() > 1 ? 1 : 0);
    auto* outL = buffer.getWritePointer (0);
    auto* outR = buffer.getWritePointer (1);

    // In runs up to the ring's end, with the position and the peak in locals: the stores into
    // the ring could otherwise alias the members and force them through memory on every sample.
    const auto numSamples = block.getNumSamples();
    auto position = writePosition;
    auto largest = peak;

    for (int i = 0; i < numSamples;)
    {
        // With capacity 10, position 8 and 5 samples, the runs are 2 and then 3 from index 0. A
        // block longer than the ring goes round again, leaving its newest samples.
        const auto count = juce::jmin (numSamples - i, capacity - position);

        if constexpr (std::is_same_v<SampleType, float>)
        {
            std::memcpy (outL + position, inL + i, sizeof (float) * (size_t) count);
            std::memcpy (outR + position, inR + i, sizeof (float) * (size_t) count);
            largest = largestMagnitude (inR + i, count, largestMagnitude (inL + i, count, largest));
        }
        else
        {
            for (int k = 0; k < count; ++k)
            {
                const auto l = static_cast<float> (inL[i + k]);
                const auto r = static_cast<float> (inR[i + k]);

                outL[position + k] = l;
                outR[position + k] = r;
                largest = juce::jmax (largest, std::abs (l), std::abs (r));
            }
        }

        i += count;
        position += count;

        if (position == capacity)
            position = 0;
    }

    writePosition = position;
    // Overwriting a loud sample does not lower the peak, so it can exceed everything copy still
    // returns.
    peak = largest;
    numCaptured = juce::jmin (numCaptured + numSamples, capacity);
}

void CaptureRing::clear()
{
    const juce::SpinLock::ScopedLockType sl (lock);
    clearLocked();
}

// The caller must already hold lock: SpinLock is not re-entrant, so prepare calling clear()
// instead would spin forever.
void CaptureRing::clearLocked()
{
    buffer.clear();
    writePosition = 0;
    numCaptured = 0;
    peak = 0.0f;
}

juce::AudioBuffer<float> CaptureRing::copy (double* sampleRateOut)
{
    juce::AudioBuffer<float> result;
    const juce::SpinLock::ScopedLockType sl (lock);

    if (sampleRateOut != nullptr)
        *sampleRateOut = sampleRate;

    const auto n = numCaptured;

    // An empty ring gives a buffer without channels or samples, though the rate has already been
    // reported.
    if (n < 1)
        return result;

    result.setSize (numChannels, n);
    // Adding capacity keeps the dividend from going negative. With capacity 10, a full ring and
    // writePosition 3, start is 3: seven samples come from there, then three from index 0. Until
    // the ring has filled, start is 0.
    const auto start = (writePosition - n + capacity) % capacity;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (start + n > capacity)
        {
            const auto tail = capacity - start;
            result.copyFrom (ch, 0, buffer, ch, start, tail);
            result.copyFrom (ch, tail, buffer, ch, 0, n - tail);
        }
        else
        {
            result.copyFrom (ch, 0, buffer, ch, start, n);
        }
    }

    return result;
}

float CaptureRing::getPeak()
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return peak;
}
