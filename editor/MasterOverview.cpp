/*
 * Offers five broad controls over the equalizer, imager and maximizer modules: three tone knobs,
 * doubled by handles on a response curve, a stereo width and a loudness. A control keeps no value
 * of its own; it shows the mean of its parameters, and an edit shifts them by one common
 * difference. Edits from knobs and handles meet in setControlValue, and setControlGesture frames
 * the drags so that the host sees a begin and an end. In the other direction a timer reads the
 * parameters back into the knobs and the curve while the page is showing.
 */
#include "editor/MasterOverview.h"

#include "editor/Palette.h"
#include "engine/VantorAudioProcessor.h"
#include "engine/modules/EqualizerModule.h"
#include "engine/modules/MaximizerModule.h"
#include "engine/modules/StereoImagerModule.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float bodyStartHz = 250.0f; // bands below belong to "Bass"
constexpr float airStartHz = 3000.0f; // bands from here up belong to "Air"
constexpr float widthScale = 100.0f; // widths are factors, the knob shows percent
constexpr float handleReach = 24.0f; // a press strictly closer than this takes a handle
constexpr float toneRangeDb = 12.0f;
// Dragging a handle over the full plot height changes its control by 24 dB, while the axis spans
// 30, so dragging and drawing use separate scales.
constexpr float dragDbPerPlotHeight = 24.0f;
constexpr float plotRangeDb = 30.0f; // +-15 dB over the plot's height
constexpr float lowestHz = 20.0f;
// The ratio of the axis ends: it runs from 20 Hz to 1000 times that, 20 kHz, and log (f /
// lowestHz) / log (decades) maps it to 0..1.
constexpr float decades = 1000.0f;

// In control order: handles 0, 1 and 2 are also used as the indexes of the bass, body and air
// controls.
constexpr std::array<float, MasterOverview::numHandles> handleFrequencies { 80.0f, 1000.0f, 10000.0f };

struct ControlSpec
{
    double minimum, maximum, doubleClickValue;
    const char* suffix;
    const char* tooltip;
};

constexpr const char* toneTooltip = "Broad tonal adjustment; preserves the assistant's finer EQ shape. Double-click for neutral.";

// Indexed by control number, so the rows must keep the order of the controls: three tones, width,
// loudness.
constexpr std::array<ControlSpec, MasterOverview::numControls> controlSpecs { {
    { -12.0, 12.0, 0.0, " dB", toneTooltip },
    { -12.0, 12.0, 0.0, " dB", toneTooltip },
    { -12.0, 12.0, 0.0, " dB", toneTooltip },
    { 0.0, 200.0, 100.0, " %", "Stereo width above the bass band. 100% is unchanged; bass width is preserved." },
    { 0.0, 60.0, 0.0, " dB", "Limiter drive. More level means more limiting; compare at a similar listening volume." },
} };

// A parameter's value in its own units, snapped to its interval.
float currentValue (const juce::RangedAudioParameter& p)
{
    const auto& range = p.getNormalisableRange();
    // getValue is normalised; it is limited to 0..1 first because the range conversion expects
    // that interval.
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p.getValue())));
}

// Gives null for an unknown id. The constructor stores such nulls, and the code that uses the
// pointers checks for them.
juce::RangedAudioParameter* findParameter (juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    return state.getParameter (id);
}

float clampToPlot (float db)
{
    return juce::jlimit (-plotRangeDb * 0.5f, plotRangeDb * 0.5f, db);
}
} // namespace

MasterOverview::MasterOverview (VantorAudioProcessor& p)
    : processor (p)
{
    // Modules are found by type, so their place in the chain does not matter; of two of the same
    // type the later one is kept. An empty node gives null, which fails every cast.
    for (auto& node : processor.moduleNodes)
    {
        auto* module = node != nullptr ? node->getProcessor() : nullptr;

        if (auto* eq = dynamic_cast<vantor::EqualizerModule*> (module))
            equalizer = eq;
        else if (auto* im = dynamic_cast<vantor::StereoImagerModule*> (module))
            imager = im;
        else if (auto* max = dynamic_cast<vantor::MaximizerModule*> (module))
            maximizer = max;
    }

    if (equalizer != nullptr)
    {
        for (int band = 0; band < vantor::EqualizerResponse::numBands; ++band)
        {
            bandGains[(size_t) band] = findParameter (equalizer->parameters, vantor::EqualizerModule::bandParameterId ("Gain", band));
            bandFrequencies[(size_t) band] = findParameter (equalizer->parameters, vantor::EqualizerModule::bandParameterId ("Freq", band));
        }

        bypasses[0] = findParameter (equalizer->parameters, "Bypass");
        response = std::make_unique<vantor::EqualizerResponse> (*equalizer, numCurvePoints);
    }

    if (imager != nullptr)
    {
        // Only the bands above the bass are listed, which is how the width control leaves the bass
        // width as it is.
        widths = { findParameter (imager->parameters, "LowMidWidth"),
                   findParameter (imager->parameters, "HighMidWidth"),
                   findParameter (imager->parameters, "HighWidth") };
        bypasses[1] = findParameter (imager->parameters, "Bypass");
    }

    if (maximizer != nullptr)
    {
        threshold = findParameter (maximizer->parameters, "Threshold");
        bypasses[2] = findParameter (maximizer->parameters, "Bypass");
    }

    for (int i = 0; i < numControls; ++i)
    {
        auto& knob = controls[(size_t) i];
        const auto& spec = controlSpecs[(size_t) i];

        addAndMakeVisible (knob);
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 92, 22);
        knob.setScrollWheelEnabled (false);
        knob.setName (controlNames[(size_t) i]);
        knob.setRange (spec.minimum, spec.maximum, 0.1);
        knob.setTextValueSuffix (spec.suffix);
        knob.setDoubleClickReturnValue (true, spec.doubleClickValue);
        knob.setTooltip (spec.tooltip);
        // Slider calls onDragStart before the first value change of a drag and onDragEnd after the
        // last, so the edits fall inside the gesture.
        knob.onDragStart = [this, i] { controlDragStarted (i); };
        knob.onDragEnd = [this, i] { controlDragEnded (i); };
        knob.onValueChange = [this, i] { controlValueChanged (i); };
    }

    // Fills the knobs and the curve before the first tick, so the page opens with the parameters'
    // present values.
    refreshKnobs();
    updateCurve();
    startTimer (timerIntervalMs);
}

MasterOverview::~MasterOverview()
{
    stopTimer();

    // A drag cut short by the page closing must not leave the host with a held touch.
    for (int i = 0; i < numControls; ++i)
        setControlGesture (i, false);
}

//==============================================================================
std::vector<juce::RangedAudioParameter*> MasterOverview::getControlParameters (int control) const
{
    std::vector<juce::RangedAudioParameter*> result;

    switch (control)
    {
        case bass:
        case body:
        case air:
            if (equalizer == nullptr)
                break;

            for (size_t band = 0; band < bandGains.size(); ++band)
            {
                if (bandGains[band] == nullptr || bandFrequencies[band] == nullptr)
                    continue;

                const auto f = currentValue (*bandFrequencies[band]);
                const auto zone = f < bodyStartHz ? bass : (f < airStartHz ? body : air);

                if (zone == control)
                    result.push_back (bandGains[band]);
            }
            break;

        case width:
            if (imager != nullptr)
                for (auto* w : widths)
                    if (w != nullptr)
                        result.push_back (w);
            break;

        case loudness:
            if (maximizer != nullptr && threshold != nullptr)
                result.push_back (threshold);
            break;

        default:
            break;
    }

    return result;
}

// The mean of the parameters in the knob's units: width factors of 1.0, 1.2 and 1.4 show 120 %,
// and a threshold of -6 dB shows 6 dB of loudness. Without parameters it is 0, which also avoids
// dividing by zero.
float MasterOverview::getControlValue (int control) const
{
    const auto parameters = getControlParameters (control);

    if (parameters.empty())
        return 0.0f;

    auto sum = 0.0f;

    for (auto* p : parameters)
        sum += currentValue (*p);

    const auto mean = sum / (float) parameters.size();

    if (control == width)
        return mean * widthScale;

    if (control == loudness)
        return -mean;

    return mean;
}

juce::RangedAudioParameter* MasterOverview::getOwnerBypass (int control) const
{
    if (control >= bass && control <= air)
        return bypasses[0];

    if (control == width)
        return bypasses[1];

    if (control == loudness)
        return bypasses[2];

    return nullptr;
}

// Shifts the parameters by the difference between the new value and their present mean, which
// keeps the offsets between them: gains of 2 and 4 dB have the mean 3, and a new value of 5 makes
// them 4 and 6.
void MasterOverview::setControlValue (int control, float newValue)
{
    if (control < 0 || control >= numControls)
        return;

    auto d = newValue - getControlValue (control);

    // Turns the difference into parameter units: from 120 to 150 % is 0.3 as a width factor, and
    // from 6 to 8 dB of loudness lowers the threshold by 2.
    if (control == width)
        d /= widthScale;
    else if (control == loudness)
        d = -d; // more loudness is a lower threshold

    auto parameters = getControlParameters (control);

    // A band that automation moved into the zone during a drag has no gesture open: it waits for
    // the next drag rather than being edited unframed.
    if (gestureHeld[(size_t) control])
    {
        const auto& held = gestureParameters[(size_t) control];
        parameters.erase (std::remove_if (parameters.begin(), parameters.end(), [&held] (auto* p) { return std::find (held.begin(), held.end(), p) == held.end(); }),
                          parameters.end());
    }

    for (auto* p : parameters)
    {
        const auto& range = p->getNormalisableRange();
        // Each parameter stops at its own range limit; from then on the mean moves less than asked
        // and the offsets between the parameters change.
        const auto target = juce::jlimit (range.start, range.end, currentValue (*p) + d);
        p->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (target)));
    }

    // Any edit of a control switches its module on again; no gesture, as for the rack's button.
    if (auto* bypass = getOwnerBypass (control); bypass != nullptr && bypass->getValue() != 0.0f)
        bypass->setValueNotifyingHost (0.0f);

    // Makes the next updateCurve copy and repaint even if the response reports nothing stale. The
    // knobs are refreshed at once, so dragging a handle moves its knob too.
    curveDirty = true;
    refreshKnobs();
}

// Keeps begin and end calls paired for each control: a start first ends a gesture still held, and
// an end with none held does nothing, which lets the destructor call it for every control.
void MasterOverview::setControlGesture (int control, bool starting)
{
    if (control < 0 || control >= numControls)
        return;

    auto& held = gestureParameters[(size_t) control];

    // End exactly what was begun, whatever the parameters' membership is now.
    if (gestureHeld[(size_t) control])
    {
        for (auto* p : held)
            p->endChangeGesture();

        held.clear();
        gestureHeld[(size_t) control] = false;
    }

    if (! starting)
        return;

    // Stored rather than worked out again at the end, because a band may have left the zone by
    // then and its gesture would stay open. The flag is set even for an empty list, so a band that
    // arrives during the drag is still left out by setControlValue.
    held = getControlParameters (control);
    gestureHeld[(size_t) control] = true;

    for (auto* p : held)
        p->beginChangeGesture();
}

void MasterOverview::controlDragStarted (int control)
{
    // Makes refreshKnobs leave this knob alone, so that the value read back from the parameters
    // does not pull against the pointer.
    knobDragged[(size_t) control] = true;
    setControlGesture (control, true);
}

void MasterOverview::controlDragEnded (int control)
{
    knobDragged[(size_t) control] = false;
    setControlGesture (control, false);
}

void MasterOverview::controlValueChanged (int control)
{
    // Values written by refreshKnobs are not edits; the flag keeps them from feeding back into the
    // parameters.
    if (! refreshingControls)
        setControlValue (control, (float) controls[(size_t) control].getValue());
}

//==============================================================================
void MasterOverview::timerCallback()
{
    // A hidden page does no refreshing and catches up on the first tick after it is shown again.
    if (isShowing())
        refreshFromParameters();
}

void MasterOverview::refreshFromParameters()
{
    refreshKnobs();
    updateCurve();
}

void MasterOverview::refreshKnobs()
{
    refreshingControls = true;

    for (int i = 0; i < numControls; ++i)
    {
        auto& knob = controls[(size_t) i];

        // A knob being pressed or dragged keeps its own value; the others follow automation and
        // edits made elsewhere.
        if (! knob.isMouseButtonDown() && ! knobDragged[(size_t) i])
            knob.setValue (getControlValue (i), juce::dontSendNotification);
    }

    refreshingControls = false;
}

bool MasterOverview::isEqualizerBypassed() const
{
    // A missing equalizer counts as bypassed, so the curve is flat in that case too.
    return equalizer == nullptr || (bypasses[0] != nullptr && bypasses[0]->getValue() >= 0.5f);
}

double MasterOverview::currentRate() const
{
    return processor.getSampleRate();
}

double MasterOverview::getCurveFrequency (int i) const noexcept
{
    // An index out of range is clamped to the nearest end point; 0 means there is no response to
    // ask.
    return response != nullptr ? response->getPointFrequency (juce::jlimit (0, numCurvePoints - 1, i)) : 0.0;
}

bool MasterOverview::updateCurve()
{
    const auto bypassed = isEqualizerBypassed();
    // Switching the bypass is a change in itself: the drawn curve differs then even if the
    // response is not stale.
    auto changed = curveDirty || bypassed != curveBypassed;

    // While the equalizer is bypassed the curve is flat: nothing to compute.
    if (! bypassed && response != nullptr && response->isStale (currentRate()))
        changed = response->update (currentRate()) || changed;

    if (! changed)
        return false;

    if (bypassed || response == nullptr)
        responseDb.fill (0.0f);
    else
        std::copy (response->getTotalDb(), response->getTotalDb() + numCurvePoints, responseDb.begin());

    curveBypassed = bypassed;
    curveDirty = false;
    ++numCurveUpdates;
    repaint();
    return true;
}

//==============================================================================
juce::Point<float> MasterOverview::getHandlePosition (int handle) const
{
    const auto f = handleFrequencies[(size_t) juce::jlimit (0, numHandles - 1, handle)];
    // Position on the logarithmic axis as 0..1: 1000 Hz gives log 50 / log 1000, about 0.566, a
    // little right of the middle.
    const auto t = std::log (f / lowestHz) / std::log (decades);
    const auto index = juce::jlimit (0, numCurvePoints - 1, (int) (t * (float) (numCurvePoints - 1)));
    // The handle rides on the drawn curve, not on its control's mean, and stays within the plot's
    // +-15 dB. At +6 dB it sits 6 / 30 of the plot height above the middle.
    const auto level = clampToPlot (responseDb[(size_t) index]);

    return { plotArea.getX() + t * plotArea.getWidth(),
             plotArea.getY() + plotArea.getHeight() * 0.5f - plotArea.getHeight() * level / plotRangeDb };
}

void MasterOverview::mouseDown (const juce::MouseEvent& event)
{
    for (int h = 0; h < numHandles; ++h)
    {
        if (event.position.getDistanceFrom (getHandlePosition (h)) < handleReach)
        {
            // Closes a drag whose mouseUp did not arrive, since its gesture would otherwise stay
            // open when the handle changes.
            if (draggedHandle >= 0)
                setControlGesture (draggedHandle, false);

            draggedHandle = h;
            dragStartY = event.position.y;
            // The start value and start position are both kept, so mouseDrag works from the whole
            // distance moved and rounding does not add up from event to event.
            dragStartValue = getControlValue (h);
            setControlGesture (h, true);
            return;
        }
    }
}

void MasterOverview::mouseDrag (const juce::MouseEvent& event)
{
    if (draggedHandle < 0 || plotArea.getHeight() <= 0.0f)
        return;

    // y grows downwards, so moving up is positive. In a plot 200 pixels high, 50 pixels up from 3
    // dB add 50 * 24 / 200 = 6 and give 9 dB.
    const auto value = juce::jlimit (-toneRangeDb, toneRangeDb, dragStartValue + (dragStartY - event.position.y) * dragDbPerPlotHeight / plotArea.getHeight());
    setControlValue (draggedHandle, value);
}

void MasterOverview::mouseUp (const juce::MouseEvent&)
{
    if (draggedHandle >= 0)
        setControlGesture (draggedHandle, false);

    draggedHandle = -1;
}

//==============================================================================
void MasterOverview::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto innerWidth = juce::jmax (w - 40, 0);
    const auto innerHeight = juce::jmax (h - 40, 0);
    const auto header = juce::jmin (innerHeight, 42);
    const auto rest = innerHeight - header;
    const auto y0 = 20 + header;
    // Leaves 170 pixels for the knobs, but gives the plot at least 120 and no more than there is:
    // a rest of 398 gives 228, a rest of 250 gives 120.
    const auto plotBand = juce::jmin (juce::jmax (rest - 170, 120), rest);

    plotArea = { 44.0f, (float) (y0 + 16), (float) juce::jmax (innerWidth - 48, 0), (float) juce::jmax (plotBand - 32, 0) };

    const auto gap = juce::jmin (rest - plotBand, 20);
    // The last 20 pixels hold the knob names, which paint draws from 19 pixels above each knob.
    const auto knobY = y0 + plotBand + gap + 20;
    const auto knobHeight = juce::jmax (rest - plotBand - gap - 40, 0);
    // Integer division: an inner width of 818 gives five columns of 163, and the 3 pixels over
    // stay empty at the right.
    const auto column = innerWidth / numControls;

    auto x = 20;
    auto remaining = innerWidth;

    for (auto& knob : controls)
    {
        const auto cw = juce::jmin (column, remaining);
        knob.setBounds (juce::Rectangle<int> (x, knobY, cw, knobHeight).reduced (9, 0));
        x += cw;
        remaining -= cw;
    }
}

void MasterOverview::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto p = plotArea;

    g.setColour (kPanel);
    g.fillRoundedRectangle (5.0f, 5.0f, (float) juce::jmax (w - 10, 0), (float) juce::jmax (h - 10, 0), 8.0f);

    g.setColour (kText);
    g.setFont (17.0f);
    g.drawText ("Shape your master", juce::Rectangle<int> (20, 12, w - 40, 24), juce::Justification::centredLeft, true);
    g.setColour (kTextDim);
    g.setFont (12.0f);
    g.drawText ("Run Cadelle, apply the result, then fine-tune. Drag the three tone handles.", juce::Rectangle<int> (20, 38, w - 40, 20), juce::Justification::centredLeft, true);

    g.setColour (kBackground.darker (0.3f));
    g.fillRoundedRectangle (p.getX() - 12.0f, p.getY() - 4.0f, juce::jmax (p.getWidth() + 24.0f, 0.0f), juce::jmax (p.getHeight() + 8.0f, 0.0f), 5.0f);

    // Has to stay the same mapping as in getHandlePosition, or the handles would leave the curve.
    const auto yForLevel = [&p] (float db) { return p.getY() + p.getHeight() * 0.5f - p.getHeight() * db / plotRangeDb; };

    g.setFont (10.0f);

    for (const auto level : { -12, -6, 0, 6, 12 })
    {
        // Cut to a whole pixel so that the line fills one row instead of blurring over two.
        const auto y = (float) (int) yForLevel ((float) level);
        // The cast selects the 0 to 255 form of withAlpha: 51 is 20 % opaque for the zero line, 18
        // about 7 % for the others.
        g.setColour (kText.withAlpha ((juce::uint8) (level == 0 ? 51 : 18)));

        if (p.getWidth() > 0.0f)
            g.fillRect (p.getX(), y, p.getWidth(), 1.0f);

        g.setColour (kTextDim);
        g.drawText (juce::String (level), juce::Rectangle<int> ((int) (p.getX() + 3.0f), (int) (y - 14.0f), 24, 12), juce::Justification::centredLeft, false);
    }

    for (const auto f : { 30.0f, 100.0f, 1000.0f, 10000.0f })
    {
        const auto x = p.getX() + p.getWidth() * std::log (f / lowestHz) / std::log (decades);
        g.setColour (kText.withAlpha ((juce::uint8) 20));

        if (p.getHeight() > 0.0f)
            g.fillRect ((float) (int) x, p.getY(), 1.0f, p.getHeight());

        g.setColour (kTextDim);
        const auto label = f < 1000.0f ? juce::String ((int) f) : juce::String ((int) (f / 1000.0f)) + "k";
        g.drawText (label, juce::Rectangle<int> ((int) (x - 15.0f), (int) (p.getY() + p.getHeight() + 4.0f), 30, 14), juce::Justification::centred, false);
    }

    juce::Path curve;
    // Path stores three floats for each point here: a marker, x and y.
    curve.preallocateSpace (3 * numCurvePoints + 8);

    for (int i = 0; i < numCurvePoints; ++i)
    {
        // Spreads the points evenly over the width, which takes them as evenly spaced on the
        // logarithmic axis; getHandlePosition relies on the same spacing for its index.
        const auto x = p.getX() + (float) i * p.getWidth() / (float) (numCurvePoints - 1);
        const auto y = yForLevel (clampToPlot (responseDb[(size_t) i]));

        if (i == 0)
            curve.startNewSubPath (x, y);
        else
            curve.lineTo (x, y);
    }

    // Only the copy is closed along the plot's bottom edge for the fill, so the stroke below
    // follows the curve alone.
    auto area = curve;
    area.lineTo (p.getRight(), p.getBottom());
    area.lineTo (p.getX(), p.getBottom());
    area.closeSubPath();
    g.setColour (kAccent.withAlpha ((juce::uint8) 20));
    g.fillPath (area);
    g.setColour (kAccent);
    g.strokePath (curve, juce::PathStrokeType (2.0f));

    for (int handle = 0; handle < numHandles; ++handle)
    {
        const auto centre = getHandlePosition (handle);
        const juce::Rectangle<float> circle (centre.x - 7.0f, centre.y - 7.0f, 14.0f, 14.0f);
        // The disc is filled first so that the curve does not show through the ring. It is drawn
        // with a radius of 7 pixels, while mouseDown accepts a press up to 24 away.
        g.setColour (kBackground);
        g.fillEllipse (circle);
        g.setColour (kAccent);
        g.drawEllipse (circle, 2.0f);
        g.setFont (12.0f);
        g.drawText (controlNames[(size_t) handle], juce::Rectangle<int> ((int) (centre.x - 35.0f), (int) (centre.y - 27.0f), 70, 18), juce::Justification::centred, false);
    }

    g.setColour (kText);
    g.setFont (13.0f);

    for (int i = 0; i < numControls; ++i)
    {
        const auto& knob = controls[(size_t) i];
        g.drawText (controlNames[(size_t) i], juce::Rectangle<int> (knob.getX(), knob.getY() - 19, knob.getWidth(), 18), juce::Justification::centred, false);
    }
}
