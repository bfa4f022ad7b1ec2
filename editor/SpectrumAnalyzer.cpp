/*
 * Turns the stereo audio waiting in two FIFOs into two smoothed decibel curves and paints them
 * with marks where they differ. A timer drives each frame: updateFrame pulls the blocks, converts
 * them to magnitudes and then decibels, rebuilds the paths and asks for a repaint. Painting reads
 * those stored paths and lays them over a cached backdrop, with cached text on top. The sample
 * rate is stored when the paths are built, so that grid, labels and curves share one frequency
 * axis. JUCE runs the timer, resizing and painting on the message thread, so this shared state
 * needs no lock.
 */
#include "editor/SpectrumAnalyzer.h"

#include "editor/Palette.h"

#include <cmath>

namespace vantor
{

namespace
{
constexpr float lowestFrequencyHz = 20.0f;
constexpr float highestFrequencyHz = 20000.0f;
// Also the height of the curves' scale: 0 dB lies at the top edge and this level at the bottom.
constexpr float floorDb = -100.0f;
// After five frames about 0.86^5 = 0.47 of an old difference remains, after fifteen about a tenth.
constexpr float previousWeight = 0.86f; // smoothing: the curve moves 14 % of the way per frame
constexpr float markThresholdDb = 0.75f;
constexpr int maxWaitingBlocks = 2;

struct GridLabel
{
    float frequencyHz;
    const char* text;
};

constexpr GridLabel gridLabels[] = { { 100.0f, "100" }, { 500.0f, "500" }, { 1000.0f, "1k" }, { 5000.0f, "5k" }, { 10000.0f, "10k" } };

// Lines of the window's grid (the frame, three decades and three levels), drawn beneath the dimmed
// background: the display is opaque, so it draws what the window would have shown through it.
constexpr float windowGridFrequenciesHz[] = { 100.0f, 1000.0f, 10000.0f };
constexpr float windowGridLevelsDb[] = { -6.0f, -12.0f, -24.0f };
// These levels use a scale of their own, 0 dB at the top and -60 dB at the bottom, not the curves'
// 100 dB scale: -12 dB lies at 20 % of the height here.
constexpr float windowGridRangeDb = 60.0f;

int availableIn (const SampleFifo& fifo) noexcept
{
    return fifo.getNumReady();
}
} // namespace

// The FIFOs are held by reference and must outlive this component. An empty rateProvider is
// allowed; currentSampleRate then falls back to 44100.
SpectrumAnalyzer::SpectrumAnalyzer (SampleFifo& input, SampleFifo& output, std::function<double()> rateProvider)
    : inputFifo (input),
      outputFifo (output),
      sampleRateProvider (std::move (rateProvider))
{
    // Being opaque is a promise to JUCE that paint covers every pixel, since nothing behind is
    // redrawn. The backdrop image keeps it.
    setOpaque (true);
    setInterceptsMouseClicks (false, false);
    startTimer (timerIntervalMs);
}

SpectrumAnalyzer::~SpectrumAnalyzer()
{
    // The timer base class is destroyed after the members, so callbacks are stopped here, while
    // the buffers still exist.
    stopTimer();
}

// The 40 Hz minimum keeps the logarithmic span above 20 Hz positive, so even a rate of 0 causes no
// division by zero. A rate of 32000 gives 16000, and 48000 gives 20000.
float SpectrumAnalyzer::topFrequency (float sampleRate) noexcept
{
    return juce::jmax (juce::jmin (sampleRate * 0.5f, highestFrequencyHz), 40.0f);
}

// The frequency must be above zero. With a top of 20 kHz the axis spans three decades, so 200 Hz
// in a width of 600 lands at x = 200. Frequencies off the axis give positions outside 0..width,
// which callers must skip or leave to clipping.
float SpectrumAnalyzer::frequencyToX (float frequencyHz, float width, float sampleRate) noexcept
{
    const auto lowLog = std::log10 (lowestFrequencyHz);
    return width * (std::log10 (frequencyHz) - lowLog) / (std::log10 (topFrequency (sampleRate)) - lowLog);
}

float SpectrumAnalyzer::currentSampleRate() const
{
    return sampleRateProvider != nullptr ? (float) sampleRateProvider() : 44100.0f;
}

float SpectrumAnalyzer::getBinLevelDb (bool output, int bin) const noexcept
{
    const auto& curve = output ? outputDb : inputDb;
    return curve[(size_t) juce::jlimit (0, numBins - 1, bin)];
}

//==============================================================================
void SpectrumAnalyzer::timerCallback()
{
    // Nothing is computed while the display is off screen (a closed or minimised window); the
    // FIFOs fill meanwhile, and the first frame after it returns skips to the newest audio.
    if (isShowing())
        updateFrame();
}

bool SpectrumAnalyzer::updateFrame()
{
    // 5000 waiting samples are cut to the newest 2048, while exactly 4096 are left alone and feed
    // two frames.
    for (auto* fifo : { &inputFifo, &outputFifo })
        if (availableIn (*fifo) > maxWaitingBlocks * fftSize)
            fifo->discardAllButNewest (fftSize);

    // Both sides are checked before either is pulled, so a frame uses up a block from both or from
    // neither. At 44.1 kHz a block takes about 46 ms to arrive, so some 33 ms ticks end here and
    // leave the curves as they were.
    if (availableIn (inputFifo) < fftSize || availableIn (outputFifo) < fftSize)
        return false;

    inputFifo.pull (inputLeft.data(), inputRight.data());
    outputFifo.pull (outputLeft.data(), outputRight.data());

    computeMagnitudes (inputLeft.data(), inputRight.data(), inputMagnitudes.data());
    computeMagnitudes (outputLeft.data(), outputRight.data(), outputMagnitudes.data());

    updateDecibels (inputMagnitudes.data(), inputDb.data());
    updateDecibels (outputMagnitudes.data(), outputDb.data());

    hasInputFrame = true;
    hasOutputFrame = true;
    // Set after both updateDecibels calls, because they read it: set between them, the first
    // output frame would be blended with the array's initial zeros. The two frame flags must in
    // turn precede rebuildCurves, which builds empty paths without them.
    smoothingPrimed = true;

    rebuildCurves();
    repaint();
    return true;
}

// The work arrays are twice the block length because JUCE's real transform works in place and
// needs that room. A signal in one channel alone shows at 0.707 of its magnitude, 3 dB lower than
// the same signal in both.
void SpectrumAnalyzer::computeMagnitudes (const float* left, const float* right, float* magnitudes) noexcept
{
    // Clears what the previous transform left behind, including the upper half that the copies
    // below do not overwrite.
    std::fill (workLeft.begin(), workLeft.end(), 0.0f);
    std::fill (workRight.begin(), workRight.end(), 0.0f);
    std::copy (left, left + fftSize, workLeft.begin());
    std::copy (right, right + fftSize, workRight.begin());

    // The Hann window fades the block's ends, which limits how far a tone that does not fit whole
    // cycles spreads into neighbouring bins.
    window.multiplyWithWindowingTable (workLeft.data(), (size_t) fftSize);
    window.multiplyWithWindowingTable (workRight.data(), (size_t) fftSize);

    fft.performFrequencyOnlyForwardTransform (workLeft.data());
    fft.performFrequencyOnlyForwardTransform (workRight.data());

    // The two channels' magnitudes combine as their root mean square: a mono source (both
    // channels equal) shows its own magnitude.
    for (size_t k = 0; k < (size_t) numBins; ++k)
        magnitudes[k] = std::sqrt ((workLeft[k] * workLeft[k] + workRight[k] * workRight[k]) * 0.5f);
}

void SpectrumAnalyzer::updateDecibels (const float* magnitudes, float* decibels) const noexcept
{
    // A full-scale bin has magnitude fftSize (the window is normalised to sum to fftSize).
    const auto referenceDb = juce::jmax (20.0f * std::log10 ((float) fftSize), floorDb);
    const auto newWeight = 1.0f - previousWeight;

    for (int k = 0; k < numBins; ++k)
    {
        // Keeps log10 away from zero; silence then ends up clamped at -100 dB.
        const auto m = juce::jmax (magnitudes[k], 1.0e-9f);
        // The reference is about 66.2 dB, so a magnitude of 1024 (60.2 dB) becomes -6 dB.
        const auto level = juce::jlimit (floorDb, 0.0f, juce::jmax (20.0f * std::log10 (m), floorDb) - referenceDb);
        // An old value of -40 and a new level of -20 give 0.86 * -40 + 0.14 * -20 = -37.2. The
        // first frame is taken as it is.
        decibels[k] = smoothingPrimed ? previousWeight * decibels[k] + newWeight * level : level;
    }
}

juce::Path SpectrumAnalyzer::createSpectrumPath (const float* decibels, juce::Rectangle<float> area, float sampleRate) const
{
    juce::Path path;
    const auto fMax = topFrequency (sampleRate);
    const auto binWidthHz = sampleRate * (1.0f / (float) fftSize);
    const auto lowLog = std::log10 (lowestFrequencyHz);
    const auto logSpan = std::log10 (fMax) - lowLog;
    auto started = false;

    // Each point takes three values in a JUCE path: a marker, x and y.
    path.preallocateSpace (numBins * 3);

    // Bin 0 is 0 Hz and has no place on a logarithmic axis.
    for (int k = 1; k < numBins; ++k)
    {
        const auto f = (float) k * binWidthHz;

        // At 48 kHz the bins are 23.4 Hz apart, so bins 1 to 853 (19992 Hz) are drawn.
        if (f < lowestFrequencyHz || f > fMax)
            continue;

        // Must remain the same mapping as frequencyToX, or the curves drift away from the marks
        // and grid lines.
        const auto x = area.getX() + area.getWidth() * (std::log10 (f) - lowLog) / logSpan;
        // In an area 200 high, -25 dB lies at 200 - 200 * 75 / 100 = 50 from the top.
        const auto y = area.getY() + area.getHeight() - area.getHeight() * (decibels[k] - floorDb) / -floorDb;

        if (started)
        {
            path.lineTo (x, y);
        }
        else
        {
            path.startNewSubPath (x, y);
            started = true;
        }
    }

    return path;
}

void SpectrumAnalyzer::rebuildCurves()
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto fs = currentSampleRate();
    const juce::Rectangle<float> area (0.0f, 0.0f, w, h);

    curvesSampleRate = fs;
    inputPath = hasInputFrame ? createSpectrumPath (inputDb.data(), area, fs) : juce::Path();
    outputPath = hasOutputFrame ? createSpectrumPath (outputDb.data(), area, fs) : juce::Path();

    // A separate copy is run down to both bottom corners and closed for filling; the stroked path
    // stays open, so no line is drawn along the edges.
    outputFill = outputPath;
    if (! outputFill.isEmpty())
    {
        outputFill.lineTo (w, h);
        outputFill.lineTo (0.0f, h);
        outputFill.closeSubPath();
    }

    // Old entries stay in the array; this count alone decides which are drawn.
    numMarks = 0;

    if (! (hasInputFrame && hasOutputFrame))
        return;

    const auto fMax = topFrequency (fs);
    const auto toY = [h] (float db) { return h - h * (db - floorDb) / -floorDb; };

    // Even bins from 2 to 1022 give at most 511 marks, which fit the 512 entries.
    for (int k = 2; k < numBins; k += 2)
    {
        const auto f = (float) k * fs / (float) fftSize;

        if (f < lowestFrequencyHz || f > fMax)
            continue;

        const auto d = outputDb[(size_t) k] - inputDb[(size_t) k];

        if (std::abs (d) < markThresholdDb)
            continue;

        // A difference of 2 dB gives 0.2; from 3.4 dB upwards the opacity stays at 0.34.
        const auto alpha = juce::jlimit (0.08f, 0.34f, std::abs (d) / 10.0f);
        // Teal means the output is louder than the input, orange that it is quieter.
        const auto colour = (d > 0.0f ? kAccentTeal : juce::Colours::orange).withAlpha (alpha);
        marks[(size_t) numMarks++] = { frequencyToX (f, w, fs), toY (inputDb[(size_t) k]), toY (outputDb[(size_t) k]), colour };
    }
}

void SpectrumAnalyzer::resized()
{
    // The paths are in pixels, and without new audio no frame would come to rebuild them for the
    // new size.
    rebuildCurves();
}

//==============================================================================
void SpectrumAnalyzer::paint (juce::Graphics& g)
{
    // Layers are rendered at the screen's pixel density and drawn back at 1 / scale, which keeps
    // them sharp: 300 x 100 at scale 1.5 uses a 450 x 150 image.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto& backdrop = getCachedLayer (backdropCache, backdropRate, backdropScale, 0.0f, scale, true);
    g.setOpacity (1.0f);
    g.drawImageTransformed (backdrop, juce::AffineTransform::scale (1.0f / scale));

    // updateFrame sets both flags together and nothing clears them, so the prompt shows until the
    // first frame.
    if (! hasInputFrame && ! hasOutputFrame)
    {
        drawPrompt (g);
        return;
    }

    drawSpectrumCurves (g);
}

// Redraws the layer when its pixel size, rate or scale differs from the cached one. The opaque
// flag picks both the image format and the content: backdrop, or labels and legend. The result
// refers to the caller's cache member, so it changes with the next redraw.
const juce::Image& SpectrumAnalyzer::getCachedLayer (juce::Image& cache, float& cachedRate, float& cachedScale, float sampleRate, float scale, bool opaque)
{
    const auto width = juce::jmax (1, juce::roundToInt ((float) getWidth() * scale));
    const auto height = juce::jmax (1, juce::roundToInt ((float) getHeight() * scale));

    if (cache.isNull() || cache.getWidth() != width || cache.getHeight() != height || cachedRate != sampleRate || cachedScale != scale)
    {
        cache = juce::Image (opaque ? juce::Image::RGB : juce::Image::ARGB, width, height, true);
        juce::Graphics layer (cache);
        layer.addTransform (juce::AffineTransform::scale (scale));

        if (opaque)
            drawBackdrop (layer);
        else
            drawGridLabels (layer, sampleRate);

        cachedRate = sampleRate;
        cachedScale = scale;
    }

    return cache;
}

void SpectrumAnalyzer::drawBackdrop (juce::Graphics& g) const
{
    const auto width = getWidth();
    const auto height = getHeight();

    g.fillAll (kBackground);

    if (width > 0 && height > 0)
    {
        g.setColour (kTextDim.withAlpha (0.1f));
        g.drawRect (0, 0, width, height, 1);

        for (const auto f : windowGridFrequenciesHz)
        {
            // Always three decades from 20 Hz, whatever the sample rate, which is why paint can
            // pass a constant rate for this layer. 100 Hz lies at 0.699 / 3 = 0.23 of the width.
            const auto t = std::log10 (f / lowestFrequencyHz) / std::log10 (1000.0f);

            if (t >= 0.0f && t <= 1.0f)
                g.drawVerticalLine ((int) ((float) width * t), 0.0f, (float) height);
        }

        for (const auto db : windowGridLevelsDb)
        {
            const auto t = std::abs (db) / windowGridRangeDb;

            if (t <= 1.0f)
                g.drawHorizontalLine ((int) ((float) height * t), 0.0f, (float) width);
        }
    }

    // Comes last so that it darkens the grid lines along with the background.
    g.fillAll (juce::Colours::black.withAlpha (0.2f));
}

void SpectrumAnalyzer::drawPrompt (juce::Graphics& g)
{
    const auto width = getWidth();
    const auto height = getHeight();

    g.setColour (kTextDim);
    g.setFont (makeUiFont().withHeight (12.0f));
    g.drawText ("SPECTRUM  /  ORIGINAL + PROCESSED",
                juce::Rectangle<int> (12, 12, juce::jmax (width - 24, 0), juce::jmin (juce::jmax (height - 24, 0), 20)),
                juce::Justification::centredLeft,
                true);

    g.setFont (makeUiFont().withHeight (13.0f));
    g.drawText ("Play your mix to see the live spectrum", getLocalBounds(), juce::Justification::centred, true);
}

void SpectrumAnalyzer::drawSpectrumCurves (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    if (! outputPath.isEmpty())
    {
        g.setGradientFill (juce::ColourGradient (kAccent.withAlpha (0.95f), 0.0f, h * 0.5f, kAccentTeal.withAlpha (0.95f), w, h * 0.5f, false));
        g.strokePath (outputPath, juce::PathStrokeType (1.8f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

        g.setGradientFill (juce::ColourGradient (kAccent.withAlpha (0.16f), 0.0f, 0.0f, juce::Colours::transparentBlack, 0.0f, h, false));
        g.fillPath (outputFill);
    }

    if (! inputPath.isEmpty())
    {
        g.setColour (juce::Colours::white.withAlpha (0.72f));
        g.strokePath (inputPath, juce::PathStrokeType (1.25f));
    }

    // A vertical line one pixel thick is the rectangle one pixel wide centred on it.
    for (int i = 0; i < numMarks; ++i)
    {
        const auto& mark = marks[(size_t) i];
        g.setColour (mark.colour);
        // Either end may be the higher one, so the two are sorted to give the rectangle a positive
        // height.
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (mark.x - 0.5f,
                                                                juce::jmin (mark.fromY, mark.toY),
                                                                mark.x + 0.5f,
                                                                juce::jmax (mark.fromY, mark.toY)));
    }

    // Grid lines, their labels, the legend, then the bands. The cached text layer is transparent
    // but for the legend box and the label strip, so only those two parts of it are composited.
    drawGridLinesAndBands (g, curvesSampleRate, false);

    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto& overlay = getCachedLayer (overlayCache, overlayRate, overlayScale, curvesSampleRate, scale, false);
    const auto legendHeight = (int) juce::jmin (h, 18.0f);
    const auto labelTop = juce::jmax (0, (int) h - 12);

    // Images are composited at the current colour's opacity.
    g.setOpacity (1.0f);

    // These areas must match drawGridLabels: the legend ends at 114 + 76 = 190 and the labels fill
    // the lowest 12 pixels. Text placed elsewhere in the layer would not appear.
    for (const auto& part : { juce::Rectangle<int> (0, 0, juce::jmin (getWidth(), 190), legendHeight),
                              juce::Rectangle<int> (0, labelTop, getWidth(), (int) h - labelTop) })
    {
        if (part.isEmpty())
            continue;

        // The source is in image pixels, rounded outwards: at scale 1.25 the legend's 18 rows
        // become 22.5, so 23 are read.
        const auto source = (part.toFloat() * scale).getSmallestIntegerContainer().getIntersection (overlay.getBounds());
        g.drawImage (overlay, part.getX(), part.getY(), part.getWidth(), part.getHeight(), source.getX(), source.getY(), source.getWidth(), source.getHeight());
    }

    drawGridLinesAndBands (g, curvesSampleRate, true);
}

// One call draws either the lines or the bands, so that the caller can place the text layer
// between the two.
void SpectrumAnalyzer::drawGridLinesAndBands (juce::Graphics& g, float sampleRate, bool bands) const
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto x = [w, sampleRate] (float f) { return frequencyToX (f, w, sampleRate); };

    if (! bands)
    {
        g.setColour (juce::Colours::white.withAlpha (0.2f));

        for (const auto& label : gridLabels)
        {
            const auto position = x (label.frequencyHz);

            // At a 16 kHz rate the axis ends at 8 kHz, so the 10 kHz line is left out. Truncating
            // the position keeps the line on a single pixel column.
            if (position >= 0.0f && position <= w && h > 0.0f)
                g.fillRect (juce::Rectangle<float> ((float) (int) position, 0.0f, 1.0f, h));
        }

        return;
    }

    const auto legendHeight = juce::jmin (h, 18.0f);
    g.setColour (juce::Colours::orange.withAlpha (0.05f));
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (x (200.0f), legendHeight, x (500.0f), legendHeight + h));
    g.setColour (juce::Colours::yellow.withAlpha (0.05f));
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (x (4000.0f), legendHeight, x (8000.0f), legendHeight + h));
}

void SpectrumAnalyzer::drawGridLabels (juce::Graphics& g, float sampleRate) const
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setFont (makeUiFont().withHeight (10.0f));
    g.setColour (juce::Colours::white.withAlpha (0.2f));

    for (const auto& label : gridLabels)
    {
        const auto position = frequencyToX (label.frequencyHz, w, sampleRate);

        if (position >= 0.0f && position <= w)
            g.drawText (label.text, juce::Rectangle<int> ((int) position + 2, (int) h - 12, 30, 12), juce::Justification::left, false);
    }

    // The legend's two samples repeat the curves' colours: white for the input, accent for the
    // output.
    const auto legendHeight = juce::jmin (h, 18.0f);
    const auto middle = legendHeight * 0.5f;

    g.setColour (juce::Colours::white.withAlpha (0.78f));
    g.drawLine (0.0f, middle, 16.0f, middle, 1.2f);
    g.drawText ("Original", juce::Rectangle<int> (22, 0, 64, (int) legendHeight), juce::Justification::centredLeft, false);

    g.setColour (kAccent.withAlpha (0.9f));
    g.drawLine (92.0f, middle, 108.0f, middle, 1.8f);
    g.drawText ("Processed", juce::Rectangle<int> (114, 0, 76, (int) legendHeight), juce::Justification::centredLeft, false);
}

} // namespace vantor
