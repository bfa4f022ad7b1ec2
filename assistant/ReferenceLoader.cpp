#include "assistant/ReferenceLoader.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace vantor
{
namespace
{
const char* const unsupportedFileText = "Only WAV and FLAC reference files are supported.";
const char* const unableToOpenText = "Unable to open the selected reference file.";
const char* const noAudioText = "The selected reference file does not contain readable audio.";
const char* const unableToReadText = "Unable to read audio data from the selected reference file.";

constexpr double referenceSeconds = 60.0;
constexpr juce::int64 minimumWindowSamples = 1024;

// What a header may claim before anything is allocated or read for it.
constexpr double minimumSampleRateHz = 8000.0;
constexpr double maximumSampleRateHz = 768000.0;
constexpr unsigned int maximumFileChannels = 64;

// The densest FLAC frame (constant subframes) codes at most 65536 samples in
// 11 bytes or more, so no file holds more samples than this per byte; WAV
// needs at least one byte per sample.
constexpr juce::int64 maximumSamplesPerByte = 8192;

bool fail (juce::String& error, const char* text)
{
    error = text;
    return false;
}

bool isSupportedSampleRate (double rateHz)
{
    return std::isfinite (rateHz) && rateHz >= minimumSampleRateHz && rateHz <= maximumSampleRateHz;
}

int clampedChannels (const juce::AudioFormatReader& reader)
{
    return reader.numChannels < 1 ? 1 : (int) juce::jmin (2u, reader.numChannels);
}

//==============================================================================
// JUCE's WAV reader believes its header: it loops for ever on a list chunk
// that runs past the end of the file, allocates whatever a metadata chunk's
// size says, parses embedded XML recursively and takes RF64 sizes as they
// are. So the header is read here instead, and the reader is shown a clean
// one: the format chunk and the data chunk, whose size never exceeds what
// the file holds.
struct WavLayout
{
    juce::MemoryBlock format; // the format chunk's body, as far as a reader looks at it
    juce::int64 dataStart = 0;
    juce::int64 dataBytes = 0;
};

constexpr size_t wavFormatBytesRead = 40; // WAVE_FORMAT_EXTENSIBLE's body ends with its sub-format GUID

bool hasId (const char* bytes, const char* id)
{
    return std::memcmp (bytes, id, 4) == 0;
}

std::optional<WavLayout> findWavLayout (juce::InputStream& in)
{
    const auto fileBytes = in.getTotalLength();
    char head[12];

    if (in.read (head, sizeof (head)) != (int) sizeof (head) || ! hasId (head + 8, "WAVE"))
        return {};

    const auto isRf64 = hasId (head, "RF64");

    if (! isRf64 && ! hasId (head, "RIFF"))
        return {};

    std::optional<juce::int64> ds64DataBytes;
    WavLayout layout;
    auto position = (juce::int64) sizeof (head);

    // Every pass moves on by at least one chunk header, so this ends at the file's end.
    while (position + 8 <= fileBytes)
    {
        char chunkHeader[8];

        if (! in.setPosition (position) || in.read (chunkHeader, 8) != 8)
            return {};

        const auto size = (juce::int64) juce::ByteOrder::littleEndianInt (chunkHeader + 4);
        const auto body = position + 8;

        if (hasId (chunkHeader, "ds64"))
        {
            char ds64[24];

            if (! isRf64 || size < 28 || in.read (ds64, sizeof (ds64)) != (int) sizeof (ds64))
                return {};

            ds64DataBytes = (juce::int64) juce::ByteOrder::littleEndianInt64 (ds64 + 8);
        }
        else if (hasId (chunkHeader, "fmt "))
        {
            if (size < 16 || body + size > fileBytes)
                return {};

            const auto toRead = (size_t) juce::jmin (size, (juce::int64) wavFormatBytesRead);
            layout.format.setSize (toRead);

            if (in.read (layout.format.getData(), (int) toRead) != (int) toRead)
                return {};
        }
        else if (hasId (chunkHeader, "data"))
        {
            if (layout.format.isEmpty() || (isRf64 && ! ds64DataBytes.has_value()))
                return {};

            // An RF64 data size that does not fit int64 is as good as unknown: up to the end.
            auto declared = isRf64 ? *ds64DataBytes : size;

            if (declared < 0)
                declared = std::numeric_limits<juce::int64>::max();

            layout.dataStart = body;
            layout.dataBytes = juce::jmin (declared, fileBytes - body);
            return layout;
        }

        position = body + size + (size & 1);
    }

    return {};
}

bool isSupportedWavFormat (const juce::MemoryBlock& format)
{
    const auto* bytes = static_cast<const char*> (format.getData());
    const auto tag = juce::ByteOrder::littleEndianShort (bytes);
    const auto channels = juce::ByteOrder::littleEndianShort (bytes + 2);
    const auto rateHz = juce::ByteOrder::littleEndianInt (bytes + 4);
    const auto bits = juce::ByteOrder::littleEndianShort (bytes + 14);

    constexpr juce::uint16 pcmTag = 1, floatTag = 3, extensibleTag = 0xfffe;
    const auto knownTag = tag == pcmTag || (tag == floatTag && bits == 32)
                          || (tag == extensibleTag && format.getSize() >= wavFormatBytesRead);

    return knownTag && channels >= 1 && channels <= maximumFileChannels && isSupportedSampleRate ((double) rateHz)
           && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

// RF64 throughout, so that data of any size is described the same way.
juce::MemoryBlock makeWavHeader (const WavLayout& layout)
{
    const auto formatBytes = layout.format.getSize();
    const auto pad = formatBytes & 1;
    const auto headerBytes = (juce::int64) (12 + 8 + 28 + 8 + formatBytes + pad + 8);

    juce::MemoryOutputStream out;
    out.write ("RF64", 4);
    out.writeInt (-1);
    out.write ("WAVE", 4);
    out.write ("ds64", 4);
    out.writeInt (28);
    out.writeInt64 (headerBytes + layout.dataBytes - 8); // RIFF size
    out.writeInt64 (layout.dataBytes);
    out.writeInt64 (0); // sample count (unused by readers of PCM)
    out.writeInt (0); // no table
    out.write ("fmt ", 4);
    out.writeInt ((int) formatBytes);
    out.write (layout.format.getData(), formatBytes);

    if (pad != 0)
        out.writeByte (0);

    out.write ("data", 4);
    out.writeInt (-1); // the size is in ds64
    jassert ((juce::int64) out.getDataSize() == headerBytes);
    return out.getMemoryBlock();
}

/** A WAV file as its reader sees it: a clean header, then the file's own data bytes. */
class SanitisedWavStream : public juce::InputStream
{
public:
    SanitisedWavStream (std::unique_ptr<juce::InputStream> fileToUse, juce::MemoryBlock headerToUse, juce::int64 dataStartInFile, juce::int64 dataBytesInFile)
        : file (std::move (fileToUse)),
          header (std::move (headerToUse)),
          dataStart (dataStartInFile),
          dataBytes (dataBytesInFile)
    {
    }

    juce::int64 getTotalLength() override { return (juce::int64) header.getSize() + dataBytes; }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit ((juce::int64) 0, getTotalLength(), newPosition);
        return true;
    }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        auto* dest = static_cast<char*> (destBuffer);
        const auto headerBytes = (juce::int64) header.getSize();
        int done = 0;

        while (done < maxBytesToRead && position < getTotalLength())
        {
            const auto wanted = juce::jmin ((juce::int64) (maxBytesToRead - done), getTotalLength() - position);

            if (position < headerBytes)
            {
                const auto n = (int) juce::jmin (wanted, headerBytes - position);
                std::memcpy (dest + done, static_cast<const char*> (header.getData()) + position, (size_t) n);
                position += n;
                done += n;
                continue;
            }

            if (! file->setPosition (dataStart + position - headerBytes))
                break;

            const auto got = file->read (dest + done, (int) wanted);

            if (got <= 0)
                break; // the file got shorter; the reader fills the rest with silence

            position += got;
            done += got;
        }

        return done;
    }

private:
    std::unique_ptr<juce::InputStream> file;
    juce::MemoryBlock header;
    juce::int64 dataStart, dataBytes;
    juce::int64 position = 0;
};

//==============================================================================
std::unique_ptr<juce::AudioFormatReader> createReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);

    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);

        if (! format->canHandleFile (file))
            continue;

        std::unique_ptr<juce::InputStream> source = file.createInputStream();

        if (source == nullptr)
            continue;

        if (dynamic_cast<juce::WavAudioFormat*> (format) != nullptr)
        {
            const auto layout = findWavLayout (*source);

            if (! layout.has_value() || ! isSupportedWavFormat (layout->format))
                continue;

            source = std::make_unique<SanitisedWavStream> (std::move (source), makeWavHeader (*layout), layout->dataStart, layout->dataBytes);
        }

        // With deleteStreamIfOpeningFails the format owns the stream either way.
        if (auto* reader = format->createReaderFor (source.release(), true))
            return std::unique_ptr<juce::AudioFormatReader> (reader);
    }

    return nullptr;
}

// A reader whose rate and channel count are in range and whose length is no
// more than the file's size can hold; null when the file gives none.
std::unique_ptr<juce::AudioFormatReader> openCheckedReader (const juce::File& file)
{
    auto reader = createReader (file);

    if (reader == nullptr || ! isSupportedSampleRate (reader->sampleRate) || reader->numChannels < 1 || reader->numChannels > maximumFileChannels)
        return nullptr;

    const auto fileBytes = file.getSize();
    const auto mostSamples = fileBytes > std::numeric_limits<juce::int64>::max() / maximumSamplesPerByte
                                 ? std::numeric_limits<juce::int64>::max()
                                 : fileBytes * maximumSamplesPerByte;
    reader->lengthInSamples = juce::jmin (reader->lengthInSamples, mostSamples);
    return reader;
}

double meanSquare (const juce::AudioBuffer<float>& block, int numSamples)
{
    double sum = 0.0;

    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const auto* samples = block.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
            if (std::isfinite (samples[i]))
                sum += (double) samples[i] * (double) samples[i];
    }

    return sum / (double) juce::jmax (block.getNumChannels() * numSamples, 1);
}

void zeroNonFinite (juce::AudioBuffer<float>& audio)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        auto* samples = audio.getWritePointer (ch);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
}

// Summed afresh in block order for every window: a running add-the-new,
// subtract-the-old sum drifts, and a later window equal to an earlier one
// could then win.
double windowSum (const std::vector<double>& energies, size_t first, size_t count)
{
    double sum = 0.0;

    for (size_t i = first; i < first + count; ++i)
        sum += energies[i];

    return sum;
}
} // namespace

juce::int64 findLoudestWindowStart (juce::AudioFormatReader& reader, juce::int64 windowLength)
{
    const auto length = reader.lengthInSamples;

    if (length <= windowLength)
        return 0;

    const auto rateHz = std::isfinite (reader.sampleRate) ? juce::jlimit (1.0, maximumSampleRateHz, reader.sampleRate) : 1.0;
    const auto blockSize = juce::jmax ((juce::int64) std::llround (rateHz), (juce::int64) 1);
    const auto windowBlocks = (size_t) juce::jmax ((windowLength + blockSize - 1) / blockSize, (juce::int64) 1);
    const auto numBlocks = (size_t) ((length + blockSize - 1) / blockSize);

    std::vector<double> energies (numBlocks, 0.0);
    juce::AudioBuffer<float> block (clampedChannels (reader), (int) blockSize);

    for (size_t k = 0; k < numBlocks; ++k)
    {
        const auto start = (juce::int64) k * blockSize;
        const auto numSamples = (int) juce::jmin (blockSize, length - start);
        block.clear();

        if (reader.read (&block, 0, numSamples, start, true, true))
            energies[k] = meanSquare (block, numSamples);
    }

    if (numBlocks < windowBlocks)
        return 0;

    size_t bestBlock = 0;
    auto bestSum = windowSum (energies, 0, windowBlocks);

    for (size_t first = 1; first + windowBlocks <= numBlocks; ++first)
    {
        const auto sum = windowSum (energies, first, windowBlocks);

        if (sum > bestSum)
        {
            bestSum = sum;
            bestBlock = first;
        }
    }

    return juce::jlimit ((juce::int64) 0, juce::jmax (length - windowLength, (juce::int64) 0), (juce::int64) bestBlock * blockSize);
}

bool readReferenceAudio (const juce::File& file, juce::AudioBuffer<float>& out, double* sampleRate, juce::String& error)
{
    if (! file.existsAsFile() || ! file.hasFileExtension ("wav;flac"))
        return fail (error, unsupportedFileText);

    auto failureText = unableToOpenText;

    // A failed allocation (a long window, a huge block count) lands here too.
    try
    {
        auto reader = openCheckedReader (file);

        if (reader == nullptr)
            return fail (error, unableToOpenText);

        if (reader->lengthInSamples < 1)
            return fail (error, noAudioText);

        failureText = unableToReadText;

        const auto rateHz = reader->sampleRate;
        const auto channels = clampedChannels (*reader);
        const auto windowLength = juce::jmin (juce::jmax ((juce::int64) std::llround (rateHz * referenceSeconds), minimumWindowSamples),
                                              reader->lengthInSamples);
        const auto start = findLoudestWindowStart (*reader, windowLength);

        // JUCE's FLAC reader stops decoding for good once a seek has failed,
        // as one past the real end of a cut or mislabelled file does during
        // the search, so the stretch is read through a fresh reader.
        reader = openCheckedReader (file);

        if (reader == nullptr || reader->sampleRate != rateHz || clampedChannels (*reader) != channels
            || reader->lengthInSamples < start + windowLength)
            return fail (error, unableToReadText);

        juce::AudioBuffer<float> audio (channels, (int) windowLength);
        audio.clear();

        if (! reader->read (&audio, 0, (int) windowLength, start, true, true))
            return fail (error, unableToReadText);

        zeroNonFinite (audio);

        out = std::move (audio);

        if (sampleRate != nullptr)
            *sampleRate = rateHz;

        return true;
    }
    catch (const std::exception&)
    {
        return fail (error, failureText);
    }
}

} // namespace vantor
