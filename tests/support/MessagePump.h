#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// The message loop's single step (Linux). The plug-in is built without modal loops, so the tests
// pump the queue themselves.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace testsupport
{

/** How long a test waits for an event before it fails: far beyond any run, loaded or sanitized,
    so that reaching it means the event never came. */
constexpr int eventTimeoutMs = 60000;

/** Runs the message loop on the calling (message) thread for about the given time. */
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    do
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounterHiRes() < end);
}

/** Runs every message already posted, and every message those post in turn, until none is
    waiting. A message posted from another thread counts once its post has returned. */
inline void pumpPostedMessages()
{
    // The bound only guards against a queue that never empties (a test fault, not a wait).
    for (int i = 0; i < 100000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

/** Waits on the calling thread, without running the message loop, until the condition holds or
    the time runs out; returns the condition. */
inline bool waitWithoutPumping (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        juce::Thread::sleep (1);
    }

    return true;
}

/** Runs the message loop until the condition holds or the time runs out; returns the condition. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

} // namespace testsupport
