#pragma once

#include "engine/VantorAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>

namespace testsupport
{

/** Lays the processor out as a host would (mono or stereo in and out) and prepares it. */
inline void prepareProcessor (VantorAudioProcessor& processor,
                              int numChannels,
                              double sampleRate,
                              int blockSize,
                              juce::AudioProcessor::ProcessingPrecision precision = juce::AudioProcessor::singlePrecision)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    const auto accepted = processor.setBusesLayout (layout);
    jassertquiet (accepted);

    processor.setProcessingPrecision (precision);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

/** The module processor of the chain with this name, or null. */
inline juce::AudioProcessor* findModule (VantorAudioProcessor& processor, const juce::String& name)
{
    for (auto& node : processor.moduleNodes)
        if (node->getProcessor()->getName() == name)
            return node->getProcessor();

    return nullptr;
}

/** True for the host parameters that switch a module off. */
inline bool isBypassParameter (const juce::AudioProcessorParameter& parameter)
{
    const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (&parameter);
    return withId != nullptr && withId->getParameterID().endsWithIgnoreCase ("bypass");
}

/** Writes a seeded random normalised value into every host parameter (but the
    bypass switches unless asked), as host automation does: setValue, then the listeners. */
inline void randomiseHostParameters (VantorAudioProcessor& processor, juce::Random& random, bool includeBypass = false)
{
    for (auto* parameter : processor.hostParameters)
    {
        if (! includeBypass && isBypassParameter (*parameter))
            continue;

        const auto value = random.nextFloat();
        parameter->setValue (value);
        parameter->sendValueChangedMessageToListeners (value);
    }
}

/** Every module parameter's normalised value, by "module_parameter", as a host would list them. */
inline std::map<juce::String, float> allParameterValues (VantorAudioProcessor& processor)
{
    std::map<juce::String, float> values;

    for (auto& node : processor.moduleNodes)
        for (auto* p : node->getProcessor()->getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                values[node->getProcessor()->getName() + "_" + withId->getParameterID()] = withId->getValue();

    return values;
}

/** Names of the chain's modules in order. */
inline juce::StringArray moduleOrder (const VantorAudioProcessor& processor)
{
    juce::StringArray names;

    for (const auto& node : processor.moduleNodes)
        names.add (node->getProcessor()->getName());

    return names;
}

/** What playWhileWorking saw. */
struct OverlapReport
{
    long long samplesWhileWorking = 0; // audio processed while the work was under way
    int workDone = 0; // calls of the work
    int workStepsSeenByAudio = 0; // blocks that found the work count changed since their previous block
    int badBlocks = 0; // blocks with a sample that is not finite or below the test level
};

/** Plays the prepared stereo processor on an audio thread of its own, in 64-sample blocks
    of DC at 0.1 (the default chain passes it at a steady level), while this thread calls
    work (step) again and again. The work starts once the chain has settled and goes on until
    audioSeconds of audio have been processed meanwhile and it has run at least minWork times,
    so the two threads overlap for a fixed amount of audio however fast either is. A sample
    that is not finite or falls below 0.01 is a dropout. */
template <typename Work>
OverlapReport playWhileWorking (VantorAudioProcessor& processor, double sampleRate, double audioSeconds, int minWork, Work&& work)
{
    constexpr int blockSize = 64;
    constexpr int settleBlocks = 400;
    const auto samplesWanted = (long long) std::llround (audioSeconds * sampleRate);

    std::atomic<bool> stop { false }, working { false };
    std::atomic<int> blocks { 0 }, workCount { 0 }, bad { 0 }, stepsSeen { 0 };
    std::atomic<long long> samplesWhileWorking { 0 };

    std::thread audio ([&] {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, blockSize);
        auto lastSeen = -1;

        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.1f, blockSize);

            const auto duringWork = working.load();
            processor.processBlock (buffer, midi);

            if (blocks.fetch_add (1) >= settleBlocks)
            {
                auto dropout = false;

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        dropout = dropout || ! std::isfinite (buffer.getSample (ch, i)) || std::abs (buffer.getSample (ch, i)) < 0.01f;

                if (dropout)
                    ++bad;
            }

            if (duringWork && working.load())
            {
                samplesWhileWorking += blockSize;
                const auto seen = workCount.load();

                if (lastSeen >= 0 && seen != lastSeen)
                    ++stepsSeen;

                lastSeen = seen;
            }
        }
    });

    while (blocks.load() < settleBlocks)
        std::this_thread::yield();

    // A bound on wall time only so that a broken build cannot hang the suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (5);
    working = true;

    for (int step = 0; (samplesWhileWorking.load() < samplesWanted || step < minWork) && std::chrono::steady_clock::now() < deadline; ++step)
    {
        work (step);
        ++workCount;
    }

    working = false;
    stop = true;
    audio.join();

    OverlapReport report;
    report.samplesWhileWorking = samplesWhileWorking.load();
    report.workDone = workCount.load();
    report.workStepsSeenByAudio = stepsSeen.load();
    report.badBlocks = bad.load();
    return report;
}

/** The two threads really overlapped for audioSeconds, and nothing dropped out. */
inline void expectRealOverlapWithoutDropouts (const OverlapReport& report, double sampleRate, double audioSeconds, int minWork)
{
    EXPECT_GE (report.samplesWhileWorking, (long long) std::llround (audioSeconds * sampleRate));
    EXPECT_GE (report.workDone, minWork);
    // The audio thread saw the work advance between its blocks many times: they interleaved.
    EXPECT_GE (report.workStepsSeenByAudio, 10);
    EXPECT_EQ (report.badBlocks, 0);
}

} // namespace testsupport
