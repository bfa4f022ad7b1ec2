#include "editor/SpectrumAnalyzer.h"
#include "editor/Palette.h"

#include "TestSignals.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using editortest::countPixelsNear;

namespace
{
juce::AudioBuffer<float> silence (int numSamples)
{
    return testsignals::silence (2, numSamples);
}

constexpr double sampleRate = 48000.0;
constexpr int width = 940;
constexpr int height = 110;

struct SpectrumFixture : ::testing::Test
{
    std::unique_ptr<SampleFifo> input = std::make_unique<SampleFifo>();
    std::unique_ptr<SampleFifo> output = std::make_unique<SampleFifo>();
    double rate = sampleRate;
    std::unique_ptr<vantor::SpectrumAnalyzer> spectrum;

    void SetUp() override
    {
        spectrum = std::make_unique<vantor::SpectrumAnalyzer> (*input, *output, [this] { return rate; });
        spectrum->setSize (width, height);
    }

    void pushBoth (const juce::AudioBuffer<float>& block)
    {
        input->push (block);
        output->push (block);
    }

    juce::Image snapshot() const { return spectrum->createComponentSnapshot (spectrum->getLocalBounds()); }

    // The x of a frequency on a 20 Hz .. 20 kHz logarithmic axis (the top at 48 kHz).
    static float expectedX (double frequencyHz) { return (float) (width * std::log10 (frequencyHz / 20.0) / std::log10 (1000.0)); }
};

} // namespace

TEST_F (SpectrumFixture, ShowsThePromptUntilTheFirstFrame)
{
    const auto before = snapshot();
    const auto promptArea = juce::Rectangle<int> (width / 2 - 100, height / 2 - 8, 200, 16);
    EXPECT_GT (countPixelsNear (before, promptArea, kTextDim, 60), 20);

    // Opaque: the dimmed window background, with the window's grid line at 1 kHz beneath it.
    const auto dimmed = kBackground.overlaidWith (juce::Colours::black.withAlpha (0.2f));
    EXPECT_LE (editortest::colourDistance (before.getPixelAt (300, 60), dimmed), 1);
    EXPECT_EQ (before.getPixelAt (300, 60).getAlpha(), 255);

    pushBoth (silence (2048));
    ASSERT_TRUE (spectrum->updateFrame());

    // Silence is a frame too: the prompt goes and the curves lie on the floor.
    EXPECT_EQ (countPixelsNear (snapshot(), promptArea, kTextDim, 60), 0);
    EXPECT_FLOAT_EQ (spectrum->getBinLevelDb (false, 100), -100.0f);
}

TEST_F (SpectrumFixture, SinePeaksAtItsFrequencyOnTheGrid)
{
    // Bin 43 exactly (1007.8 Hz at 48 kHz). With the window normalised to a mean of 1, a full-scale
    // sine's bin has magnitude 1024 of the full-scale 2048: -6.02 dB.
    const auto frequency = 43.0 * sampleRate / 2048.0;
    pushBoth (testsignals::sine (2, 2048, frequency, sampleRate));
    ASSERT_TRUE (spectrum->updateFrame());

    EXPECT_NEAR (spectrum->getBinLevelDb (false, 43), -6.02f, 0.05f);
    EXPECT_NEAR (spectrum->getBinLevelDb (true, 43), -6.02f, 0.05f);
    EXPECT_LT (spectrum->getBinLevelDb (false, 60), -60.0f);

    // The highest bright curve pixel right of the legend is the sine's peak.
    const auto image = snapshot();
    auto peakX = -1;
    auto peakY = height;

    for (int x = 200; x < width; ++x)
        for (int y = 0; y < peakY; ++y)
            if (image.getPixelAt (x, y).getBrightness() > 0.6f)
            {
                peakX = x;
                peakY = y;
                break;
            }

    EXPECT_NEAR (peakX, expectedX (frequency), 2.0f);
    EXPECT_NEAR (peakY, height * 6.02f / 100.0f, 2.0f);

    // The "Processed" legend line (y 8.1 to 9.9, kAccent at 0.9) covers 90 % of pixel row 8,
    // drawn at full strength whatever colour the curves were drawn in.
    const auto dimmed = kBackground.overlaidWith (juce::Colours::black.withAlpha (0.2f));
    EXPECT_LE (editortest::colourDistance (image.getPixelAt (100, 8), dimmed.interpolatedWith (kAccent, 0.81f)), 8);

    // The "1k" grid line: one pixel at trunc(x(1000 Hz)), brighter than the background beside it.
    const auto gridX = (int) expectedX (1000.0);
    EXPECT_GT (image.getPixelAt (gridX, 80).getBrightness(), image.getPixelAt (gridX - 3, 80).getBrightness() + 0.1f);
}

TEST_F (SpectrumFixture, WaitsForABlockInBothFifos)
{
    input->push (testsignals::sine (2, 4000, 1000.0, sampleRate));
    output->push (testsignals::sine (2, 2000, 1000.0, sampleRate));

    EXPECT_FALSE (spectrum->updateFrame());
    EXPECT_EQ (input->getNumReady(), 4000);
    EXPECT_EQ (output->getNumReady(), 2000);

    output->push (testsignals::sine (2, 48, 1000.0, sampleRate));
    EXPECT_TRUE (spectrum->updateFrame());
    EXPECT_EQ (input->getNumReady(), 4000 - 2048);
    EXPECT_EQ (output->getNumReady(), 0);
}

TEST_F (SpectrumFixture, SkipsToTheNewestBlockWhenMoreThanTwoFramesWait)
{
    // Two blocks of silence and one sample more, then a block of sine: the frame shows the sine.
    pushBoth (silence (2 * 2048 + 1));
    pushBoth (testsignals::sine (2, 2048, 1000.0, sampleRate));

    ASSERT_TRUE (spectrum->updateFrame());
    EXPECT_EQ (input->getNumReady(), 0);
    EXPECT_EQ (output->getNumReady(), 0);
    EXPECT_GT (spectrum->getBinLevelDb (false, 43), -20.0f);

    // Exactly two frames waiting is no backlog: the older one is shown first.
    auto fresh = std::make_unique<vantor::SpectrumAnalyzer> (*input, *output, [] { return sampleRate; });
    pushBoth (silence (2048));
    pushBoth (testsignals::sine (2, 2048, 1000.0, sampleRate));
    ASSERT_TRUE (fresh->updateFrame());
    EXPECT_FLOAT_EQ (fresh->getBinLevelDb (false, 43), -100.0f);
    EXPECT_EQ (input->getNumReady(), 2048);
}

TEST_F (SpectrumFixture, LaterFramesMoveFourteenPercentOfTheWay)
{
    pushBoth (testsignals::sine (2, 2048, 43.0 * sampleRate / 2048.0, sampleRate));
    ASSERT_TRUE (spectrum->updateFrame());
    const auto first = spectrum->getBinLevelDb (false, 43);

    pushBoth (silence (2048));
    ASSERT_TRUE (spectrum->updateFrame());
    EXPECT_NEAR (spectrum->getBinLevelDb (false, 43), 0.86f * first + 0.14f * -100.0f, 1.0e-3f);
}

TEST_F (SpectrumFixture, UnpreparedRateDrawsNoCurveButKeepsTheGrid)
{
    rate = 0.0;
    pushBoth (testsignals::sine (2, 2048, 1000.0, 48000.0));
    ASSERT_TRUE (spectrum->updateFrame());

    // No bin lies at or above 20 Hz: nothing is drawn brighter than the grid and legend.
    const auto image = snapshot();
    EXPECT_EQ (countPixelsNear (image, { 200, 20, width - 200, height - 40 }, juce::Colours::white, 100), 0);
    EXPECT_GT (countPixelsNear (image, { 0, 0, 200, 18 }, juce::Colours::white, 110), 5); // "Original"
}

TEST_F (SpectrumFixture, DoesNothingWhileOffScreen)
{
    // Not on any window: its timer ticks but takes nothing from the FIFOs.
    pushBoth (testsignals::sine (2, 2048, 1000.0, sampleRate));
    editortest::pumpMessages (120);
    EXPECT_EQ (input->getNumReady(), 2048);
    EXPECT_EQ (output->getNumReady(), 2048);
}

namespace
{
// An impulse in the middle of the block has a flat spectrum: every bin at 20 log10 (a * 2) - 66.2 dB
// (the normalised Hann window is 2 at its centre), so both curves are straight lines.
juce::AudioBuffer<float> centredImpulse (float amplitude)
{
    auto buffer = silence (2048);
    buffer.setSample (0, 1024, amplitude);
    buffer.setSample (1, 1024, amplitude);
    return buffer;
}

struct MarkCase
{
    const char* name;
    float outputGain;
    int minRedRise, minBlueRise; // of the marked column over an unmarked one
    bool marked;
};

class SpectrumMarks : public SpectrumFixture,
                      public ::testing::WithParamInterface<MarkCase>
{
};
} // namespace

TEST_P (SpectrumMarks, MarksWhereProcessingMovedABin)
{
    const auto c = GetParam();
    input->push (centredImpulse (0.1f));
    output->push (centredImpulse (0.1f * c.outputGain));
    ASSERT_TRUE (spectrum->updateFrame());

    const auto inputDb = 20.0f * std::log10 (0.2f) - 20.0f * std::log10 (2048.0f);
    EXPECT_NEAR (spectrum->getBinLevelDb (false, 10), inputDb, 0.05f);
    EXPECT_NEAR (spectrum->getBinLevelDb (true, 10) - inputDb, 20.0f * std::log10 (c.outputGain), 0.05f);

    // Bin 10 (234 Hz) is marked, bin 11 never is; both columns see the same flat curves.
    const auto image = snapshot();
    const auto markX = (int) expectedX (10.0 * sampleRate / 2048.0);
    const auto gapX = (int) expectedX (11.0 * sampleRate / 2048.0);
    const auto outputDb = inputDb + 20.0f * std::log10 (c.outputGain);
    const auto midY = (int) (height - height * ((inputDb + outputDb) * 0.5f + 100.0f) / 100.0f);

    const auto mark = image.getPixelAt (markX, midY);
    const auto gap = image.getPixelAt (gapX, midY);
    const auto redRise = (int) mark.getRed() - (int) gap.getRed();
    const auto blueRise = (int) mark.getBlue() - (int) gap.getBlue();

    if (c.marked)
    {
        EXPECT_GE (redRise, c.minRedRise);
        EXPECT_GE (blueRise, c.minBlueRise);
    }
    else
    {
        // On the curves here: only the stroke's gradient along the axis differs between columns.
        EXPECT_LE (editortest::colourDistance (mark, gap), 4) << mark.toString() << " " << gap.toString();
    }
}

// Lowered: orange (red, no blue); raised: teal (more blue than red); 0.67 dB: below the 0.75 dB
// threshold, no mark.
INSTANTIATE_TEST_SUITE_P (SpectrumAnalyzer,
                          SpectrumMarks,
                          ::testing::Values (MarkCase { "lowered_6_db", 0.5f, 20, -100, true },
                                             MarkCase { "raised_6_db", 2.0f, -100, 10, true },
                                             MarkCase { "raised_below_threshold", 1.08f, 0, 0, false }),
                          [] (const auto& testParam) { return std::string (testParam.param.name); });
