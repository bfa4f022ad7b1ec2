#include "assistant/analysis/CalibrationChain.h"

#include "assistant/AnalysisCancelled.h"
#include "assistant/SuggestionApplier.h"
#include "engine/modules/DynamicEqModule.h"
#include "engine/modules/EqualizerModule.h"
#include "engine/modules/GainModule.h"
#include "engine/modules/MultibandCompressorModule.h"
#include "engine/modules/StereoImagerModule.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <thread>
#include <vector>

namespace vantor
{

namespace
{
/** Runs one module over blocks [first, last) of audio, in place. */
void processBlocks (juce::AudioProcessor& module, juce::AudioBuffer<float>& audio, int numChannels, int first, int last)
{
    juce::MidiBuffer midi;
    const auto numSamples = audio.getNumSamples();

    for (int b = first; b < last; ++b)
    {
        const auto start = b * CalibrationChain::blockSize;
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), numChannels, start, std::min (CalibrationChain::blockSize, numSamples - start));
        module.processBlock (block, midi);
    }
}

/** Progress of a pipelined render: how many blocks each module has finished. */
struct PipelineProgress
{
    std::mutex lock;
    std::condition_variable changed;
    std::array<int, CalibrationChain::numModules> finished {};
    bool abandoned = false;

    void publish (int module, int blocks)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            finished[(size_t) module] = blocks;
        }

        changed.notify_all();
    }

    void abandon()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            abandoned = true;
        }

        changed.notify_all();
    }

    /** Waits until module has finished more than `blocks` blocks; returns how many, or -1 once
        the render is abandoned. */
    int waitBeyond (int module, int blocks)
    {
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [&] { return abandoned || finished[(size_t) module] > blocks; });
        return abandoned ? -1 : finished[(size_t) module];
    }
};
} // namespace

CalibrationChain::CalibrationChain (Threading threadingToUse)
    : threading (threadingToUse)
{
    modules[0] = std::make_unique<EqualizerModule>();
    modules[1] = std::make_unique<DynamicEqModule>();
    modules[2] = std::make_unique<MultibandCompressorModule>();
    modules[3] = std::make_unique<StereoImagerModule>();
    modules[4] = std::make_unique<GainModule>();
}

CalibrationChain::~CalibrationChain() = default;

juce::AudioProcessor& CalibrationChain::getModule (int index) const
{
    return *modules[(size_t) index];
}

float CalibrationChain::snapOutputGain (float outputGain) const
{
    const auto& parameters = modules[4]->getParameters();

    if (auto* gain = parameters.isEmpty() ? nullptr : dynamic_cast<juce::RangedAudioParameter*> (parameters[0]))
        return gain->getNormalisableRange().snapToLegalValue (outputGain);

    return outputGain;
}

void CalibrationChain::render (const MasteringParameters& record,
                               juce::AudioBuffer<float>& audio,
                               int numChannels,
                               double sampleRate,
                               const std::function<bool()>& isCancelled)
{
    const std::lock_guard<std::mutex> guard (renderLock);
    const auto channels = juce::jlimit (1, 2, std::min (numChannels, audio.getNumChannels()));

    for (auto& module : modules)
    {
        // Applying skips the fields it cannot use (not finite), which then keep their defaults in
        // new modules: start every parameter from its default so the last render leaves nothing.
        for (auto* parameter : module->getParameters())
            parameter->setValueNotifyingHost (parameter->getDefaultValue());

        applyParametersToModule (*module, record);
        module->setPlayConfigDetails (channels, channels, sampleRate, blockSize);
        module->prepareToPlay (sampleRate, blockSize);
    }

    if (threading == Threading::pipelined && audio.getNumSamples() > blockSize)
        renderPipelined (audio, channels, isCancelled);
    else
        renderSingleThreaded (audio, channels, isCancelled);
}

void CalibrationChain::renderSingleThreaded (juce::AudioBuffer<float>& audio, int numChannels, const std::function<bool()>& isCancelled)
{
    const auto numBlocks = (audio.getNumSamples() + blockSize - 1) / blockSize;

    for (int b = 0; b < numBlocks; ++b)
    {
        throwIfCancelled (isCancelled);

        for (auto& module : modules)
            processBlocks (*module, audio, numChannels, b, b + 1);
    }
}

void CalibrationChain::renderPipelined (juce::AudioBuffer<float>& audio, int numChannels, const std::function<bool()>& isCancelled)
{
    // Module m runs block b only after module m - 1 has finished it, and every module keeps its
    // own block order, so each module sees exactly the input it would see in a single-threaded
    // render. The calling thread runs the first module and is the only one that asks isCancelled.
    const auto numBlocks = (audio.getNumSamples() + blockSize - 1) / blockSize;
    PipelineProgress progress;
    std::vector<std::thread> helpers;
    std::vector<std::exception_ptr> failures ((size_t) numModules);
    helpers.reserve ((size_t) numModules - 1);

    const auto stopHelpers = [&] {
        progress.abandon();

        for (auto& helper : helpers)
            helper.join();
    };

    try
    {
        for (int m = 1; m < numModules; ++m)
        {
            // Helpers run at the default, time-shared priority: below a host's real-time audio
            // threads, like the pool thread they work for.
            helpers.emplace_back ([&, m] {
                const juce::ScopedNoDenormals noDenormals;

                try
                {
                    for (int done = 0; done < numBlocks;)
                    {
                        const auto available = progress.waitBeyond (m - 1, done);

                        if (available < 0)
                            return;

                        processBlocks (*modules[(size_t) m], audio, numChannels, done, available);
                        done = available;
                        progress.publish (m, done);
                    }
                }
                catch (...)
                {
                    failures[(size_t) m] = std::current_exception();
                    progress.abandon();
                }
            });
        }

        for (int b = 0; b < numBlocks; ++b)
        {
            throwIfCancelled (isCancelled);
            processBlocks (*modules[0], audio, numChannels, b, b + 1);
            progress.publish (0, b + 1);
        }

        for (int done = 0; done < numBlocks;)
        {
            done = progress.waitBeyond (numModules - 1, done);

            if (done < 0)
                break;
        }
    }
    catch (...)
    {
        stopHelpers();
        throw;
    }

    stopHelpers();

    for (const auto& failure : failures)
        if (failure != nullptr)
            std::rethrow_exception (failure);
}

} // namespace vantor
