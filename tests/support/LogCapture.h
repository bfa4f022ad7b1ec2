#pragma once

#include <juce_core/juce_core.h>

namespace testsupport
{

/** Collects every line written through juce::Logger while it exists, then
    puts the previous logger back. */
class LogCapture : public juce::Logger
{
public:
    LogCapture()
        : previous (juce::Logger::getCurrentLogger())
    {
        juce::Logger::setCurrentLogger (this);
    }

    ~LogCapture() override { juce::Logger::setCurrentLogger (previous); }

    juce::StringArray lines;

protected:
    void logMessage (const juce::String& message) override { lines.add (message); }

private:
    juce::Logger* previous;
};

} // namespace testsupport
