/*
 * Draws a line unchanged if it fits, otherwise with a narrowed and, if needed, smaller copy of the
 * current font.
 */
#include "editor/TextFitting.h"

namespace vantor
{

void drawFittedLine (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Justification justification)
{
    const auto font = g.getCurrentFont();
    const auto width = font.getStringWidthFloat (text);
    const auto room = area.getWidth();

    // Empty text or an empty area also ends here, so the division below never sees a zero width.
    if (width <= room || width <= 0.0f || room <= 0.0f)
    {
        g.drawText (text, area, justification, false);
        return;
    }

    // The glyphs' advances scale with the font, so the narrowed width is room (or a hair under).
    auto scale = room / width;
    auto fitted = font;

    if (scale < narrowestTextScale)
    {
        // Width 200 in room 90 gives scale 0.45: the height halves, the horizontal scale takes
        // 0.9, and 200 * 0.5 * 0.9 = 90.
        fitted = fitted.withHeight (fitted.getHeight() * scale / narrowestTextScale);
        scale = narrowestTextScale;
    }

    fitted = fitted.withHorizontalScale (fitted.getHorizontalScale() * scale);

    // Gives the caller its own font back on return.
    const juce::Graphics::ScopedSaveState saved (g);
    g.setFont (fitted);
    g.drawText (text, area, justification, false);
}

void drawFittedLine (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification justification)
{
    drawFittedLine (g, text, area.toFloat(), justification);
}

} // namespace vantor
