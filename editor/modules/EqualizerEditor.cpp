/*
 * Turns mouse gestures on a response plot, and three knobs, into changes of band parameters, and
 * draws the result. Handles are painted straight from the parameters, while the curves come from a
 * cached response that the timer refreshes through updateCurves(). The selected band decides which
 * parameters the knobs are attached to. The dragged band, -1 when idle, marks open change
 * gestures, which must be closed before that index changes. All conversions between pixels and
 * values depend on the plot area set by resized().
 */
#include "editor/modules/EqualizerEditor.h"

#include "editor/Palette.h"
#include "engine/modules/EqualizerModule.h"

#include <cmath>

namespace vantor
{

namespace
{
constexpr float pickRadius = 16.0f; // a handle is hit strictly inside this many pixels
constexpr float fineFactor = 0.1f; // Ctrl: one pixel of handle movement per ten of the mouse
constexpr float minGainDb = -12.0f;
constexpr float maxGainDb = 12.0f;
constexpr float minQ = 0.1f;
constexpr float maxQ = 12.0f;
constexpr float wheelQExponent = 3.0f; // Q doubles per third of a wheel unit
constexpr float fineWheelQExponent = 0.3f;
constexpr float flatGainDb = 0.05f; // a band this close to 0 dB counts as unused
// Gains stop at 12 dB either way, so a handle stays at least 3 dB inside the top and bottom edges.
constexpr float plotRangeDb = 30.0f; // +-15 dB over the plot's height
constexpr float lowestHz = 20.0f;
// The ratio between the ends of the frequency axis, not a count of decades: 20 Hz times 1000 puts
// 20 kHz at the right edge.
constexpr float decades = 1000.0f;

constexpr int sliderRowHeight = 58;
constexpr int sliderTextWidth = 88;
constexpr int sliderTextHeight = 24;

// "20", "500", "1k", "2k", "20k".
juce::String frequencyLabel (float hz)
{
    if (hz < 1000.0f)
        return juce::String ((int) hz);

    // The cast truncates, so 1500 Hz would read "1k"; the grid passes only whole thousands here.
    return juce::String ((int) (hz / 1000.0f)) + "k";
}
} // namespace

EqualizerEditor::EqualizerEditor (EqualizerModule& m, juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (m),
      module (m),
      valueTreeState (state),
      response (m, numCurvePoints)
{
    for (int band = 0; band < numBands; ++band)
    {
        // The cast yields null if the ID is unknown or names another parameter type; the accessors
        // below check for that.
        gainParameters[(size_t) band] = dynamic_cast<juce::AudioParameterFloat*> (valueTreeState.getParameter (EqualizerModule::bandParameterId ("Gain", band)));
        frequencyParameters[(size_t) band] = dynamic_cast<juce::AudioParameterFloat*> (valueTreeState.getParameter (EqualizerModule::bandParameterId ("Freq", band)));
        qParameters[(size_t) band] = dynamic_cast<juce::AudioParameterFloat*> (valueTreeState.getParameter (EqualizerModule::bandParameterId ("Q", band)));
    }

    for (auto* slider : { &freqSlider, &gainSlider, &qSlider })
    {
        addAndMakeVisible (*slider);
        slider->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, sliderTextWidth, sliderTextHeight);
        // With its wheel off, a slider hands scrolling on to its parent, so scrolling over a knob
        // can still reach the rack.
        slider->setScrollWheelEnabled (false);
    }

    freqSlider.setTextValueSuffix (" Hz");
    gainSlider.setTextValueSuffix (" dB");
    qSlider.setTextValueSuffix (" Q");

    freqSlider.setTooltip ("Centre frequency. Drag a band horizontally to move it.");
    gainSlider.setTooltip ("Band gain. Drag vertically; hold Ctrl for fine adjustment.");
    qSlider.setTooltip ("Bandwidth. Scroll over a band to adjust Q.");

    addAndMakeVisible (resetButton);
    resetButton.onClick = [this] { resetBandClicked(); };

    // Attaches the knobs to the initial band; until this runs they control nothing.
    selectBand (selectedBand);
    setSize (820, 340);

    // Computes the curves once up front, since the timer skips its work while the editor is not
    // showing.
    updateCurves();
    startTimer (timerIntervalMs);
}

EqualizerEditor::~EqualizerEditor()
{
    stopTimer();

    // Closing the editor in the middle of a drag would otherwise leave the host with gestures that
    // never end.
    if (draggedBand >= 0)
        setDragGesture (false);

    for (auto& attachment : attachments)
        attachment.reset();
}

//==============================================================================
juce::AudioParameterFloat* EqualizerEditor::bandParameter (const char* prefix, int band) const
{
    // An index outside the range is clamped, so -1 would address band 0. Callers have to test for
    // "no band" themselves.
    const auto i = (size_t) juce::jlimit (0, numBands - 1, band);

    // Only the first letter is examined: F and G select frequency and gain, and any other prefix
    // falls through to Q.
    switch (prefix[0])
    {
        case 'F':
            return frequencyParameters[i];
        case 'G':
            return gainParameters[i];
        default:
            return qParameters[i];
    }
}

// A missing parameter reads as 0.
float EqualizerEditor::getBandValue (const char* prefix, int band) const
{
    auto* p = bandParameter (prefix, band);
    return p != nullptr ? p->get() : 0.0f;
}

// Limits and snaps the value to the parameter's legal steps before normalising it. It opens no
// change gesture, so callers bracket it with one.
void EqualizerEditor::setBandValue (const char* prefix, int band, float value)
{
    if (auto* p = bandParameter (prefix, band))
    {
        const auto& range = p->getNormalisableRange();
        p->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (value)));
    }
}

// Opens or closes frequency and gain together, because a drag moves both. It acts on draggedBand,
// which must be set before beginning and left alone until the end.
void EqualizerEditor::setDragGesture (bool begin)
{
    for (const auto* prefix : { "Freq", "Gain" })
    {
        if (auto* p = bandParameter (prefix, draggedBand))
        {
            if (begin)
                p->beginChangeGesture();
            else
                p->endChangeGesture();
        }
    }
}

// Logarithmic axis: 200 Hz is one of the three decades above 20 Hz, so it lies a third of the way
// across, at x = 44 + 244 = 288 on a plot 732 wide.
float EqualizerEditor::xForFrequency (float hz) const noexcept
{
    return plotArea.getX() + plotArea.getWidth() * std::log (hz / lowestHz) / std::log (decades);
}

// 0 dB is the vertical middle and y grows downwards. On a plot 219 high starting at y = 20, 0 dB
// is at 129.5 and +10 dB is 73 pixels higher, at 56.5.
float EqualizerEditor::yForGain (float db) const noexcept
{
    return plotArea.getY() + plotArea.getHeight() * 0.5f - db / plotRangeDb * plotArea.getHeight();
}

float EqualizerEditor::frequencyForX (float x) const noexcept
{
    // Positions beyond the plot clamp to 20 Hz or 20 kHz, and a plot without width gives 20 Hz
    // instead of dividing by zero.
    const auto t = plotArea.getWidth() > 0.0f ? juce::jlimit (0.0f, 1.0f, (x - plotArea.getX()) / plotArea.getWidth()) : 0.0f;
    return lowestHz * std::pow (decades, t);
}

// Inverse of yForGain(), but unclamped: the plot's edges give 15 dB either way, so callers limit
// the result to the gain range.
float EqualizerEditor::gainForY (float y) const noexcept
{
    if (plotArea.getHeight() <= 0.0f)
        return 0.0f;

    return (plotArea.getY() + plotArea.getHeight() * 0.5f - y) / plotArea.getHeight() * plotRangeDb;
}

juce::Point<float> EqualizerEditor::getHandlePosition (int band) const
{
    return { xForFrequency (getBandValue ("Freq", band)), yForGain (getBandValue ("Gain", band)) };
}

int EqualizerEditor::findBandAt (juce::Point<float> point) const
{
    // Starts at the pick radius, so one variable is both the hit limit and the closest distance so
    // far. On a tie the lower band wins.
    auto best = pickRadius;
    auto result = -1;

    for (int band = 0; band < numBands; ++band)
    {
        const auto d = point.getDistanceFrom (getHandlePosition (band));

        if (d < best)
        {
            best = d;
            result = band;
        }
    }

    return result;
}

void EqualizerEditor::selectBand (int band)
{
    selectedBand = juce::jlimit (0, numBands - 1, band);

    // All old attachments go before new ones are made. Creating an attachment sets its slider to
    // the new band's value, and an old one still listening would write that value into the
    // previously selected band.
    for (auto& attachment : attachments)
        attachment.reset();

    attachments[0] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (valueTreeState, EqualizerModule::bandParameterId ("Freq", selectedBand), freqSlider);
    attachments[1] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (valueTreeState, EqualizerModule::bandParameterId ("Gain", selectedBand), gainSlider);
    attachments[2] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (valueTreeState, EqualizerModule::bandParameterId ("Q", selectedBand), qSlider);

    curveDirty = true;
    repaint();
}

void EqualizerEditor::resetBandClicked()
{
    // Only the gain returns to 0 dB; frequency and Q keep their values. The gesture pair lets the
    // host see one complete edit.
    if (auto* p = bandParameter ("Gain", selectedBand))
    {
        p->beginChangeGesture();
        setBandValue ("Gain", selectedBand, 0.0f);
        p->endChangeGesture();
    }
}

//==============================================================================
void EqualizerEditor::mouseDown (const juce::MouseEvent& event)
{
    const auto band = findBandAt (event.position);

    if (band < 0)
        return;

    // A press while a drag is held (a second button) ends that drag's gestures first.
    if (draggedBand >= 0)
        setDragGesture (false);

    selectBand (band);
    // Must be set before setDragGesture(), which reads it to find the parameters.
    draggedBand = band;
    dragStartPosition = event.position;
    // The drag starts from the band's values, not from the mouse position, so grabbing a handle
    // off centre does not make it jump.
    dragStartFrequency = getBandValue ("Freq", band);
    dragStartGain = getBandValue ("Gain", band);
    setDragGesture (true);
}

void EqualizerEditor::mouseDrag (const juce::MouseEvent& event)
{
    if (draggedBand < 0)
        return;

    // Each step moves the band by the mouse movement since the previous step, so pressing or
    // releasing Ctrl never makes the handle jump.
    const auto factor = event.mods.isCtrlDown() ? fineFactor : 1.0f;
    const auto dx = (event.position.x - dragStartPosition.x) * factor;
    const auto dy = (event.position.y - dragStartPosition.y) * factor;

    // The movement is added in pixels, so equal distances give equal frequency ratios. On a plot
    // 732 wide, 61 pixels are a quarter decade: 1000 Hz becomes about 1778 Hz.
    const auto f = frequencyForX (xForFrequency (dragStartFrequency) + dx);
    const auto g = juce::jlimit (minGainDb, maxGainDb, gainForY (yForGain (dragStartGain) + dy));

    // Keeps the unsnapped values, so slow movements smaller than a parameter step still add up.
    // Because they are clamped, overshoot is dropped and the handle follows as soon as the mouse
    // turns back.
    dragStartFrequency = f;
    dragStartGain = g;
    dragStartPosition = event.position;

    setBandValue ("Freq", draggedBand, f);
    setBandValue ("Gain", draggedBand, g);
    curveDirty = true;
    repaint();
}

void EqualizerEditor::mouseUp (const juce::MouseEvent&)
{
    // The gestures end before the index is cleared, since setDragGesture() needs it.
    if (draggedBand >= 0)
        setDragGesture (false);

    draggedBand = -1;
}

void EqualizerEditor::mouseDoubleClick (const juce::MouseEvent& event)
{
    const auto pos = event.position;

    if (! (pos.x >= plotArea.getX() && pos.x < plotArea.getRight() && pos.y >= plotArea.getY() && pos.y < plotArea.getBottom()))
        return;

    // Any drag still open is closed first, because the code below may select another band and
    // reuse draggedBand.
    if (draggedBand >= 0)
    {
        setDragGesture (false);
        draggedBand = -1;
    }

    if (const auto band = findBandAt (pos); band >= 0)
    {
        selectBand (band);
        // The click is delivered later through the message queue, so resetBandClicked() acts on
        // the band selected at that time.
        resetButton.triggerClick();
        return;
    }

    // Bring the flat band whose handle is horizontally nearest to the click.
    auto nearest = -1;
    auto nearestDistance = 0.0f;

    for (int band = 0; band < numBands; ++band)
    {
        // A gain of 0.04 dB counts as flat and 0.05 dB does not. Bands in use are skipped so that
        // a double-click never moves them.
        if (std::abs (getBandValue ("Gain", band)) >= flatGainDb)
            continue;

        const auto distance = std::abs (xForFrequency (getBandValue ("Freq", band)) - (float) event.x);

        if (nearest < 0 || distance < nearestDistance)
        {
            nearest = band;
            nearestDistance = distance;
        }
    }

    // With every band in use, the double-click changes nothing.
    if (nearest < 0)
        return;

    selectBand (nearest);
    // Borrowed for a moment so that setDragGesture() addresses this band; it returns to -1 once
    // the edit is complete.
    draggedBand = nearest;
    setDragGesture (true);
    // On the default plot a double-click at x = 288, y = 56 moves the band to 200 Hz and about +10
    // dB. Q is left as it was.
    setBandValue ("Freq", nearest, frequencyForX (pos.x));
    setBandValue ("Gain", nearest, juce::jlimit (minGainDb, maxGainDb, gainForY (pos.y)));
    setDragGesture (false);
    draggedBand = -1;
    curveDirty = true;
}

void EqualizerEditor::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const auto band = findBandAt (event.position);

    if (band < 0)
    {
        juce::Component::mouseWheelMove (event, wheel); // the rack scrolls
        return;
    }

    selectBand (band);

    if (auto* p = bandParameter ("Q", band))
    {
        const auto k = event.mods.isCtrlDown() ? fineWheelQExponent : wheelQExponent;
        // The step is a factor, so it feels alike at low and high Q. A wheel movement of 1/3 takes
        // Q from 1 to 2, or to about 1.07 with Ctrl.
        const auto q = juce::jlimit (minQ, maxQ, getBandValue ("Q", band) * std::pow (2.0f, k * wheel.deltaY));

        p->beginChangeGesture();
        setBandValue ("Q", band, q);
        p->endChangeGesture();
    }

    curveDirty = true;
}

//==============================================================================
void EqualizerEditor::timerCallback()
{
    // While hidden, curveDirty stays set, so the first tick after the editor shows again catches
    // up.
    if (isShowing())
        updateCurves();
}

bool EqualizerEditor::updateCurves()
{
    const auto rate = module.getSampleRate();

    // The flag covers edits and selections made through this editor; isStale() is asked about the
    // rest, including a new sample rate.
    if (! curveDirty && ! response.isStale (rate))
        return false;

    response.update (rate);
    curveDirty = false;
    ++numCurveUpdates;
    repaint();
    return true;
}

juce::Path EqualizerEditor::createCurvePath (const float* responseDb) const
{
    juce::Path path;
    path.preallocateSpace (3 * numCurvePoints + 4);

    for (int i = 0; i < numCurvePoints; ++i)
    {
        // Dividing by one less than the point count puts the last point exactly on the right edge.
        // Points are evenly spaced in x, so the response must be sampled evenly in log frequency
        // to line up with the handles.
        const auto x = plotArea.getX() + (float) i * plotArea.getWidth() / (float) (numCurvePoints - 1);
        const auto y = yForGain (responseDb[i]);

        if (i == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }

    return path;
}

void EqualizerEditor::resized()
{
    const auto aw = juce::jmax (getWidth() - 28, 0);
    const auto ah = juce::jmax (getHeight() - 16, 0);
    const auto rh = juce::jmin (ah, sliderRowHeight);
    const auto rowY = 8 + ah - rh;
    const auto above = ah - rh;

    // At 820 by 340 this gives a plot of 732 by 219 at (44, 20), above a slider row that starts at
    // y = 274.
    plotArea = { 44.0f, 20.0f, (float) juce::jmax (aw - 60, 0), (float) juce::jmax (above - juce::jmin (above, 23) - 24, 0) };

    auto rest = aw;
    auto x = 14;
    // Cuts slices from the left and never hands out more than is left, so in a narrow window the
    // later controls shrink first. At the default width the sliders start at x = 64, 254 and 424.
    const auto take = [&] (int wanted) {
        const auto w = juce::jmin (rest, wanted);
        const auto left = x;
        x += w;
        rest -= w;
        return juce::Rectangle<int> (left, rowY, w, rh);
    };

    take (50);
    freqSlider.setBounds (take (190));
    gainSlider.setBounds (take (170));
    qSlider.setBounds (take (170));

    // The button is pinned to the right end of the row: 104 wide at x = 699 by default.
    const auto buttonSlice = juce::jmin (rest, 110);
    resetButton.setBounds (14 + aw - buttonSlice + 3, rowY + 14, juce::jmax (buttonSlice - 6, 0), juce::jmax (rh - 28, 0));
}

void EqualizerEditor::paint (juce::Graphics& g)
{
    const auto p = plotArea;
    const juce::Rectangle<float> panel (p.getX() - 30.0f, p.getY() - 12.0f, juce::jmax (p.getWidth() + 60.0f, 0.0f), juce::jmax (p.getHeight() + 24.0f, 0.0f));

    g.setColour (kBackground.darker (0.25f));
    g.fillRoundedRectangle (panel, 7.0f);

    g.setFont (makeUiFont().withHeight (10.0f));

    for (const auto v : { -12, -6, 0, 6, 12 })
    {
        const auto y = yForGain ((float) v);
        g.setColour (kText.withAlpha ((juce::uint8) (v == 0 ? 56 : 18)));

        // Truncating y to a whole pixel keeps the one-pixel line sharp.
        if (p.getWidth() > 0.0f)
            g.fillRect (p.getX(), (float) (int) y, p.getWidth(), 1.0f);

        g.setColour (kTextDim);
        g.drawText (juce::String (v), juce::Rectangle<int> ((int) (p.getX() - 28.0f), (int) (y - 7.0f), 25, 14), juce::Justification::centred, false);
    }

    for (const auto f : { 20.0f, 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f, 20000.0f })
    {
        const auto x = xForFrequency (f);
        g.setColour (kText.withAlpha ((juce::uint8) 15));

        if (p.getHeight() > 0.0f)
            g.fillRect ((float) (int) x, p.getY(), 1.0f, p.getHeight());

        g.setColour (kTextDim);
        g.drawText (frequencyLabel (f), juce::Rectangle<int> ((int) (x - 18.0f), (int) (p.getY() + p.getHeight() + 14.0f), 36, 14), juce::Justification::centred, false);
    }

    {
        // Summed bands can exceed the plot's range, so the drawing is clipped to the panel. The
        // scope restores the clip before the texts below.
        const juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (panel.getSmallestIntegerContainer());

        const auto selected = createCurvePath (response.getBandDb (selectedBand));
        auto shade = selected;
        // Runs back along the 0 dB line, so the fill covers the area between the curve and zero
        // for boosts and cuts alike.
        shade.lineTo (p.getRight(), p.getY() + p.getHeight() * 0.5f);
        shade.lineTo (p.getX(), p.getY() + p.getHeight() * 0.5f);
        shade.closeSubPath();
        g.setColour (kAccentTeal.withAlpha ((juce::uint8) 31));
        g.fillPath (shade);
        g.setColour (kAccentTeal.withAlpha ((juce::uint8) 153));
        g.strokePath (selected, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

        const auto total = createCurvePath (response.getTotalDb());
        // A wide, faint stroke under the solid one gives the total curve a glow.
        g.setColour (kAccent.withAlpha ((juce::uint8) 20));
        g.strokePath (total, juce::PathStrokeType (7.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        g.setColour (kAccent);
        g.strokePath (total, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

        // Drawn after the curves to stay on top. Positions come from the current parameters, so
        // during a drag the handles can lead the curves until the next timer tick.
        for (int band = 0; band < numBands; ++band)
        {
            const auto centre = getHandlePosition (band);
            const auto isSelected = band == selectedBand;
            const auto r = isSelected ? 7.0f : 5.0f;
            const juce::Rectangle<float> circle (centre.x - r, centre.y - r, 2.0f * r, 2.0f * r);

            g.setColour (isSelected ? kAccent : kPanel);
            g.fillEllipse (circle);
            g.setColour (isSelected ? kAccent : kAccent.withAlpha ((juce::uint8) 153));
            g.drawEllipse (circle, 1.5f);
        }
    }

    g.setColour (kTextDim);
    g.setFont (makeUiFont().withHeight (11.0f));
    // Bands count from 0 internally and from 1 on screen, so index 7 reads "BAND 8".
    g.drawText ("BAND " + juce::String (selectedBand + 1) + "  /  BELL", juce::Rectangle<int> (18, getHeight() - 64, 140, 16), juce::Justification::centredLeft, true);
    g.drawText ("Drag: frequency / gain     Scroll: Q     Double-click: add / reset     Ctrl: fine",
                juce::Rectangle<int> (170, getHeight() - 64, getWidth() - 185, 16),
                juce::Justification::centredRight,
                true);
}

} // namespace vantor
