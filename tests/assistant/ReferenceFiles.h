#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <unistd.h>

namespace referencefiles
{

/** A fresh folder under the system's temporary folder, deleted with the object. */
class TemporaryFolder
{
public:
    TemporaryFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("cadelle-reference-" + juce::String ((int) ::getpid()) + "-" + juce::String (nextIndex()), {}, false))
    {
        folder.createDirectory();
    }

    ~TemporaryFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    const juce::File folder;

private:
    // Test processes and fuzzer workers run side by side: the process ID keeps their folders apart.
    static int nextIndex()
    {
        static std::atomic<int> index { 0 };
        return index++;
    }
};

/** Writes audio with JUCE's writer for the file's extension (wav, flac or aiff); true on success. */
inline bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample)
{
    std::unique_ptr<juce::AudioFormat> format;
    const auto extension = file.getFileExtension().toLowerCase();

    if (extension == ".wav")
        format = std::make_unique<juce::WavAudioFormat>();
    else if (extension == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::AiffAudioFormat>();

    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bitsPerSample, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

inline bool writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.deleteFile();

    if (bytes.isEmpty())
        return file.create().wasOk(); // replaceWithData deletes the file for no bytes

    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** The fields of a hand-made WAV file, each free to lie. */
struct WavFields
{
    bool rf64 = false;
    std::uint16_t formatTag = 1;
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 8000;
    std::uint16_t bitsPerSample = 16;
    std::optional<std::uint32_t> dataSizeField; // the data size written in the header; none: the payload's size
    std::optional<juce::int64> ds64DataSize; // RF64 only; none: the payload's size
    juce::MemoryBlock chunksBeforeData; // whole chunks, written between the format and the data chunk
    juce::MemoryBlock payload; // the bytes of the data chunk actually present
    juce::MemoryBlock chunksAfterData;
};

inline void writeChunk (juce::MemoryOutputStream& out, const char* id, std::uint32_t sizeField, const void* body, size_t bodyBytes)
{
    out.write (id, 4);
    out.writeInt ((int) sizeField);
    out.write (body, bodyBytes);
}

/** A chunk whose size field says sizeField while only body follows. */
inline juce::MemoryBlock chunk (const char* id, std::uint32_t sizeField, const juce::MemoryBlock& body = {})
{
    juce::MemoryOutputStream out;
    writeChunk (out, id, sizeField, body.getData(), body.getSize());
    return out.getMemoryBlock();
}

inline juce::MemoryBlock wavBytes (const WavFields& f)
{
    juce::MemoryOutputStream out;
    const auto payloadBytes = (juce::int64) f.payload.getSize();
    out.write (f.rf64 ? "RF64" : "RIFF", 4);
    out.writeInt (-1); // RIFF size: readers that need it get it from ds64, the rest ignore it here
    out.write ("WAVE", 4);

    if (f.rf64)
    {
        out.write ("ds64", 4);
        out.writeInt (28);
        out.writeInt64 (std::numeric_limits<juce::int64>::max()); // RIFF size
        out.writeInt64 (f.ds64DataSize.value_or (payloadBytes));
        out.writeInt64 (0);
        out.writeInt (0);
    }

    const auto blockAlign = (std::uint16_t) (f.channels * f.bitsPerSample / 8);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort ((short) f.formatTag);
    out.writeShort ((short) f.channels);
    out.writeInt ((int) f.sampleRate);
    out.writeInt ((int) (f.sampleRate * blockAlign));
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) f.bitsPerSample);

    out << f.chunksBeforeData;

    const auto sizeField = f.rf64 ? 0xffffffffu : f.dataSizeField.value_or ((std::uint32_t) payloadBytes);
    writeChunk (out, "data", sizeField, f.payload.getData(), f.payload.getSize());
    out << f.chunksAfterData;
    return out.getMemoryBlock();
}

/** Little-endian 16-bit samples. */
inline juce::MemoryBlock pcm16 (const std::vector<std::int16_t>& samples)
{
    juce::MemoryOutputStream out;

    for (auto s : samples)
        out.writeShort (s);

    return out.getMemoryBlock();
}

} // namespace referencefiles
