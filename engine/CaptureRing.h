#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Rolling record of the last 60 seconds of the processor's input, kept for
    the assistant. The audio thread only ever try-locks it; everyone else
    waits for the lock. Every field is guarded by lock. */
struct CaptureRing
{
    static constexpr double captureSeconds = 60.0;
    static constexpr int minimumCapacity = 4096;

    /** Sizes (reallocating only when the size changes) and empties the ring. Takes the lock. */
    void prepare (double newSampleRate, int inputChannels);

    /** Audio thread: one attempt at the lock; a busy lock drops this block. */
    void write (const juce::AudioBuffer<float>& block);
    void write (const juce::AudioBuffer<double>& block);

    /** Empties the ring, keeping capacity, channel count and rate. Takes the lock. */
    void clear();

    /** The valid samples, oldest first, in numChannels channels. Takes the lock. */
    juce::AudioBuffer<float> copy (double* sampleRateOut);

    /** Largest absolute sample since the last clear. Takes the lock. */
    float getPeak();

    juce::AudioBuffer<float> buffer;
    juce::SpinLock lock;
    int writePosition = 0;
    int numCaptured = 0;
    int capacity = 32768;
    int numChannels = 2;
    float peak = 0.0f;
    double sampleRate = 44100.0;

private:
    template <typename SampleType>
    void writeImpl (const juce::AudioBuffer<SampleType>& block);

    void clearLocked();
};
