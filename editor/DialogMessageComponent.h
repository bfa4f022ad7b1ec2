#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The message of an assistant dialog: word-wrapped, centred text in a 360 by 88 box that ignores
    the mouse. The owner may replace the text while the dialog is open and repaint. */
class DialogMessageComponent : public juce::Component
{
public:
    explicit DialogMessageComponent (const juce::String& text);
    ~DialogMessageComponent() override;

    void paint (juce::Graphics& g) override;

    juce::String message;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DialogMessageComponent)
};
