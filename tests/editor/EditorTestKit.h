#pragma once

#include "engine/VantorAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

// Finds and drives the controls of module editors as a user would.
namespace testsupport
{

/** A mouse event of the main mouse source on component c at pos (component coordinates). */
inline juce::MouseEvent mouseEventAt (juce::Component& c,
                                      juce::Point<float> pos,
                                      juce::Point<float> downPos,
                                      juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                      int numClicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                             pos,
                             mods,
                             juce::MouseInputSource::defaultPressure,
                             0.0f,
                             0.0f,
                             0.0f,
                             0.0f,
                             &c,
                             &c,
                             now,
                             downPos,
                             now,
                             numClicks,
                             pos != downPos);
}

/** Presses the slider at its centre, drags it dy pixels down (negative: up) and releases it. */
inline void dragVertically (juce::Slider& slider, float dy)
{
    const auto centre = slider.getLocalBounds().getCentre().toFloat();
    const auto end = centre.translated (0.0f, dy);
    slider.mouseDown (mouseEventAt (slider, centre, centre));
    slider.mouseDrag (mouseEventAt (slider, centre.translated (0.0f, dy * 0.5f), centre));
    slider.mouseDrag (mouseEventAt (slider, end, centre));
    slider.mouseUp (mouseEventAt (slider, end, centre));
}

/** Puts text into the slider's value box as typing and confirming it does. */
inline void typeValue (juce::Slider& slider, const juce::String& text)
{
    for (auto* child : slider.getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (child))
        {
            label->setText (text, juce::sendNotificationSync);
            return;
        }
    }
}

/** The text the slider's value box shows. */
inline juce::String shownText (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label->getText();

    return {};
}

/** The sliders among c's direct children named caption, in child order. */
inline std::vector<juce::Slider*> slidersNamed (juce::Component& c, const juce::String& caption)
{
    std::vector<juce::Slider*> result;

    for (auto* child : c.getChildren())
        if (auto* slider = dynamic_cast<juce::Slider*> (child); slider != nullptr && slider->getName() == caption)
            result.push_back (slider);

    return result;
}

/** The module parameter with this ID, or null. */
inline juce::RangedAudioParameter* findParameter (juce::AudioProcessor& module, const juce::String& id)
{
    for (auto* p : module.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            return ranged;

    return nullptr;
}

} // namespace testsupport
