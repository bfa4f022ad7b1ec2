/*
 * Times how fast a reference track is loaded from WAV and from FLAC, both as a complete load and
 * as the loudest-window search alone. The first benchmark to ask for a file has both written to a
 * temporary folder as synthetic noise, and later ones reuse them. Each run then repeats its
 * operation on one file and reports the speed as a multiple of playback time.
 */
#include "assistant/ReferenceFiles.h"
#include "assistant/ReferenceLoader.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
constexpr double sampleRate = 48000.0;

// Five minutes, as a typical reference track; the sanitizer build's smoke run
// only checks that the loads work, on ten seconds.
#if defined(__SANITIZE_ADDRESS__)
constexpr int fileSeconds = 10;
#else
constexpr int fileSeconds = 300;
#endif

enum class Format
{
    wav,
    flac
};

struct BenchFiles
{
    BenchFiles()
    {
        const std::unique_ptr<juce::AudioFormat> formats[] = { std::make_unique<juce::WavAudioFormat>(), std::make_unique<juce::FlacAudioFormat>() };
        // Same order as formats, since index f pairs the two. Both paths are already set here,
        // because member initialisers run before the constructor body.
        const juce::File files[] = { wav, flac };

        for (int f = 0; f < 2; ++f)
        {
            std::unique_ptr<juce::OutputStream> stream = files[f].createOutputStream();
            std::unique_ptr<juce::AudioFormatWriter> writer (formats[f]->createWriterFor (stream.get(), sampleRate, 2, 16, {}, 0));

            if (writer == nullptr)
                continue;

            // A writer that was created owns the stream and deletes it, so the pointer lets go to
            // avoid a double delete. This has to follow the null check: without a writer, the
            // stream is still ours to free.
            stream.release();
            // Seeded afresh for each format, so both files encode the same noise and their timings
            // can be compared.
            std::mt19937 rng (7u);
            std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
            juce::AudioBuffer<float> second (2, (int) sampleRate);

            // Stereo noise whose level swells and falls over the track, so the
            // search has one loudest minute to find.
            for (int s = 0; s < fileSeconds; ++s)
            {
                // Over 300 seconds the level is 0.05 at s = 0, 0.15 at s = 75 and 0.45 at s = 150,
                // so the noise stays below full scale.
                const auto level = 0.05f + 0.4f * (float) std::pow (std::sin (juce::MathConstants<double>::pi * s / fileSeconds), 4.0);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < second.getNumSamples(); ++i)
                        second.setSample (ch, i, level * noise (rng));

                writer->writeFromAudioSampleBuffer (second, 0, second.getNumSamples());
            }
        }
    }

    // Must stay declared before wav and flac, whose initialisers call it.
    const referencefiles::TemporaryFolder temp;
    const juce::File wav = temp.file ("reference.wav");
    const juce::File flac = temp.file ("reference.flac");
};

const juce::File& benchFile (Format format)
{
    // Built once, on the first call. Callers fetch the file ahead of their timing loop, which
    // keeps the writing out of the results.
    static const BenchFiles files;
    return format == Format::wav ? files.wav : files.flac;
}

void setCounters (benchmark::State& state, double audioSeconds)
{
    // The rate flag multiplies the value by the iteration count and divides by the elapsed time:
    // 300 seconds of audio loaded in 0.5 seconds gives 600.
    state.counters["rtf"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// The whole load: the one-second block search over the file, then the chosen minute.
void loadReference (benchmark::State& state, Format format)
{
    const auto& file = benchFile (format);
    juce::AudioBuffer<float> out;
    double rate = 0.0;
    juce::String error;

    for (auto _ : state)
    {
        if (! vantor::readReferenceAudio (file, out, &rate, error))
            state.SkipWithError (error.toRawUTF8());

        benchmark::DoNotOptimize (out.getReadPointer (0));
    }

    setCounters (state, fileSeconds);
}

// The search alone: one decode of the whole file.
void findLoudestMinute (benchmark::State& state, Format format)
{
    const auto& file = benchFile (format);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (auto _ : state)
    {
        // A new reader for each iteration, so opening the file is part of the measured time.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
        {
            state.SkipWithError ("no reader");
            break;
        }

        // The window is given in samples: 60 * 48000 = 2880000.
        benchmark::DoNotOptimize (vantor::findLoudestWindowStart (*reader, 60 * (juce::int64) sampleRate));
    }

    setCounters (state, fileSeconds);
}
} // namespace

// Wall-clock time drives the rate, so waiting for the disk counts too. The names say 5min even
// when fileSeconds is 10.
BENCHMARK_CAPTURE (loadReference, wav5min, Format::wav)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (loadReference, flac5min, Format::flac)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (findLoudestMinute, wav5min, Format::wav)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (findLoudestMinute, flac5min, Format::flac)->Unit (benchmark::kMillisecond)->UseRealTime();
