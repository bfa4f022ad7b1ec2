#include "editor/LevelMeter.h"

#include "editor/Palette.h"
#include "engine/DspHelpers.h"

#include <cmath>

namespace vantor
{

namespace
{
constexpr float floorDb = -100.0f;
constexpr float yellowFromDb = -18.0f; // segments whose upper edge reaches this turn yellow
constexpr float redFromDb = 0.0f; // ... and red from full scale
constexpr float cornerSize = 2.0f;
} // namespace

LevelMeter::LevelMeter()
{
    // The meter fills its bounds: it paints the window background under its rounded corners
    // itself, so a level change repaints the meter alone.
    setOpaque (true);
}

LevelMeter::~LevelMeter() = default;

void LevelMeter::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, w, h);

    g.fillAll (kBackground);
    g.setColour (juce::Colours::black.withAlpha (0.8f));
    g.fillRoundedRectangle (bounds, cornerSize);

    const auto span = maxDb - minDb;
    const auto levelDb = vantor::gainToDecibels (level, floorDb);
    const auto levelY = h - h * (juce::jlimit (minDb, maxDb, levelDb) - minDb) / span;
    const auto segmentHeight = h / (float) numSegments;

    for (int i = 1; i <= numSegments; ++i)
    {
        const auto top = h - (float) i * segmentHeight;
        const auto lit = top + segmentHeight > levelY;
        const auto upperEdgeDb = ((float) i / (float) numSegments) * span + minDb;

        juce::Colour colour = juce::Colours::white.withAlpha (0.1f);

        if (lit)
            colour = (upperEdgeDb < yellowFromDb ? juce::Colours::lime
                                                 : (upperEdgeDb < redFromDb ? juce::Colours::yellow : juce::Colours::red))
                         .withAlpha (0.8f);

        g.setColour (colour);
        g.fillRect (juce::Rectangle<float> (2.0f, top + 1.0f, w - 4.0f, segmentHeight - 2.0f));
    }

    g.setColour (juce::Colours::cyan.withAlpha (0.2f));
    g.drawRoundedRectangle (bounds, cornerSize, 1.0f);
}

} // namespace vantor
