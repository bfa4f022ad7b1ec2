#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's colours. Every component draws with these; none spells a colour of its own.
inline const juce::Colour kBackground { 0xff252525 };
inline const juce::Colour kPanel { 0xff303030 };
inline const juce::Colour kText { 0xffe8e6dc };
inline const juce::Colour kTextDim { 0xffaaa9a1 };
inline const juce::Colour kAccent { 0xffffde70 };
inline const juce::Colour kAccentTeal { 0xff8dbbb4 };

/** The editor's UI font, plain at height 14: "Segoe UI" where it is installed, otherwise the
    platform's default sans-serif face (whose bold style is real, not synthesised). Callers change
    the height or style of their copy. */
juce::Font makeUiFont();
