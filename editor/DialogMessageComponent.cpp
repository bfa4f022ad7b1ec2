/*
 * Draws a dialog's message, laying the text out again at each paint, so a changed message needs
 * only a repaint.
 */
#include "editor/DialogMessageComponent.h"

#include "editor/Palette.h"

#include <cmath>

namespace
{
constexpr int margin = 8;
} // namespace

DialogMessageComponent::DialogMessageComponent (const juce::String& text)
    : message (text)
{
    // Clicks and drags pass through to the dialog window behind.
    setInterceptsMouseClicks (false, false);
    setSize (360, 88);
}

DialogMessageComponent::~DialogMessageComponent() = default;

void DialogMessageComponent::paint (juce::Graphics& g)
{
    juce::AttributedString text;
    text.append (message, makeUiFont().withHeight (14.0f), kText);
    text.setJustification (juce::Justification::centred);
    text.setWordWrap (juce::AttributedString::byWord);

    const auto textWidth = juce::jmax (getWidth() - 2 * margin, 0);
    juce::TextLayout layout;
    layout.createLayout (text, (float) textWidth);

    const auto textHeight = (int) std::ceil (layout.getHeight());
    // Centres the text between the margins: at height 88, text 34 high starts at (72 - 34) / 2 + 8
    // = 27. Text taller than 72 starts at the top margin.
    const auto y = juce::jmax ((juce::jmax (getHeight() - 2 * margin, 0) - textHeight) / 2, 0) + margin;

    layout.draw (g, juce::Rectangle<int> (margin, y, textWidth, textHeight).toFloat());
}
