#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vantor
{

/** Gives a slider already bound to a module parameter the common knob look and behaviour:
    rotary vertical drag, editable value box below, unit suffix, tooltip and a double-click
    return to the parameter's default. Call it after the slider's attachment exists. */
void configureKnob (juce::Slider& slider,
                    juce::AudioProcessorValueTreeState& state,
                    const juce::String& parameterID,
                    const juce::String& label,
                    const juce::String& suffix);

/** Paints the knob's caption (its component name) in the strip just above it. */
void drawKnobLabel (juce::Graphics& g, const juce::Slider& knob);

/** Paints a rounded section panel with its title and, when not empty, a subtitle. */
void drawPanel (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title, const juce::String& subtitle);

} // namespace vantor
