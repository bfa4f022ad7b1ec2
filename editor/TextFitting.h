#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vantor
{

/** The narrowest a line of text is drawn, as a share of its natural width: below this, the line
    is drawn smaller instead. */
constexpr float narrowestTextScale = 0.9f;

/** Draws one line of text in the context's current font, within area. A line that fits is drawn
    exactly as juce::Graphics::drawText draws it (without ellipsis). One that is too wide, as in a
    fallback face with wider glyphs than the face the layout was made for, is first narrowed, down
    to narrowestTextScale of its width, and then made smaller until it fits: it is never cut. */
void drawFittedLine (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Justification justification);

/** The same for an integer area. */
void drawFittedLine (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification justification);

} // namespace vantor
