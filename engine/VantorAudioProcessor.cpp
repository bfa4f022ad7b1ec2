#include "engine/VantorAudioProcessor.h"

#include "assistant/AnalysisCancelled.h"
#include "assistant/ReferenceLoader.h"
#include "assistant/SuggestionApplier.h"
#include "editor/VantorAudioProcessorEditor.h"

#include "engine/StateReader.h"
#include "engine/modules/DynamicEqModule.h"
#include "engine/modules/EqualizerModule.h"
#include "engine/modules/GainModule.h"
#include "engine/modules/MaximizerModule.h"
#include "engine/modules/MultibandCompressorModule.h"
#include "engine/modules/StereoImagerModule.h"

#include <cmath>
#include <type_traits>

namespace
{
using Graph = juce::AudioProcessorGraph;

bool isEqualizer (const juce::AudioProcessor& module)
{
    return dynamic_cast<const vantor::EqualizerModule*> (&module) != nullptr;
}

// The equalizer's per-band frequency and Q follow every other parameter in the host's list.
bool isEqualizerBandShape (const juce::AudioProcessor& module, const juce::RangedAudioParameter& parameter)
{
    const auto& id = parameter.getParameterID();
    return isEqualizer (module) && (id.startsWith ("Freq") || id.startsWith ("Q"));
}

template <typename SampleType>
float channelPeak (const juce::AudioBuffer<SampleType>& buffer, int channel)
{
    if (channel >= buffer.getNumChannels() || buffer.getNumSamples() == 0 || buffer.hasBeenCleared())
        return 0.0f;

    return static_cast<float> (buffer.getMagnitude (channel, 0, buffer.getNumSamples()));
}

/** The peaks of a host block, gathered over the pieces it is processed in. */
struct BlockPeaks
{
    float left = 0.0f, right = 0.0f;

    template <typename SampleType>
    void add (const juce::AudioBuffer<SampleType>& piece)
    {
        const auto l = channelPeak (piece, 0);
        left = juce::jmax (left, l);
        right = juce::jmax (right, piece.getNumChannels() >= 2 ? channelPeak (piece, 1) : l);
    }

    void store (std::atomic<float>& leftOut, std::atomic<float>& rightOut) const
    {
        leftOut.store (left);
        rightOut.store (right);
    }
};
} // namespace

VantorAudioProcessor::VantorAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      graph (std::make_unique<juce::AudioProcessorGraph>())
{
    initialiseModuleChain();
    createHostParameters();
}

VantorAudioProcessor::~VantorAudioProcessor()
{
    cancelAssistantRequest();
    assistantPool.removeAllJobs (true, -1); // waits for a running job: it stops at its next check

    // The host parameters outlive the graph (the base class deletes them last),
    // so they must let go of the module parameters first.
    for (auto* parameter : hostParameters)
        parameter->detach();
}

const juce::String VantorAudioProcessor::getName() const
{
    return "Morva Cadelle";
}

int VantorAudioProcessor::getMainBusChannels (bool isInput) const
{
    const auto* bus = getBus (isInput, 0);
    return bus != nullptr ? bus->getNumberOfChannels() : 0;
}

void VantorAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto numIn = getMainBusChannels (true);
    const auto numOut = getMainBusChannels (false);

    // Every module runs with the main bus's channel count; otherwise a mono
    // session would feed each module a silent second channel.
    const auto moduleChannels = juce::jmin (numIn, numOut);

    // The graph holds the modules and their wiring; the processor runs them
    // itself, so it also prepares them itself, before returning. JUCE's graph
    // prepares its nodes only when called on JUCE's message thread and
    // otherwise later, on that thread: a VST 3 host on Linux calls this from a
    // thread of its own (JUCE's message thread is an internal one until the
    // host attaches a run loop for an editor), so the modules would be
    // prepared while audio already runs and the latency read here would be 0.
    graph->setProcessingPrecision (getProcessingPrecision());
    graph->setPlayConfigDetails (numIn, numOut, sampleRate, samplesPerBlock);

    for (auto* io : { inputNode.get(), outputNode.get() })
        if (auto* ioProcessor = dynamic_cast<Graph::AudioGraphIOProcessor*> (io != nullptr ? io->getProcessor() : nullptr))
            ioProcessor->setParentGraph (graph.get()); // takes the graph's channel counts

    for (auto& node : moduleNodes)
    {
        auto* module = node->getProcessor();
        module->setProcessingPrecision (getProcessingPrecision());

        if (moduleChannels == 1 || moduleChannels == 2)
            module->setPlayConfigDetails (moduleChannels, moduleChannels, sampleRate, samplesPerBlock);
        else
            module->setRateAndBufferSizeDetails (sampleRate, samplesPerBlock);

        module->prepareToPlay (sampleRate, samplesPerBlock);
    }

    captureRing.prepare (sampleRate, numIn > 0 ? numIn : 1);

    inputFifo.reset();
    outputFifo.reset();

    rebuildConnections();

    bypassDelayLength = juce::jmax (0, getLatencySamples());
    bypassDelay.setSize (2, juce::jmax (1, bypassDelayLength));
    bypassDelay.clear();
    bypassDelayPosition = 0;

    preparedBlockSize = juce::jmax (1, samplesPerBlock);

    const auto scratchSamples = preparedBlockSize;
    bypassedChainFloat.setSize (2, scratchSamples);
    bypassedChainDouble.setSize (2, scratchSamples);
}

void VantorAudioProcessor::releaseResources()
{
    for (auto& node : moduleNodes)
        node->getProcessor()->releaseResources();
}

bool VantorAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

//==============================================================================
void VantorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processAudio (buffer, midi, false);
}

void VantorAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processAudio (buffer, midi, false);
}

void VantorAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processAudio (buffer, midi, true);
}

void VantorAudioProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processAudio (buffer, midi, true);
}

template <typename SampleType>
void VantorAudioProcessor::processAudio (juce::AudioBuffer<SampleType>& buffer, juce::MidiBuffer& midi, bool hostBypassed)
{
    const juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();

    for (auto ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        if (ch < buffer.getNumChannels())
            buffer.clear (ch, 0, numSamples);

    BlockPeaks inputPeaks, outputPeaks;

    // A host may send more samples than it announced in prepareToPlay. Such a
    // block is run in pieces of the prepared size, so that no module, scratch
    // buffer or FIFO has to grow on the audio thread; the output is the same
    // as for the same audio in prepared-size blocks.
    if (preparedBlockSize <= 0 || numSamples <= preparedBlockSize)
    {
        processPiece (buffer, midi, hostBypassed, inputPeaks, outputPeaks);
    }
    else
    {
        for (int start = 0; start < numSamples; start += preparedBlockSize)
        {
            // A view of the host's mono or stereo channels: no allocation.
            juce::AudioBuffer<SampleType> piece (buffer.getArrayOfWritePointers(),
                                                 buffer.getNumChannels(),
                                                 start,
                                                 juce::jmin (preparedBlockSize, numSamples - start));
            processPiece (piece, midi, hostBypassed, inputPeaks, outputPeaks);
        }
    }

    inputPeaks.store (inputPeakLeft, inputPeakRight);
    outputPeaks.store (outputPeakLeft, outputPeakRight);
}

template <typename SampleType, typename Peaks>
void VantorAudioProcessor::processPiece (juce::AudioBuffer<SampleType>& buffer,
                                         juce::MidiBuffer& midi,
                                         bool hostBypassed,
                                         Peaks& inputPeaks,
                                         Peaks& outputPeaks)
{
    const auto hasChannels = buffer.getNumChannels() > 0;

    if (hasChannels)
        captureRing.write (buffer);

    inputPeaks.add (buffer);

    if (hasChannels)
        inputFifo.push (buffer);

    if (hostBypassed)
        runChainOnCopy (buffer, midi);

    runBypassDelay (buffer, hostBypassed);

    if (! hostBypassed)
        runChain (buffer, midi);

    outputPeaks.add (buffer);

    if (hasChannels)
        outputFifo.push (buffer);
}

template <typename SampleType>
void VantorAudioProcessor::runChain (juce::AudioBuffer<SampleType>& buffer, juce::MidiBuffer& midi) noexcept
{
    // The modules run in place, in the order the graph is wired. JUCE's graph
    // renderer reallocates its output buffer whenever the block size changes,
    // which hosts do freely, so the audio thread walks the wired line itself.
    {
        const juce::SpinLock::ScopedTryLockType sl (chainLock);

        if (sl.isLocked() && publishedChainIsNew)
        {
            audioChain = publishedChain;
            audioChainLength = publishedChainLength;
            publishedChainIsNew = false;
        }
    }

    for (size_t i = 0; i < audioChainLength; ++i)
        audioChain[i]->processBlock (buffer, midi);
}

template <typename SampleType>
void VantorAudioProcessor::runChainOnCopy (const juce::AudioBuffer<SampleType>& buffer, juce::MidiBuffer& midi) noexcept
{
    auto& scratch = [this]() -> juce::AudioBuffer<SampleType>& {
        if constexpr (std::is_same_v<SampleType, float>)
            return bypassedChainFloat;
        else
            return bypassedChainDouble;
    }();

    const auto numChannels = juce::jmin (buffer.getNumChannels(), scratch.getNumChannels());
    const auto chunk = scratch.getNumSamples();

    if (numChannels == 0 || chunk == 0)
        return;

    // Pieces of the prepared size, so that larger blocks need no allocation.
    for (int start = 0; start < buffer.getNumSamples(); start += chunk)
    {
        const auto n = juce::jmin (chunk, buffer.getNumSamples() - start);

        for (int ch = 0; ch < numChannels; ++ch)
            scratch.copyFrom (ch, 0, buffer, ch, start, n);

        juce::AudioBuffer<SampleType> view (scratch.getArrayOfWritePointers(), numChannels, n);
        runChain (view, midi);
    }
}

template <typename SampleType>
void VantorAudioProcessor::runBypassDelay (juce::AudioBuffer<SampleType>& buffer, bool writeOutput) noexcept
{
    const auto length = juce::jmin (bypassDelayLength, bypassDelay.getNumSamples());

    if (length <= 0 || buffer.getNumChannels() == 0)
        return;

    const auto numChannels = juce::jmin (buffer.getNumChannels(), bypassDelay.getNumChannels());
    auto position = bypassDelayPosition;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        auto* line = bypassDelay.getWritePointer (ch);
        position = bypassDelayPosition;

        // In runs up to the line's end, without a test per sample.
        for (int i = 0; i < buffer.getNumSamples();)
        {
            const auto count = juce::jmin (buffer.getNumSamples() - i, length - position);

            for (int k = 0; k < count; ++k)
            {
                const auto delayed = line[position + k];
                line[position + k] = static_cast<double> (data[i + k]);

                if (writeOutput)
                    data[i + k] = static_cast<SampleType> (delayed);
            }

            i += count;
            position += count;

            if (position == length)
                position = 0;
        }
    }

    bypassDelayPosition = position;
}

//==============================================================================
void VantorAudioProcessor::initialiseModuleChain()
{
    graph->clear();
    moduleNodes.clear();

    inputNode = graph->addNode (std::make_unique<Graph::AudioGraphIOProcessor> (Graph::AudioGraphIOProcessor::audioInputNode));
    outputNode = graph->addNode (std::make_unique<Graph::AudioGraphIOProcessor> (Graph::AudioGraphIOProcessor::audioOutputNode));

    std::vector<std::unique_ptr<juce::AudioProcessor>> modules;
    modules.push_back (std::make_unique<vantor::EqualizerModule>());
    modules.push_back (std::make_unique<vantor::DynamicEqModule>());
    modules.push_back (std::make_unique<vantor::MultibandCompressorModule>());
    modules.push_back (std::make_unique<vantor::StereoImagerModule>());
    modules.push_back (std::make_unique<vantor::GainModule>());
    modules.push_back (std::make_unique<vantor::MaximizerModule>());

    for (auto& module : modules)
        moduleNodes.push_back (graph->addNode (std::move (module)));

    rebuildConnections();

    if (onModuleChainChanged)
        notifyModuleChainChanged();
}

void VantorAudioProcessor::rebuildConnections()
{
    using Connection = Graph::Connection;

    // Every change but the last is published later; the last one builds the
    // new render sequence, so audio runs on the old wiring until the new one
    // is complete.
    std::vector<std::pair<Connection, bool>> changes; // (connection, add)

    for (const auto& c : graph->getConnections())
        changes.emplace_back (c, false);

    const auto channels = juce::jmin (getMainBusChannels (true), getMainBusChannels (false), 2);
    std::vector<Connection> additions;

    auto link = [&additions] (Graph::NodeID from, Graph::NodeID to, int ch) {
        additions.push_back ({ { from, ch }, { to, ch } });
    };

    if (moduleNodes.empty())
    {
        for (int ch = 0; ch < channels; ++ch)
            link (inputNode->nodeID, outputNode->nodeID, ch);
    }
    else if (channels > 0)
    {
        for (int ch = 0; ch < channels; ++ch)
            link (inputNode->nodeID, moduleNodes.front()->nodeID, ch);

        for (size_t i = 1; i < moduleNodes.size(); ++i)
            for (int ch = 0; ch < channels; ++ch)
                link (moduleNodes[i - 1]->nodeID, moduleNodes[i]->nodeID, ch);

        for (int ch = 0; ch < channels; ++ch)
            link (moduleNodes.back()->nodeID, outputNode->nodeID, ch);
    }

    for (size_t i = 0; i < changes.size(); ++i)
        graph->removeConnection (changes[i].first, Graph::UpdateKind::async);

    for (const auto& c : additions)
        if (graph->canConnect (c))
            changes.emplace_back (c, true);

    for (size_t i = 0; i < changes.size(); ++i)
    {
        if (! changes[i].second)
            continue;

        const auto isLast = i + 1 == changes.size();
        graph->addConnection (changes[i].first, isLast ? Graph::UpdateKind::sync : Graph::UpdateKind::async);
    }

    // Removals with nothing added afterwards still have to be published.
    if (changes.empty() == false && changes.back().second == false)
        graph->removeIllegalConnections (Graph::UpdateKind::sync);

    const auto latency = publishChain();

    if (channels == 0 && ! moduleNodes.empty())
        return;

    // setLatencySamples tells the host only when the value changed.
    setLatencySamples (latency);
}

int VantorAudioProcessor::publishChain()
{
    // Mirrors the connections just made: the line from the input node through
    // every module that the wiring reaches, in order. Its latency is the sum
    // of theirs, what the graph reports for a line, known without waiting for
    // the graph's own rebuild.
    std::array<juce::AudioProcessor*, maxChainLength> chain {};
    size_t length = 0;
    auto latency = 0;
    auto previous = inputNode != nullptr ? inputNode->nodeID : Graph::NodeID();

    for (auto& node : moduleNodes)
    {
        if (length == maxChainLength || ! graph->isConnected (previous, node->nodeID))
            break;

        chain[length++] = node->getProcessor();
        latency += node->getProcessor()->getLatencySamples();
        previous = node->nodeID;
    }

    const juce::SpinLock::ScopedLockType sl (chainLock);
    publishedChain = chain;
    publishedChainLength = length;
    publishedChainIsNew = true;
    return latency;
}

void VantorAudioProcessor::createHostParameters()
{
    for (auto& node : moduleNodes)
    {
        auto& module = *node->getProcessor();

        for (auto* parameter : module.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (! isEqualizerBandShape (module, *ranged))
                    addHostParameter (module.getName(), *ranged);
    }

    for (auto& node : moduleNodes)
    {
        auto& module = *node->getProcessor();

        if (! isEqualizer (module))
            continue;

        for (auto* parameter : module.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (isEqualizerBandShape (module, *ranged))
                    addHostParameter (module.getName(), *ranged);
    }
}

void VantorAudioProcessor::addHostParameter (const juce::String& moduleName, juce::RangedAudioParameter& target)
{
    auto parameter = std::make_unique<ForwardParameter> (moduleName + "_" + target.getParameterID(),
                                                         moduleName + " / " + target.getName (64),
                                                         &target);
    hostParameters.push_back (parameter.get());
    addParameter (parameter.release());
}

void VantorAudioProcessor::setModuleOrder (const juce::StringArray& names)
{
    if (names.isEmpty())
        return;

    auto remaining = moduleNodes;
    std::vector<Graph::Node::Ptr> order;

    for (const auto& name : names)
    {
        const auto it = std::find_if (remaining.begin(), remaining.end(), [&name] (const Graph::Node::Ptr& node) {
            return node != nullptr && node->getProcessor() != nullptr && node->getProcessor()->getName() == name;
        });

        if (it != remaining.end())
        {
            order.push_back (*it);
            remaining.erase (it);
        }
    }

    order.insert (order.end(), remaining.begin(), remaining.end());
    moduleNodes = std::move (order);

    rebuildConnections();
    notifyModuleChainChanged();
}

void VantorAudioProcessor::setModuleChainChangedCallback (std::function<void()> callback)
{
    onModuleChainChanged = std::move (callback);
}

void VantorAudioProcessor::notifyModuleChainChanged()
{
    chainChangedNotifier.triggerAsyncUpdate();
}

void VantorAudioProcessor::ChainChangedNotifier::handleAsyncUpdate()
{
    // A copy, so that a callback which replaces itself finishes safely.
    if (auto callback = owner.onModuleChainChanged)
        callback();
}

juce::AudioBuffer<float> VantorAudioProcessor::copyCapturedAudio (double* sampleRate)
{
    return captureRing.copy (sampleRate);
}

//==============================================================================
bool VantorAudioProcessor::loadReferenceFile (const juce::File& file, juce::String& error)
{
    juce::AudioBuffer<float> loaded;
    auto sampleRate = 44100.0;

    if (! vantor::readReferenceAudio (file, loaded, &sampleRate, error))
        return false;

    const auto name = file.getFileName();
    juce::AudioBuffer<float> previous;

    {
        const juce::SpinLock::ScopedLockType lock (referenceLock);
        previous = std::move (referenceBuffer);
        referenceBuffer = std::move (loaded);
        referenceSampleRate = sampleRate;
        referenceFileName = name;
    }

    return true; // the previous reference is freed here, outside the lock
}

void VantorAudioProcessor::clearReferenceFile()
{
    juce::AudioBuffer<float> previous;

    {
        const juce::SpinLock::ScopedLockType lock (referenceLock);
        previous = std::move (referenceBuffer);
        referenceBuffer = juce::AudioBuffer<float>();
        referenceSampleRate = 44100.0;
        referenceFileName = juce::String();
    }
}

//==============================================================================
namespace
{
// -55 dBFS: a capture whose loudest sample stays below this holds no usable mix.
const float capturedPeakGate = static_cast<float> (std::pow (10.0, -2.75));
constexpr int minimumAnalysisSamples = 1024;

const char* const unfinishedAnalysisMessage = "Unable to finish analysis. Try a shorter capture.";
} // namespace

void VantorAudioProcessor::cancelAssistantRequest()
{
    if (assistantCancelFlag != nullptr)
        assistantCancelFlag->store (true);

    assistantPool.removeAllJobs (true, 0);
}

void VantorAudioProcessor::createAssistantSuggestionAsync (bool useReference, AssistantCallback onDone)
{
    cancelAssistantRequest();

    auto cancelFlag = std::make_shared<std::atomic<bool>> (false);
    assistantCancelFlag = cancelFlag;

    assistantPool.addJob ([this, useReference, onDone = std::move (onDone), cancelFlag] {
        runAssistantJob (useReference, onDone, cancelFlag);
    });
}

void VantorAudioProcessor::runAssistantJob (bool useReference,
                                            const AssistantCallback& onDone,
                                            const std::shared_ptr<std::atomic<bool>>& cancelFlag)
{
    const std::function<bool()> isCancelled = [cancelFlag] { return cancelFlag->load(); };

    if (isCancelled())
        return;

    vantor::MasteringParameters result;
    juce::String message;
    auto success = false;

    try
    {
        success = useReference ? buildReferenceMatch (result, message, isCancelled)
                               : buildSuggestionFromMix (result, isCancelled);
    }
    catch (const vantor::AnalysisCancelled&)
    {
        return;
    }
    catch (const std::exception&)
    {
        message = unfinishedAnalysisMessage;
    }
    catch (...)
    {
        // The pool would swallow it and the editor would wait for ever.
        message = unfinishedAnalysisMessage;
    }

    if (isCancelled())
        return;

    // The result may still be dropped on its way: a newer request or a cancel sets the flag.
    juce::MessageManager::callAsync ([onDone, success, result, message, cancelFlag] {
        if (! cancelFlag->load() && onDone != nullptr)
            onDone (success, result, message);
    });
}

bool VantorAudioProcessor::capturedPeakPassesGate()
{
    return captureRing.getPeak() >= capturedPeakGate;
}

bool VantorAudioProcessor::buildSuggestionFromMix (vantor::MasteringParameters& out, const std::function<bool()>& isCancelled)
{
    if (! capturedPeakPassesGate())
        return false;

    auto sampleRate = 44100.0;
    const auto mix = copyCapturedAudio (&sampleRate);

    if (mix.getNumSamples() < minimumAnalysisSamples)
        return false;

    out = analysisEngine != nullptr ? analysisEngine->createSuggestion (mix, sampleRate, vantor::MasteringContext {}, isCancelled)
                                    : vantor::MasteringParameters {};
    return out.valid;
}

bool VantorAudioProcessor::buildReferenceMatch (vantor::MasteringParameters& out, juce::String& message, const std::function<bool()>& isCancelled)
{
    if (! capturedPeakPassesGate())
    {
        message = "No mix signal was captured for matching.";
        return false;
    }

    juce::AudioBuffer<float> reference;
    double referenceRate = 44100.0;

    {
        const juce::SpinLock::ScopedLockType lock (referenceLock);

        if (referenceBuffer.getNumSamples() < minimumAnalysisSamples || referenceBuffer.getNumChannels() < 1)
        {
            message = "No valid reference file is loaded.";
            return false;
        }

        reference = referenceBuffer;
        referenceRate = referenceSampleRate;
    }

    auto mixRate = 44100.0;
    const auto mix = copyCapturedAudio (&mixRate);

    if (mix.getNumSamples() < minimumAnalysisSamples)
    {
        message = "Unable to capture enough mix audio for matching.";
        return false;
    }

    out = analysisEngine != nullptr ? analysisEngine->createReferenceMatch (mix, mixRate, reference, referenceRate, isCancelled)
                                    : vantor::MasteringParameters {};

    if (out.valid)
        return true;

    message = "The mix or reference does not contain enough valid audio.";
    return false;
}

//==============================================================================
namespace
{
const juce::Identifier stateType { "VANTOR_STATE" };
const juce::Identifier orderType { "MODULE_ORDER" };
const juce::Identifier statesType { "MODULE_STATES" };
const juce::Identifier moduleType { "MODULE" };
const juce::Identifier versionProperty { "version" };
const juce::Identifier nameProperty { "name" };
constexpr int stateVersion = 2;

// Sets each parameter named in the module's entry. Values that are not finite
// (a damaged or hand-made state) are skipped and the rest are kept in 0..1, so
// a state block can never put a filter or crossover into a non-finite setting.
void restoreModuleState (const juce::ValueTree& moduleState, juce::AudioProcessor* module)
{
    for (auto* parameter : module->getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);

        if (withId == nullptr)
            continue;

        const juce::Identifier id { withId->getParameterID() };

        if (moduleState.hasProperty (id))
        {
            const auto value = static_cast<float> (StateReader::parseNumber (moduleState.getProperty (id).toString()));

            if (std::isfinite (value))
                withId->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, value));
        }
        else if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && isEqualizerBandShape (*module, *ranged))
        {
            withId->setValueNotifyingHost (withId->getDefaultValue());
        }
    }
}

} // namespace

void VantorAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree root (stateType);
    root.setProperty (versionProperty, stateVersion, nullptr);

    juce::ValueTree order (orderType);
    juce::ValueTree states (statesType);

    for (auto& node : moduleNodes)
    {
        auto* module = node != nullptr ? node->getProcessor() : nullptr;

        if (module == nullptr)
            continue;

        order.appendChild (juce::ValueTree (moduleType, { { nameProperty, module->getName() } }), nullptr);

        juce::ValueTree moduleState (moduleType, { { nameProperty, module->getName() } });

        for (auto* parameter : module->getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                moduleState.setProperty (juce::Identifier (withId->getParameterID()), (double) withId->getValue(), nullptr);

        states.appendChild (moduleState, nullptr);
    }

    root.appendChild (order, nullptr);
    root.appendChild (states, nullptr);

    if (const auto xml = root.createXml())
        copyXmlToBinary (*xml, destData);
}

void VantorAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A host hands over whatever its project file holds: the block is read by
    // our own strict reader, never by a general XML parser.
    const auto root = StateReader::read (data, (size_t) juce::jmax (0, sizeInBytes));

    if (! root.isValid() || ! root.hasType (stateType))
        return;

    if (const auto order = root.getChildWithName (orderType); order.isValid())
    {
        juce::StringArray names;

        for (const auto& entry : order)
            if (entry.hasProperty (nameProperty))
                names.add (entry.getProperty (nameProperty).toString());

        setModuleOrder (names);
    }

    if (const auto states = root.getChildWithName (statesType); states.isValid())
    {
        for (const auto& entry : states)
        {
            const auto name = entry.getProperty (nameProperty).toString();

            for (auto& node : moduleNodes)
            {
                if (node->getProcessor() != nullptr && node->getProcessor()->getName() == name)
                {
                    restoreModuleState (entry, node->getProcessor());
                    break;
                }
            }
        }
    }
}

//==============================================================================
bool VantorAudioProcessor::applyMasteringParameters (const vantor::MasteringParameters& parameters)
{
    if (! parameters.valid || graph == nullptr)
        return false;

    for (auto* node : graph->getNodes())
        if (auto* processor = node->getProcessor())
            vantor::applyParametersToModule (*processor, parameters);

    return true;
}

//==============================================================================
// The editor: the VST 3 client's view owns what this returns.
juce::AudioProcessorEditor* VantorAudioProcessor::createEditor()
{
    return new VantorAudioProcessorEditor (*this);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VantorAudioProcessor();
}
