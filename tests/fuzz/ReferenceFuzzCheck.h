/*
 * Judges the processor's reference loader by before-and-after comparison. For each extension, a
 * known baseline is loaded and copied, the input bytes are written to disk and loaded, and then
 * the stored name, rate and samples are inspected under referenceLock. A rejected input must leave
 * the baseline in place, while an accepted one must meet the limits on rate, channels, length and
 * finiteness. One processor and one temporary folder serve all calls, and reloading the baseline
 * gives each load the same starting point.
 */
#pragma once

#include "assistant/ReferenceFiles.h"
#include "engine/VantorAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace fuzzcheck
{

/** Writes arbitrary bytes as a .wav and as a .flac file and loads each into the
    processor's reference store. A load either fails with one of the loader's
    sentences, leaving the store as it was, or stores a finite reference of one
    or two channels and at most 60 s at an accepted rate. Shared by the
    reference fuzzer and the test that replays its corpus. */
class ReferenceCheck
{
public:
    ReferenceCheck()
    {
        baselineFile = temp.file ("baseline.wav");
        juce::AudioBuffer<float> audio (2, 300);

        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            // The ramps repeat every 50 and 30 samples, reaching 0.49 on the left and -0.29 on the
            // right, so the channels differ and neither is silent.
            audio.setSample (0, i, (float) (i % 50) / 100.0f);
            audio.setSample (1, i, -(float) (i % 30) / 100.0f);
        }

        referencefiles::writeAudioFile (baselineFile, audio, baselineRateHz, 16);
    }

    /** Empty when both loads behaved; otherwise what went wrong. */
    juce::String check (const std::uint8_t* data, size_t size)
    {
        const juce::MemoryBlock bytes (data, size);

        // The first failure ends the check, so a .wav failure means the .flac load is not tried.
        for (const auto* extension : { ".wav", ".flac" })
            if (const auto failure = checkOne (bytes, temp.file (juce::String ("input") + extension)); failure.isNotEmpty())
                return juce::String (extension) + ": " + failure;

        return {};
    }

    static constexpr double baselineRateHz = 32000.0;

private:
    juce::String checkOne (const juce::MemoryBlock& bytes, const juce::File& file)
    {
        juce::String error;

        if (! processor.loadReferenceFile (baselineFile, error))
            return "the baseline reference did not load: " + error;

        juce::AudioBuffer<float> baseline;

        {
            // The inner scope drops the lock before the next load. juce::SpinLock is not
            // re-entrant, so a load that takes it would otherwise hang this thread.
            const juce::SpinLock::ScopedLockType lock (processor.referenceLock);
            baseline.makeCopyOf (processor.referenceBuffer);
        }

        if (! referencefiles::writeBytes (file, bytes))
            return "could not write the input file";

        const auto ok = processor.loadReferenceFile (file, error);
        // Held until return, because stored refers to the processor's own buffer and is not a
        // copy.
        const juce::SpinLock::ScopedLockType lock (processor.referenceLock);
        const auto& stored = processor.referenceBuffer;

        if (! ok)
        {
            if (! sentences.contains (error))
                return "failed with \"" + error + "\"";

            if (processor.referenceFileName != baselineFile.getFileName() || processor.referenceSampleRate != baselineRateHz
                || ! sameAudio (stored, baseline))
                return "a failed load changed the store";

            return {};
        }

        const auto rateHz = processor.referenceSampleRate;

        // Written as a negated range so that a NaN rate, for which both comparisons are false, is
        // reported too.
        if (! (rateHz >= 8000.0 && rateHz <= 768000.0))
            return "stored a rate of " + juce::String (rateHz);

        // The rate check above keeps this product within int: 768000 Hz for 60 s gives 46080000
        // samples.
        const auto mostSamples = juce::jmax ((int) std::llround (rateHz * 60.0), 1024);

        if (stored.getNumChannels() < 1 || stored.getNumChannels() > 2 || stored.getNumSamples() < 1 || stored.getNumSamples() > mostSamples)
            return "stored " + juce::String (stored.getNumChannels()) + " channels of " + juce::String (stored.getNumSamples()) + " samples";

        if (processor.referenceFileName != file.getFileName())
            return "stored the name " + processor.referenceFileName;

        for (int ch = 0; ch < stored.getNumChannels(); ++ch)
            for (int i = 0; i < stored.getNumSamples(); ++i)
                if (! std::isfinite (stored.getSample (ch, i)))
                    return "stored a non-finite sample";

        return {};
    }

    static bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        // Equal shapes must be established first, or memcmp could read past the shorter buffer.
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;

        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }

    // Matched as whole strings, so a loader message that is reworded or added must be changed here
    // as well.
    const juce::StringArray sentences { "Only WAV and FLAC reference files are supported.",
                                        "Unable to open the selected reference file.",
                                        "The selected reference file does not contain readable audio.",
                                        "Unable to read audio data from the selected reference file." };
    // Declared before the processor, so the folder object is destroyed after it.
    const referencefiles::TemporaryFolder temp;
    juce::File baselineFile;
    VantorAudioProcessor processor;
};

} // namespace fuzzcheck
