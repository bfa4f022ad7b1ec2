#pragma once

#include "support/MessagePump.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace editortest
{

using testsupport::pumpMessages;
using testsupport::pumpPostedMessages;
using testsupport::pumpUntil;
using testsupport::waitWithoutPumping;

/** The first descendant with this component name (or ID), depth first, or null. */
inline juce::Component* findChild (juce::Component& parent, const juce::String& nameOrId)
{
    for (auto* child : parent.getChildren())
    {
        if (child->getName() == nameOrId || child->getComponentID() == nameOrId)
            return child;

        if (auto* found = findChild (*child, nameOrId))
            return found;
    }

    return nullptr;
}

/** The first descendant of this type for which matches holds (any, when it is empty), depth first,
    or null. */
template <typename ComponentType>
ComponentType* findDescendant (juce::Component& parent, const std::function<bool (ComponentType&)>& matches = {})
{
    for (auto* child : parent.getChildren())
    {
        if (auto* c = dynamic_cast<ComponentType*> (child); c != nullptr && (matches == nullptr || matches (*c)))
            return c;

        if (auto* found = findDescendant<ComponentType> (*child, matches))
            return found;
    }

    return nullptr;
}

/** True when there is a screen to put windows on (the tests run under Xvfb). */
inline bool hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

/** Largest per-channel difference between two colours, alpha included. */
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()),
                       std::abs ((int) a.getAlpha() - (int) b.getAlpha()));
}

/** How many pixels of the area lie within the tolerance of the colour. */
inline int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    auto count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += colourDistance (image.getPixelAt (x, y), colour) <= tolerance ? 1 : 0;

    return count;
}

/** An opaque image of the given size filled with one colour, to draw onto. */
inline juce::Image makeCanvas (int width, int height, juce::Colour fill)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (fill);
    return image;
}

} // namespace editortest
