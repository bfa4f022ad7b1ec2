#include "TestSignals.h"
#include "engine/modules/MaximizerModule.h"
#include "support/BlockProcessing.h"
#include "support/ProcessorParameters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// The maximizer's output is kept against renderings made before its inner loops were
// rewritten for speed (tests/data/maximizer/README.md says how they were made): the faster
// forms must sound the same, within -100 dB of error energy relative to the signal, in every
// mode, limiting lightly and hard, mono and stereo, 48 and 96 kHz, in float and in double.
namespace
{
using Maximizer = vantor::MaximizerModule;

enum class Material
{
    noiseThenSweep, // 4000 samples: uniform noise, then a sweep
    gaussianNoise, // half a second of fresh Gaussian noise of RMS amplitude / 4, as a host's noise generator plays
    programme // two seconds of testsignals::programme: plucks and kicks, a loud passage, then a quiet one
};

struct ReferenceCase
{
    const char* name;
    double sampleRate;
    int channels;
    int mode;
    float thresholdDb, releaseMs, amplitude;
    // A second threshold and release from sample changeAt on (a block start), or changeAt < 0.
    int changeAt = -1;
    float changedThresholdDb = 0.0f, changedReleaseMs = 0.0f;
    Material material = Material::noiseThenSweep;
};

int renderLength (const ReferenceCase& c)
{
    switch (c.material)
    {
        case Material::gaussianNoise:
            return (int) (0.5 * c.sampleRate);
        case Material::programme:
            return (int) (2.0 * c.sampleRate);
        case Material::noiseThenSweep:
            break;
    }

    return 4000;
}

// Undriven: the defaults' threshold, inter-sample peaks of 0.9 noise just reach the ceiling.
// Driven: 12 dB into the limiter and both clippers, as the benchmark does.
const ReferenceCase referenceCases[] = {
    { "stereo48kTransparentUndriven", 48000.0, 2, 0, -0.1f, 10.0f, 0.9f },
    { "stereo48kTransparentDriven", 48000.0, 2, 0, -12.0f, 10.0f, 1.0f },
    { "stereo48kLoudUndriven", 48000.0, 2, 1, -0.1f, 50.0f, 0.9f },
    { "stereo48kLoudDriven", 48000.0, 2, 1, -12.0f, 50.0f, 1.0f },
    { "stereo48kSafeUndriven", 48000.0, 2, 2, -0.1f, 200.0f, 0.9f },
    { "stereo48kSafeDriven", 48000.0, 2, 2, -12.0f, 200.0f, 1.0f },
    { "stereo96kTransparentUndriven", 96000.0, 2, 0, -0.1f, 10.0f, 0.9f },
    { "stereo96kTransparentDriven", 96000.0, 2, 0, -12.0f, 10.0f, 1.0f },
    { "stereo96kLoudUndriven", 96000.0, 2, 1, -0.1f, 1.0f, 0.9f },
    { "stereo96kLoudDriven", 96000.0, 2, 1, -12.0f, 1.0f, 1.0f },
    { "stereo96kSafeUndriven", 96000.0, 2, 2, -0.1f, 500.0f, 0.9f },
    { "stereo96kSafeDriven", 96000.0, 2, 2, -12.0f, 500.0f, 1.0f },
    { "mono48kTransparentDriven", 48000.0, 1, 0, -12.0f, 10.0f, 1.0f },
    { "mono48kSafeUndriven", 48000.0, 1, 2, -0.1f, 100.0f, 0.9f },
    { "mono96kLoudDriven", 96000.0, 1, 1, -12.0f, 30.0f, 1.0f },
    { "mono96kTransparentUndriven", 96000.0, 1, 0, -0.1f, 10.0f, 0.9f },
    // The drive ramps (and the shoulder follows it sample by sample) while the release changes.
    { "stereo48kLoudThresholdRamp", 48000.0, 2, 1, -4.0f, 10.0f, 1.0f, 1536, -15.0f, 80.0f },
    // Material on which the release runs on most oversampled samples: fresh noise at -6 dBFS (RMS
    // 0.25) driven a few dB, so that the limiter catches its larger peaks and releases between
    // them (driven 12 dB, the pre-clipper flattens it and the gain sits at the window minimum),
    // and a programme whose decays and quiet passages release from deep reductions; with the
    // shortest, default and slowest releases and a release change in the middle.
    { "stereo48kTransparentNoiseRelease", 48000.0, 2, 0, -4.0f, 10.0f, 1.0f, -1, 0.0f, 0.0f, Material::gaussianNoise },
    { "stereo96kLoudNoiseRelease", 96000.0, 2, 1, -3.0f, 1.0f, 1.0f, -1, 0.0f, 0.0f, Material::gaussianNoise },
    { "mono48kSafeNoiseRelease", 48000.0, 1, 2, -5.0f, 200.0f, 1.0f, -1, 0.0f, 0.0f, Material::gaussianNoise },
    { "stereo48kTransparentNoiseSlowRelease", 48000.0, 2, 0, -3.0f, 500.0f, 1.0f, -1, 0.0f, 0.0f, Material::gaussianNoise },
    { "stereo48kTransparentProgramme", 48000.0, 2, 0, -12.0f, 10.0f, 1.0f, -1, 0.0f, 0.0f, Material::programme },
    { "stereo48kLoudProgramme", 48000.0, 2, 1, -9.0f, 1.0f, 1.0f, 48000, -18.0f, 60.0f, Material::programme },
    { "mono48kSafeProgramme", 48000.0, 1, 2, -15.0f, 500.0f, 1.0f, -1, 0.0f, 0.0f, Material::programme },
    { "mono96kTransparentProgramme", 96000.0, 1, 0, -12.0f, 100.0f, 0.9f, -1, 0.0f, 0.0f, Material::programme },
};

using testsupport::setParameter;

/** The case's input, seeded. */
juce::AudioBuffer<float> makeInput (const ReferenceCase& c)
{
    switch (c.material)
    {
        case Material::gaussianNoise:
            return testsignals::gaussianNoise (c.channels, renderLength (c), 37u, 0.25 * c.amplitude);
        case Material::programme:
            return testsignals::programme (c.channels, renderLength (c), c.sampleRate, 41u, c.amplitude);
        case Material::noiseThenSweep:
            break;
    }

    return testsignals::noiseThenSweep (c.channels, renderLength (c), c.sampleRate, 31u, c.amplitude);
}

/** Runs the case through a fresh maximizer in blocks of 512, 100 and 37 samples, in float or
    double, on the processor's widest paths or on the four-wide ones only. The renderings keep the
    oversampled limiter's own output: the true-peak stage after it only delays here, and that
    delay is taken off (the input is followed by as many zeros). */
template <typename Sample>
juce::AudioBuffer<float> render (const ReferenceCase& c, bool allowWidePaths = true)
{
    Maximizer maximizer (allowWidePaths, false);
    setParameter (maximizer, "Threshold", c.thresholdDb);
    setParameter (maximizer, "Release", c.releaseMs);
    setParameter (maximizer, "Mode", (float) c.mode);
    maximizer.setPlayConfigDetails (c.channels, c.channels, c.sampleRate, 512);
    maximizer.prepareToPlay (c.sampleRate, 512);

    const auto input = makeInput (c);
    const auto stageDelay = 512 + 48 + (int) std::lround (c.sampleRate / 1000.0);
    const auto length = input.getNumSamples() + stageDelay;
    juce::AudioBuffer<Sample> audio (c.channels, length);
    audio.clear();

    for (int ch = 0; ch < c.channels; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            audio.setSample (ch, i, (Sample) input.getSample (ch, i));

    juce::MidiBuffer midi;
    const int sizes[] = { 512, 100, 37 };

    for (int start = 0, k = 0; start < length; ++k)
    {
        if (start == c.changeAt)
        {
            setParameter (maximizer, "Threshold", c.changedThresholdDb);
            setParameter (maximizer, "Release", c.changedReleaseMs);
        }

        auto n = juce::jmin (sizes[k % 3], length - start);

        if (c.changeAt > start && c.changeAt < start + n)
            n = c.changeAt - start;

        juce::AudioBuffer<Sample> block (audio.getArrayOfWritePointers(), c.channels, start, n);
        maximizer.processBlock (block, midi);
        start += n;
    }

    juce::AudioBuffer<float> output (c.channels, input.getNumSamples());

    for (int ch = 0; ch < c.channels; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            output.setSample (ch, i, (float) audio.getSample (ch, i + stageDelay));

    return output;
}

juce::File referenceFile (const ReferenceCase& c)
{
    return juce::File (CADELLE_TEST_DATA_DIR).getChildFile ("maximizer").getChildFile (juce::String (c.name) + ".f32");
}

/** Raw float32 little-endian, the channels one after the other. */
void writeReference (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    juce::MemoryOutputStream stream;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            stream.writeFloat (audio.getSample (ch, i));

    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithData (stream.getData(), stream.getDataSize()));
}

bool readReference (const juce::File& file, int channels, int length, juce::AudioBuffer<float>& audio)
{
    juce::MemoryBlock data;

    if (! file.loadFileAsData (data) || data.getSize() != sizeof (float) * (size_t) (channels * length))
        return false;

    juce::MemoryInputStream stream (data, false);
    audio.setSize (channels, length);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            audio.setSample (ch, i, stream.readFloat());

    return true;
}

/** Error energy over signal energy, in dB, over every channel. */
double relativeErrorDb (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& reference)
{
    double signal = 0.0, error = 0.0;

    for (int ch = 0; ch < reference.getNumChannels(); ++ch)
        for (int i = 0; i < reference.getNumSamples(); ++i)
        {
            const auto r = (double) reference.getSample (ch, i);
            const auto d = (double) output.getSample (ch, i) - r;
            signal += r * r;
            error += d * d;
        }

    return 10.0 * std::log10 (error / signal + 1.0e-300);
}

class MaximizerReferenceTest : public ::testing::TestWithParam<ReferenceCase>
{
};
} // namespace

TEST_P (MaximizerReferenceTest, OutputMatchesTheKeptRendering)
{
    const auto& c = GetParam();
    const auto file = referenceFile (c);

    // Run with CADELLE_WRITE_MAXIMIZER_REFERENCE=1 to write the renderings anew (see the README beside them).
    if (std::getenv ("CADELLE_WRITE_MAXIMIZER_REFERENCE") != nullptr)
    {
        writeReference (file, render<float> (c));
        GTEST_SKIP() << "wrote " << file.getFullPathName();
    }

    juce::AudioBuffer<float> reference;
    ASSERT_TRUE (readReference (file, c.channels, renderLength (c), reference)) << file.getFullPathName();

    const auto floatErrorDb = relativeErrorDb (render<float> (c), reference);
    const auto doubleErrorDb = relativeErrorDb (render<double> (c), reference);
    RecordProperty ("floatErrorDb", juce::String (floatErrorDb, 2).toStdString());
    RecordProperty ("doubleErrorDb", juce::String (doubleErrorDb, 2).toStdString());

    EXPECT_LT (floatErrorDb, -100.0);
    EXPECT_LT (doubleErrorDb, -100.0);

    // A machine without AVX gets the same samples, bit for bit.
    const auto wide = render<float> (c);
    const auto narrow = render<float> (c, false);

    for (int ch = 0; ch < c.channels; ++ch)
        for (int i = 0; i < wide.getNumSamples(); ++i)
            ASSERT_EQ (narrow.getSample (ch, i), wide.getSample (ch, i)) << "channel " << ch << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Maximizer,
                          MaximizerReferenceTest,
                          ::testing::ValuesIn (referenceCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });
