#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantor
{

/** A vertical meter of 30 segments from -60 to +6 dB showing one linear peak level. The owner
    writes the level and repaints; the meter has no timer and no ballistics. */
class LevelMeter : public juce::Component
{
public:
    LevelMeter();
    ~LevelMeter() override;

    void paint (juce::Graphics& g) override;

    /** Linear peak amplitude shown (1 = full scale). */
    float level = 0.0f;

    static constexpr int numSegments = 30;
    static constexpr float minDb = -60.0f;
    static constexpr float maxDb = 6.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};

} // namespace vantor
