#include "assistant/analysis/CalibrationChain.h"

#include "assistant/AnalysisCancelled.h"
#include "assistant/SuggestionApplier.h"
#include "engine/modules/DynamicEqModule.h"
#include "engine/modules/EqualizerModule.h"
#include "engine/modules/GainModule.h"
#include "engine/modules/MultibandCompressorModule.h"
#include "engine/modules/StereoImagerModule.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <thread>
#include <vector>

namespace vantor
{

namespace
{
/** Runs one module over blocks [first, last) of the channels, in place. The channel pointers
    are taken once, before any thread starts: asking the buffer for them marks it as written. */
void processBlocks (juce::AudioProcessor& module, float* const* channels, int numChannels, int numSamples, int first, int last)
{
    juce::MidiBuffer midi;

    for (int b = first; b < last; ++b)
    {
        const auto start = b * CalibrationChain::blockSize;
        juce::AudioBuffer<float> block (channels, numChannels, start, std::min (CalibrationChain::blockSize, numSamples - start));
        module.processBlock (block, midi);
    }
}

/** Progress of a pipelined render: how many blocks each module has finished. Each module's
    count has its own lock and signal, so finishing a block wakes only the module after it. */
struct PipelineProgress
{
    struct Stage
    {
        std::mutex lock;
        std::condition_variable changed;
        int finished = 0;
    };

    std::array<Stage, CalibrationChain::numModules> stages;
    std::atomic<bool> stopping { false }; // abandoned

    void publish (int module, int blocks)
    {
        auto& stage = stages[(size_t) module];

        {
            const std::lock_guard<std::mutex> guard (stage.lock);
            stage.finished = blocks;
        }

        stage.changed.notify_one();
    }

    void abandon()
    {
        for (auto& stage : stages)
        {
            {
                const std::lock_guard<std::mutex> guard (stage.lock);
                stopping = true;
            }

            stage.changed.notify_all();
        }
    }

    /** Waits until module has finished more than `blocks` blocks; returns how many, or -1 once
        the render is abandoned. */
    int waitBeyond (int module, int blocks)
    {
        auto& stage = stages[(size_t) module];
        std::unique_lock<std::mutex> guard (stage.lock);
        stage.changed.wait (guard, [&] { return stopping.load() || stage.finished > blocks; });
        return stopping ? -1 : stage.finished;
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
    {
        // Applying skips a value that is not finite, so the module keeps its default.
        if (! std::isfinite (outputGain))
            return gain->convertFrom0to1 (gain->getDefaultValue());

        return gain->getNormalisableRange().snapToLegalValue (outputGain);
    }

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
    const auto numSamples = audio.getNumSamples();
    const auto numBlocks = (numSamples + blockSize - 1) / blockSize;
    auto* const* channels = audio.getArrayOfWritePointers();

    for (int b = 0; b < numBlocks; ++b)
    {
        throwIfCancelled (isCancelled);

        for (auto& module : modules)
            processBlocks (*module, channels, numChannels, numSamples, b, b + 1);
    }
}

void CalibrationChain::renderPipelined (juce::AudioBuffer<float>& audio, int numChannels, const std::function<bool()>& isCancelled)
{
    // Module m runs block b only after module m - 1 has finished it, and every module keeps its
    // own block order, so each module sees exactly the input it would see in a single-threaded
    // render. The calling thread runs the first module and is the only one that asks isCancelled.
    const auto numSamples = audio.getNumSamples();
    const auto numBlocks = (numSamples + blockSize - 1) / blockSize;
    auto* const* channels = audio.getArrayOfWritePointers();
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

                        // One block at a time, so that a cancellation stops this module within a block.
                        for (; done < available && ! progress.stopping; ++done)
                        {
                            processBlocks (*modules[(size_t) m], channels, numChannels, numSamples, done, done + 1);
                            progress.publish (m, done + 1);
                        }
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
            processBlocks (*modules[0], channels, numChannels, numSamples, b, b + 1);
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
