#include "editor/Palette.h"

namespace
{
// A face that is not installed still "loads", with per-glyph fallback and wrong metrics (text
// drawn low, bold lost), so the named face is used only when the system lists it.
juce::String chooseUiTypefaceName()
{
    const juce::String preferred ("Segoe UI");

    if (juce::Font::findAllTypefaceNames().contains (preferred))
        return preferred;

    return juce::Font::getDefaultSansSerifFontName();
}
} // namespace

juce::Font makeUiFont()
{
    static const juce::String typefaceName = chooseUiTypefaceName();
    return juce::Font (typefaceName, 14.0f, juce::Font::plain);
}
