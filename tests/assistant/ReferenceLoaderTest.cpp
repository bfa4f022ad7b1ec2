/*
 * Writes generated audio and hand-made broken files into a temporary folder, loads them and
 * compares the result with the samples that went in. The format, loudest-minute, non-finite and
 * FLAC-length tests call readReferenceAudio through load(), which gathers its outputs in one
 * struct. The broken-file and clearing tests go through VantorAudioProcessor instead and inspect
 * its stored reference, which they read only while holding referenceLock. Long sources are
 * generated at 8 kHz with levels set per second, because a file longer than 60 s is reduced to its
 * loudest minute, starting on a whole second.
 */
#include "assistant/ReferenceLoader.h"
#include "ReferenceFiles.h"
#include "TestSignals.h"
#include "engine/VantorAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

using namespace referencefiles;

namespace
{
// The broken-file cases store raw pointers into these three strings, so the strings must stay
// alive and unchanged while the tests run. The texts are compared exactly: a changed message in
// the loader must be changed here too.
const juce::String unsupportedText = "Only WAV and FLAC reference files are supported.";
const juce::String unableToOpenText = "Unable to open the selected reference file.";
const juce::String noAudioText = "The selected reference file does not contain readable audio.";

constexpr double lowRate = 8000.0; // the lowest accepted rate keeps long files small

/** Channel c is a sine of 220 (c + 1) Hz at half scale, so every channel differs. */
juce::AudioBuffer<float> distinctChannels (int numChannels, int numSamples, double sampleRate)
{
    // Channel 0 gets 220 Hz, channel 1 gets 440 Hz and the sixth 1320 Hz, so a swapped, mixed or
    // wrongly picked channel shows up as a large difference. Half scale keeps integer formats away
    // from clipping.
    juce::AudioBuffer<float> audio (numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            audio.setSample (ch, i, (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * (ch + 1) * i / sampleRate)));

    return audio;
}

/** Seconds of audio at lowRate in which each one-second block holds the constant level levels[k]. */
juce::AudioBuffer<float> blockLevels (const std::vector<float>& levels)
{
    // levels[k] fills samples k * 8000 up to (k + 1) * 8000 - 1, so block edges coincide with the
    // whole seconds at which a 60 s window may start.
    const auto blockSize = (int) lowRate;
    juce::AudioBuffer<float> audio (1, (int) levels.size() * blockSize);

    for (size_t k = 0; k < levels.size(); ++k)
        juce::FloatVectorOperations::fill (audio.getWritePointer (0, (int) k * blockSize), levels[k], blockSize);

    return audio;
}

// Largest absolute difference between one whole loaded channel and the stretch of source that
// begins at sourceStart. The source must hold at least sourceStart + loaded.getNumSamples()
// samples, as the index is not checked here; an empty loaded buffer gives 0.
float maxDifference (const juce::AudioBuffer<float>& loaded, int loadedChannel, const juce::AudioBuffer<float>& source, int sourceChannel, int sourceStart)
{
    float worst = 0.0f;

    for (int i = 0; i < loaded.getNumSamples(); ++i)
        worst = juce::jmax (worst, std::abs (loaded.getSample (loadedChannel, i) - source.getSample (sourceChannel, sourceStart + i)));

    return worst;
}

// A check of its own is needed beside maxDifference: a NaN difference compares false inside jmax,
// which then keeps the previous worst value.
bool allFinite (const juce::AudioBuffer<float>& audio)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (ch, i)))
                return false;

    return true;
}

// The outputs of one readReferenceAudio call. The defaults describe a failed load with nothing
// stored, so a field the loader leaves alone does not look like a result.
struct Loaded
{
    bool ok = false;
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    juce::String error;
};

Loaded load (const juce::File& file)
{
    Loaded result;
    result.ok = vantor::readReferenceAudio (file, result.audio, &result.sampleRate, result.error);
    return result;
}

//==============================================================================
struct FormatCase
{
    // Becomes the last part of the test's name, so it must be unique within the suite and made of
    // letters, digits and underscores only. The same holds for the names in the other case tables.
    const char* name;
    // The extension picks the writer in writeAudioFile, which lowers its case first; the
    // mixed-case names check that the loader ignores case as well.
    const char* fileName;
    int channels;
    int bitsPerSample;
    double sampleRate;
    int numSamples;
    float tolerance; // the format's quantisation step
};

class ReferenceFormatTest : public ::testing::TestWithParam<FormatCase>
{
};
} // namespace

// A round trip through a real file: JUCE's writer encodes the source, the loader decodes it, and
// the samples must agree within the tolerance of the format.
TEST_P (ReferenceFormatTest, StoresTheFirstTwoChannelsAtTheFilesRate)
{
    const auto c = GetParam();
    const TemporaryFolder temp;
    const auto file = temp.file (c.fileName);
    const auto source = distinctChannels (c.channels, c.numSamples, c.sampleRate);
    ASSERT_TRUE (writeAudioFile (file, source, c.sampleRate, c.bitsPerSample));

    const auto loaded = load (file);

    ASSERT_TRUE (loaded.ok) << loaded.error;
    // Rate and length must both equal the file's, which rules out any resampling on the way in.
    EXPECT_EQ (loaded.sampleRate, c.sampleRate);
    // Mono stays mono rather than being doubled, and six channels shrink to two. The loop below
    // then compares channel 0 with 0 and 1 with 1, so a downmix of the six would fail.
    ASSERT_EQ (loaded.audio.getNumChannels(), juce::jmin (2, c.channels));
    ASSERT_EQ (loaded.audio.getNumSamples(), c.numSamples);

    for (int ch = 0; ch < loaded.audio.getNumChannels(); ++ch)
        EXPECT_LE (maxDifference (loaded.audio, ch, source, ch, 0), c.tolerance) << "channel " << ch;
}

// The tolerances leave room for at least two quantisation steps: a 16-bit step is 1/32768 against
// the 1/16384 allowed, an 8-bit step 1/128 against 1/64. The 32-bit WAV is written as float and
// must come back bit for bit, hence 0.
INSTANTIATE_TEST_SUITE_P (
    ReferenceLoading,
    ReferenceFormatTest,
    ::testing::Values (FormatCase { "wavMono16", "mono.wav", 1, 16, 44100.0, 4410, 1.0f / 16384 },
                       FormatCase { "wavStereo24UpperCase", "STEREO.WAV", 2, 24, 48000.0, 4800, 1.0e-6f },
                       FormatCase { "wavSixChannels", "surround.wav", 6, 16, 48000.0, 2400, 1.0f / 16384 },
                       FormatCase { "wav8Bit", "eight.wav", 2, 8, 22050.0, 2205, 1.0f / 64 },
                       FormatCase { "wavFloat", "float.Wav", 2, 32, 44100.0, 4410, 0.0f },
                       FormatCase { "wav192k", "high.wav", 2, 24, 192000.0, 19200, 1.0e-6f },
                       FormatCase { "wav500Samples", "short.wav", 2, 16, 44100.0, 500, 1.0f / 16384 },
                       FormatCase { "flacStereo16UpperCase", "stereo.FLAC", 2, 16, 44100.0, 4410, 1.0f / 16384 },
                       FormatCase { "flacMono24", "mono.flac", 1, 24, 96000.0, 9600, 1.0e-6f },
                       FormatCase { "flacSixChannels", "surround.flac", 6, 16, 48000.0, 2400, 1.0f / 16384 },
                       FormatCase { "flac192k", "high.flac", 2, 24, 192000.0, 19200, 1.0e-6f },
                       // Shorter than 60 s: read whole, from sample 0.
                       FormatCase { "wavThirtySeconds", "thirty.wav", 1, 16, lowRate, 30 * (int) lowRate, 1.0f / 16384 }),
    [] (const auto& testParam) { return std::string (testParam.param.name); });

//==============================================================================
namespace
{
struct StretchCase
{
    const char* name;
    double fileSeconds;
    // The loud stretch includes its first instant and excludes its last, so 120 to 180 covers
    // exactly 60 s of samples.
    double loudFromSeconds, loudToSeconds;
    // The second of the file at which the stored minute must begin; the test multiplies it by the
    // sample rate to find the matching source sample.
    int expectedStartSecond;
};

class LoudestStretchTest : public ::testing::TestWithParam<StretchCase>
{
};
} // namespace

// Quiet -40 dB everywhere, -6 dB in the loud stretch; the block levels are
// exact in a float file, so both half-loud edge blocks of an unaligned stretch
// weigh exactly the same and the earlier window must win.
TEST_P (LoudestStretchTest, StartsAtTheWholeSecondOfTheLoudestMinute)
{
    const auto c = GetParam();
    const TemporaryFolder temp;
    const auto file = temp.file ("long.wav");

    // One channel at 8 kHz: the 200 s case takes 1,600,000 samples, where 48 kHz would need six
    // times as many.
    juce::AudioBuffer<float> source (1, (int) (c.fileSeconds * lowRate));
    source.clear();

    for (int i = 0; i < source.getNumSamples(); ++i)
    {
        const auto t = i / lowRate;
        // Both levels are powers of two (2^-1 and 2^-7), so their squares, 2^-2 and 2^-14, are
        // exact and equal blocks add up to equal energies without rounding.
        const auto level = t >= c.loudFromSeconds && t < c.loudToSeconds ? 0.5f : 0.0078125f;
        // Flipping the sign on every other sample leaves each square unchanged, so the block
        // energies depend on the level alone while the signal averages to zero.
        source.setSample (0, i, (i & 1) != 0 ? level : -level);
    }

    ASSERT_TRUE (writeAudioFile (file, source, lowRate, 32));

    const auto loaded = load (file);

    ASSERT_TRUE (loaded.ok) << loaded.error;
    ASSERT_EQ (loaded.audio.getNumSamples(), 60 * (int) lowRate);
    // The difference must be exactly 0 because the file holds floats. A window even one second off
    // would take in or leave out part of the loud stretch and differ from the expected samples.
    EXPECT_EQ (maxDifference (loaded.audio, 0, source, 0, c.expectedStartSecond * (int) lowRate), 0.0f)
        << "the reference is not the minute from second " << c.expectedStartSecond;
}

// In unalignedStretch the window from 70 holds 59.5 loud seconds (70.5 to 130) and so does the one
// from 71 (71 to 130.5); the tie must go to 70. In lastMinuteOfThree the answer, 180 - 60 = 120,
// is the last start that still fits, so a search that stops one window early fails there.
INSTANTIATE_TEST_SUITE_P (ReferenceLoading,
                          LoudestStretchTest,
                          ::testing::Values (StretchCase { "lastMinuteOfThree", 180.0, 120.0, 180.0, 120 },
                                             StretchCase { "middleMinute", 150.0, 45.0, 105.0, 45 },
                                             StretchCase { "unalignedStretch", 200.0, 70.5, 130.5, 70 },
                                             StretchCase { "firstMinute", 90.0, 0.0, 60.0, 0 }),
                          [] (const auto& testParam) { return std::string (testParam.param.name); });

namespace
{
// What an add-the-new, subtract-the-old running sum picks over block energies,
// with strict improvement as the rule.
size_t runningSumChoice (const std::vector<double>& energies, size_t windowBlocks, bool addFirst)
{
    // The first window is summed afresh, so energies must hold at least windowBlocks entries. Each
    // later sum is derived from the one before and carries its rounding error along.
    double sum = 0.0;

    for (size_t i = 0; i < windowBlocks; ++i)
        sum += energies[i];

    auto best = sum;
    size_t bestStart = 0;

    // The bound lets the last window end exactly at the last block: with 130 blocks and a window
    // of 60, s runs from 1 to 70.
    for (size_t s = 1; s + windowBlocks <= energies.size(); ++s)
    {
        // The two orders round differently: adding first works on a larger intermediate sum,
        // subtracting first on a smaller one. A level pattern that misleads one order need not
        // mislead the other.
        sum = addFirst ? sum + energies[s + windowBlocks - 1] - energies[s - 1]
                       : sum - energies[s - 1] + energies[s + windowBlocks - 1];

        // Strict comparison keeps the earlier window on a true tie, so a later start can win only
        // if its computed sum is larger.
        if (sum > best)
        {
            best = sum;
            bestStart = s;
        }
    }

    return bestStart;
}
} // namespace

// The same minute twice, 10 s of silence apart. The levels are picked so that
// a running sum drifts upward by the time it reaches the second copy (and
// prefers it), while the two windows are exactly equal.
TEST (ReferenceLoading, OfTwoIdenticalMinutesTheEarlierWinsExactly)
{
    // The file is 60 + 10 + 60 = 130 blocks long and the second copy starts at block 70. Each
    // window between the two copies includes at least one silent block and lacks some block of the
    // minute, so only the starts 0 and 70 reach the full energy.
    constexpr size_t minuteBlocks = 60, gapBlocks = 10;
    std::vector<float> levels;
    bool found = false;

    // The pattern is searched for rather than fixed to one seed, because the standard leaves the
    // algorithm of uniform_real_distribution to the library and the same seed can give other
    // levels elsewhere. The loop ends at the first pattern that works.
    for (unsigned seed = 1; seed < 2000 && ! found; ++seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> exponent (-12.0f, 0.0f);
        std::vector<float> minute (minuteBlocks);

        // Levels from 2^-12 to 1 give energies from 2^-24 to 1. Adding numbers of such different
        // size is what makes the running sum round.
        for (auto& level : minute)
            level = std::exp2 (exponent (rng));

        levels = minute;
        levels.insert (levels.end(), gapBlocks, 0.0f);
        levels.insert (levels.end(), minute.begin(), minute.end());

        std::vector<double> energies;

        // The square of a float fits a double exactly (48 significant bits of 53), so any drift
        // comes from the additions and subtractions, not from the energies themselves.
        for (auto level : levels)
            energies.push_back ((double) level * (double) level);

        // Since no later window truly holds more energy than the first, a start other than 0 can
        // only come from rounding. Both orders must go wrong, so that neither form of running sum
        // could pass the check below.
        found = runningSumChoice (energies, minuteBlocks, true) != 0 && runningSumChoice (energies, minuteBlocks, false) != 0;
    }

    // Without this the test could pass on a pattern that has no drift, and so prove nothing.
    ASSERT_TRUE (found) << "no level pattern makes a running sum drift";

    const TemporaryFolder temp;
    const auto file = temp.file ("twice.wav");
    const auto source = blockLevels (levels);
    ASSERT_TRUE (writeAudioFile (file, source, lowRate, 32));

    juce::WavAudioFormat wav;
    // The stream is released into the reader, which owns it from then on; the true argument has it
    // deleted if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    // The window search is called directly, since the two minutes hold the same samples and the
    // loaded audio alone could not tell which copy was taken.
    EXPECT_EQ (vantor::findLoudestWindowStart (*reader, 60 * (juce::int64) lowRate), 0);
}

// NaN in the first second and infinities in the sixth would win (or poison
// every window that holds them) if they counted; as 0 the loud minute from
// second 10 wins, and the stored audio holds 0 in their place.
TEST (ReferenceLoading, NonFiniteSamplesCountAsSilenceAndAreStoredAsZero)
{
    const TemporaryFolder temp;
    // 70 s in all: quiet for 10 s, then 60 s at 0.25. The loud minute is therefore the last window
    // that fits, starting at 70 - 60 = 10.
    std::vector<float> levels (70, 0.01f);
    std::fill (levels.begin() + 10, levels.end(), 0.25f);
    auto source = blockLevels (levels);
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // The NaNs sit at samples 0, 7, 14 up to 693, all within the first 1000 samples that the short
    // file below copies.
    for (int i = 0; i < 100; ++i)
        source.setSample (0, i * 7, nan);

    // Samples 40003 and 40009, one infinity of each sign. Squared, both become +inf, so a raw
    // energy sum over any window that starts at second 5 or earlier would not be finite.
    source.setSample (0, 5 * (int) lowRate + 3, inf);
    source.setSample (0, 5 * (int) lowRate + 9, -inf);

    const auto longFile = temp.file ("nan-long.wav");
    ASSERT_TRUE (writeAudioFile (longFile, source, lowRate, 32));
    const auto loadedLong = load (longFile);
    ASSERT_TRUE (loadedLong.ok) << loadedLong.error;
    // The source from second 10 on holds no NaN or infinity, so it can be compared directly with
    // the loaded minute.
    EXPECT_EQ (maxDifference (loadedLong.audio, 0, source, 0, 10 * (int) lowRate), 0.0f) << "the loud minute was not chosen";

    // A file this short is kept whole, so its bad samples reach the stored audio, unlike those of
    // the long file, which lie outside the chosen minute.
    juce::AudioBuffer<float> shortSource (2, 1000);
    shortSource.copyFrom (0, 0, source, 0, 0, 1000);
    shortSource.copyFrom (1, 0, source, 0, 0, 1000);
    // Only channel 1 is infinite here; 500 is not a multiple of 7, so channel 0 still holds 0.01
    // at that index and must keep it. Replacing the whole frame with silence would fail.
    shortSource.setSample (1, 500, inf);
    const auto shortFile = temp.file ("nan-short.wav");
    ASSERT_TRUE (writeAudioFile (shortFile, shortSource, lowRate, 32));
    const auto loadedShort = load (shortFile);
    ASSERT_TRUE (loadedShort.ok) << loadedShort.error;
    ASSERT_TRUE (allFinite (loadedShort.audio));

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1000; ++i)
        {
            // The expected value is taken from the source sample by sample: finite samples must
            // return bit for bit, the others as 0.
            const auto expected = std::isfinite (shortSource.getSample (ch, i)) ? shortSource.getSample (ch, i) : 0.0f;
            ASSERT_EQ (loadedShort.audio.getSample (ch, i), expected) << "channel " << ch << ", sample " << i;
        }
}

//==============================================================================
namespace
{
// 1000 stereo frames of distinct 16-bit values, as a data chunk's payload.
std::vector<std::int16_t> knownFrames()
{
    // Left rises and right falls by 16 per frame, reaching 15984 and -15984 at frame 999, well
    // inside 16 bits. A swapped channel, a shifted frame or a wrong byte offset changes the
    // values. The payload is 1000 * 2 * 2 = 4000 bytes.
    std::vector<std::int16_t> samples;

    for (int i = 0; i < 1000; ++i)
    {
        samples.push_back ((std::int16_t) (i * 16));
        samples.push_back ((std::int16_t) (-i * 16));
    }

    return samples;
}

// The sound starting point for the broken cases: with the default format tag and 16 bits the
// header matches the payload, so each case departs from it only in what it changes.
WavFields knownStereo()
{
    WavFields f;
    f.channels = 2;
    f.sampleRate = 44100;
    f.payload = pcm16 (knownFrames());
    return f;
}

struct BrokenCase
{
    const char* name;
    const char* fileName;
    // A function rather than the bytes themselves, so a case's file is built only when its test
    // runs.
    std::function<juce::MemoryBlock()> bytes; // empty: the case makes no file, or a folder
    const char* expectedError; // null: loads the 1000 known frames
    bool folder = false; // a folder of that name instead of the file
};

class BrokenFileTest : public ::testing::TestWithParam<BrokenCase>
{
};

// The change is made before wavBytes runs, so values derived there follow it: 65 channels give a
// block align of 130, and a 3-byte payload gets a data size of 3. Only dataSizeField and
// ds64DataSize make the header contradict the payload.
juce::MemoryBlock withFields (std::function<void (WavFields&)> change)
{
    auto f = knownStereo();
    change (f);
    return wavBytes (f);
}

// Keeps the first size bytes and never grows the block. In the files made here the RIFF header
// takes 12 bytes and the format chunk 24, so a cut at 30 falls inside the format chunk and one at
// 36 removes the data chunk entirely.
juce::MemoryBlock truncated (juce::MemoryBlock bytes, size_t size)
{
    bytes.setSize (juce::jmin (size, bytes.getSize()));
    return bytes;
}
} // namespace

// Every case either loads exactly the frames present or fails with its
// sentence, leaving the store as it was; none may hang or crash.
TEST_P (BrokenFileTest, LoadsWhatIsThereOrFailsWithItsSentence)
{
    const auto c = GetParam();
    const TemporaryFolder temp;

    // A good file is loaded first, with a rate, length and name that the known frames do not
    // share, so a failed load that touches the store in part is noticed.
    VantorAudioProcessor processor;
    const auto before = temp.file ("before.wav");
    const auto beforeAudio = distinctChannels (2, 300, 32000.0);
    ASSERT_TRUE (writeAudioFile (before, beforeAudio, 32000.0, 24));
    juce::String error;
    ASSERT_TRUE (processor.loadReferenceFile (before, error)) << error;

    const auto file = temp.file (c.fileName);

    // An empty function means no bytes are written: the path is then either made a folder or
    // confirmed not to exist.
    if (c.bytes)
        ASSERT_TRUE (writeBytes (file, c.bytes()));
    else if (c.folder)
        ASSERT_TRUE (file.createDirectory());
    else
        ASSERT_FALSE (file.exists());

    const auto ok = processor.loadReferenceFile (file, error);

    // Taken after the load and held to the end of the test. JUCE's SpinLock is not re-entrant, so
    // nothing below may call code that takes this lock again, or the test would spin for ever.
    const juce::SpinLock::ScopedLockType lock (processor.referenceLock);

    if (c.expectedError != nullptr)
    {
        EXPECT_FALSE (ok);
        EXPECT_EQ (error, juce::String (c.expectedError));
        EXPECT_EQ (processor.referenceFileName, "before.wav");
        EXPECT_EQ (processor.referenceSampleRate, 32000.0);
        ASSERT_EQ (processor.referenceBuffer.getNumChannels(), 2);
        ASSERT_EQ (processor.referenceBuffer.getNumSamples(), 300);
        EXPECT_LE (maxDifference (processor.referenceBuffer, 1, beforeAudio, 1, 0), 1.0e-6f);
        return;
    }

    ASSERT_TRUE (ok) << error;
    EXPECT_EQ (processor.referenceFileName, c.fileName);
    EXPECT_EQ (processor.referenceSampleRate, 44100.0);
    ASSERT_EQ (processor.referenceBuffer.getNumChannels(), 2);
    ASSERT_EQ (processor.referenceBuffer.getNumSamples(), 1000);

    for (int i = 0; i < 1000; ++i)
    {
        // Dividing a 16-bit value by 32768 is exact in float (frame 1 gives 16 / 32768 =
        // 0.00048828125), so equality is required rather than a tolerance.
        ASSERT_EQ (processor.referenceBuffer.getSample (0, i), (float) (i * 16) / 32768.0f) << i;
        ASSERT_EQ (processor.referenceBuffer.getSample (1, i), (float) (-i * 16) / 32768.0f) << i;
    }
}

// Several cases isolate one cause. otherExtension and wavNamedFlac hold a perfectly good WAV, so
// the name alone decides. lessThanOneFrame has 3 bytes where a stereo 16-bit frame needs 4.
// oddChunkBeforeData declares 3 bytes and writes 4, the last being RIFF's padding to an even
// length; a reader that skips only 3 misses the data chunk.
INSTANTIATE_TEST_SUITE_P (
    ReferenceLoading,
    BrokenFileTest,
    ::testing::Values (
        BrokenCase { "missingFile", "missing.wav", {}, unsupportedText.toRawUTF8() },
        BrokenCase { "folderNamedWav", "folder.wav", {}, unsupportedText.toRawUTF8(), true },
        BrokenCase { "otherExtension", "clip.aiff", [] { return wavBytes (knownStereo()); }, unsupportedText.toRawUTF8() },
        BrokenCase { "emptyFile", "empty.wav", [] { return juce::MemoryBlock(); }, unableToOpenText.toRawUTF8() },
        BrokenCase { "notAudio", "text.flac", [] { return juce::MemoryBlock ("not audio at all", 16); }, unableToOpenText.toRawUTF8() },
        BrokenCase { "wavNamedFlac", "wav.flac", [] { return wavBytes (knownStereo()); }, unableToOpenText.toRawUTF8() },
        BrokenCase { "cutInsideTheHeader", "cut.wav", [] { return truncated (wavBytes (knownStereo()), 30); }, unableToOpenText.toRawUTF8() },
        BrokenCase { "noDataChunk", "nodata.wav", [] { return truncated (wavBytes (knownStereo()), 36); }, unableToOpenText.toRawUTF8() },
        BrokenCase { "emptyData", "nosamples.wav", [] { return withFields ([] (auto& f) { f.payload.reset(); }); }, noAudioText.toRawUTF8() },
        BrokenCase { "lessThanOneFrame", "oneByte.wav", [] { return withFields ([] (auto& f) { f.payload.setSize (3); }); }, noAudioText.toRawUTF8() },
        BrokenCase { "zeroChannels", "zero.wav", [] { return withFields ([] (auto& f) { f.channels = 0; }); }, unableToOpenText.toRawUTF8() },
        BrokenCase { "channelCountFFFF", "ffff.wav", [] { return withFields ([] (auto& f) { f.channels = 0xffff; }); }, unableToOpenText.toRawUTF8() },
        BrokenCase { "sixtyFiveChannels", "many.wav", [] { return withFields ([] (auto& f) { f.channels = 65; }); }, unableToOpenText.toRawUTF8() },
        BrokenCase { "rateZero", "rate0.wav", [] { return withFields ([] (auto& f) { f.sampleRate = 0; }); }, unableToOpenText.toRawUTF8() },
        BrokenCase { "rateBelow8k", "rate7999.wav", [] { return withFields ([] (auto& f) { f.sampleRate = 7999; }); }, unableToOpenText.toRawUTF8() },
        BrokenCase { "rateAbove768k", "rate768001.wav", [] { return withFields ([] (auto& f) { f.sampleRate = 768001; }); }, unableToOpenText.toRawUTF8() },
        BrokenCase { "rateFFFFFFFF", "rateMax.wav", [] { return withFields ([] (auto& f) { f.sampleRate = 0xffffffff; }); }, unableToOpenText.toRawUTF8() },
        BrokenCase { "bitsFFFF", "bits.wav", [] { return withFields ([] (auto& f) { f.bitsPerSample = 0xffff; }); }, unableToOpenText.toRawUTF8() },
        BrokenCase { "compressedFormat", "adpcm.wav", [] { return withFields ([] (auto& f) { f.formatTag = 2; }); }, unableToOpenText.toRawUTF8() },
        // A list chunk that runs past the end before the data: the reader would loop for ever on it.
        BrokenCase { "listPastTheEndBeforeData", "list.wav", [] { return withFields ([] (auto& f) { f.chunksBeforeData = chunk ("LIST", 0x7ffffff0, juce::MemoryBlock ("adtl", 4)); }); }, unableToOpenText.toRawUTF8() },
        // A metadata chunk claiming 4 GB before the data: nothing is allocated for it.
        BrokenCase { "hugeBextBeforeData", "bext.wav", [] { return withFields ([] (auto& f) { f.chunksBeforeData = chunk ("bext", 0xfffffff0); }); }, unableToOpenText.toRawUTF8() },
        // These hold all 1000 frames and load them, whatever the header claims.
        BrokenCase { "dataSizeLies", "lying.wav", [] { return withFields ([] (auto& f) { f.dataSizeField = 0x7ffffff0; }); }, nullptr },
        BrokenCase { "rf64", "rf64.wav", [] { return withFields ([] (auto& f) { f.rf64 = true; }); }, nullptr },
        BrokenCase { "rf64HugeSize", "rf64huge.wav", [] { return withFields ([] (auto& f) { f.rf64 = true; f.ds64DataSize = (juce::int64) 1 << 62; }); }, nullptr },
        BrokenCase { "rf64NegativeSize", "rf64neg.wav", [] { return withFields ([] (auto& f) { f.rf64 = true; f.ds64DataSize = -8; }); }, nullptr },
        BrokenCase { "listPastTheEndAfterData", "listAfter.wav", [] { return withFields ([] (auto& f) { f.chunksAfterData = chunk ("LIST", 0x7ffffff0, juce::MemoryBlock ("adtl", 4)); }); }, nullptr },
        // Deeply nested XML metadata, which a recursive parser would follow until the stack ran out.
        BrokenCase { "nestedXmlBeforeData", "xml.wav", [] { return withFields ([] (auto& f) { f.chunksBeforeData = chunk ("iXML", 3 * 200000, juce::MemoryBlock (juce::String::repeatedString ("<a>", 200000).toRawUTF8(), 3 * 200000)); }); }, nullptr },
        BrokenCase { "oddChunkBeforeData", "odd.wav", [] { return withFields ([] (auto& f) { f.chunksBeforeData = chunk ("junk", 3, juce::MemoryBlock ("abc\0", 4)); }); }, nullptr },
        BrokenCase { "rf64WithoutDs64", "rf64bare.wav", [] { auto b = wavBytes (knownStereo()); std::memcpy (b.getData(), "RF64", 4); return b; }, unableToOpenText.toRawUTF8() }),
    [] (const auto& testParam) { return std::string (testParam.param.name); });

//==============================================================================
namespace
{
// A JUCE-written FLAC of the given mono audio with the STREAMINFO total sample
// count (36 bits at byte 21) replaced.
juce::MemoryBlock flacWithTotalSamples (const juce::File& file, const juce::AudioBuffer<float>& audio, juce::uint64 totalSamples)
{
    // An empty block reports failure, whether the file could not be written or is not a FLAC long
    // enough to patch.
    if (! writeAudioFile (file, audio, lowRate, 16))
        return {};

    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);

    if (bytes.getSize() < 42 || std::memcmp (bytes.getData(), "fLaC", 4) != 0)
        return {};

    auto* b = static_cast<juce::uint8*> (bytes.getData());
    // The count shares this byte with the sample format: the high nibble belongs to the
    // bits-per-sample field and must survive, the low one takes the top 4 of the 36 bits.
    b[21] = (juce::uint8) ((b[21] & 0xf0) | ((totalSamples >> 32) & 0x0f));

    // The other 32 bits follow in bytes 22 to 25, most significant first: i = 0 shifts by 24, i =
    // 3 by 0.
    for (int i = 0; i < 4; ++i)
        b[22 + i] = (juce::uint8) (totalSamples >> (24 - 8 * i));

    return bytes;
}
} // namespace

// A FLAC without a length is decoded once to find it; one whose length lies
// reads silence past its end; a cut one keeps what is there. All three load
// the audio present, and no longer than 60 s.
TEST (ReferenceLoading, FlacWithoutOrWithAWrongLengthLoadsTheAudioPresent)
{
    const TemporaryFolder temp;
    const auto source = distinctChannels (1, 4000, lowRate);
    const auto scratch = temp.file ("scratch.flac");

    struct Case
    {
        const char* name;
        juce::uint64 totalSamples;
        int expectedSamples;
    };

    // A count of 0 is FLAC's way of saying that the length is unknown. The other value sets all 36
    // bits, so the length claimed is far over a minute and the result is capped at 60 * 8000 =
    // 480000 samples, starting at 0 where the only sound is.
    for (const auto& c : { Case { "noLength", 0, 4000 }, Case { "lengthLies", 0xfffffffffull, 60 * (int) lowRate } })
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.file (juce::String (c.name) + ".flac");
        ASSERT_TRUE (writeBytes (file, flacWithTotalSamples (scratch, source, c.totalSamples)));

        const auto loaded = load (file);

        ASSERT_TRUE (loaded.ok) << loaded.error;
        ASSERT_EQ (loaded.audio.getNumSamples(), c.expectedSamples);
        for (int i = 0; i < juce::jmin (4000, loaded.audio.getNumSamples()); ++i)
            ASSERT_NEAR (loaded.audio.getSample (0, i), source.getSample (0, i), 1.0f / 16384) << i;

        // Beyond the 4000 real samples the buffer must be exactly 0, not leftover memory or a
        // repeated block. With noLength the loop does not run.
        for (int i = 4000; i < loaded.audio.getNumSamples(); ++i)
            ASSERT_EQ (loaded.audio.getSample (0, i), 0.0f) << i;
    }

    // Only the header: no length and no frames, so nothing to read.
    juce::MemoryBlock headerOnly = flacWithTotalSamples (scratch, source, 0);
    // 42 bytes are the 4-byte marker, a 4-byte block header and the 34 bytes of STREAMINFO; each
    // audio frame lies beyond them. The file opens as a FLAC, so the error concerns missing audio,
    // not a failure to open.
    headerOnly.setSize (42);
    const auto file = temp.file ("header.flac");
    ASSERT_TRUE (writeBytes (file, headerOnly));
    const auto loaded = load (file);
    EXPECT_FALSE (loaded.ok);
    EXPECT_EQ (loaded.error, noAudioText);
}

TEST (ReferenceLoading, ClearingEmptiesTheStoreAndLoadingReplacesIt)
{
    const TemporaryFolder temp;
    VantorAudioProcessor processor;

    {
        // The block releases the lock before the loads that follow. The values checked here, no
        // channels, 44100 and an empty name, are the same ones that clearing must restore at the
        // end.
        const juce::SpinLock::ScopedLockType lock (processor.referenceLock);
        EXPECT_EQ (processor.referenceBuffer.getNumChannels(), 0);
        EXPECT_EQ (processor.referenceSampleRate, 44100.0);
        EXPECT_TRUE (processor.referenceFileName.isEmpty());
    }

    const auto first = temp.file ("first.wav");
    // The second file differs from the first in channels, length, rate and name, so anything left
    // over from the first would be seen. Its space and capitals must appear unchanged in the
    // stored name.
    const auto second = temp.file ("Second Take.FLAC");
    ASSERT_TRUE (writeAudioFile (first, distinctChannels (2, 2000, 48000.0), 48000.0, 16));
    ASSERT_TRUE (writeAudioFile (second, distinctChannels (1, 1500, 96000.0), 96000.0, 24));

    juce::String error;
    ASSERT_TRUE (processor.loadReferenceFile (first, error)) << error;
    ASSERT_TRUE (processor.loadReferenceFile (second, error)) << error;

    {
        const juce::SpinLock::ScopedLockType lock (processor.referenceLock);
        EXPECT_EQ (processor.referenceFileName, "Second Take.FLAC");
        EXPECT_EQ (processor.referenceSampleRate, 96000.0);
        EXPECT_EQ (processor.referenceBuffer.getNumChannels(), 1);
        EXPECT_EQ (processor.referenceBuffer.getNumSamples(), 1500);
    }

    // Called with no lock held, and after a real load, so each field has a value other than its
    // default to lose.
    processor.clearReferenceFile();

    const juce::SpinLock::ScopedLockType lock (processor.referenceLock);
    EXPECT_EQ (processor.referenceBuffer.getNumChannels(), 0);
    EXPECT_EQ (processor.referenceBuffer.getNumSamples(), 0);
    EXPECT_EQ (processor.referenceSampleRate, 44100.0);
    EXPECT_TRUE (processor.referenceFileName.isEmpty());
}
