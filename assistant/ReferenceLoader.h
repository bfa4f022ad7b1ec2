#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace vantor
{

/** Reads the loudest stretch (at most 60 s) of a WAV or FLAC file into out, at
    the file's own rate, in its first one or two channels; the rate in Hz goes
    to sampleRate when not null. On failure returns false, sets error to one
    sentence and leaves out as it was. */
bool readReferenceAudio (const juce::File& file, juce::AudioBuffer<float>& out, double* sampleRate, juce::String& error);

/** The start sample of the loudest stretch of windowLength samples, found over
    one-second blocks; of equally loud stretches the earliest wins. Samples that
    are not finite count as 0. */
juce::int64 findLoudestWindowStart (juce::AudioFormatReader& reader, juce::int64 windowLength);

} // namespace vantor
