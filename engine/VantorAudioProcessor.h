#pragma once

#include "assistant/MasteringParameters.h"
#include "assistant/analysis/AnalysisEngine.h"
#include "engine/CaptureRing.h"
#include "engine/ForwardParameter.h"
#include "engine/SampleFifo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/** The plug-in: runs the host's audio through the chain of mastering modules,
    feeds the meters, FIFOs and capture ring, and owns the assistant's pool. */
class VantorAudioProcessor : public juce::AudioProcessor
{
public:
    VantorAudioProcessor();
    ~VantorAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;

    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** The host's own bypass: the input, delayed by the reported latency so a
        bypassed track stays aligned with the rest of the session. */
    void processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    bool supportsDoublePrecisionProcessing() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** Builds the default chain from scratch and wires it. */
    void initialiseModuleChain();

    /** Rewires the graph for the current order and channel count, then reports
        the latency when it changed. The audio thread sees the old wiring or
        the new one, never a half-built one. */
    void rebuildConnections();

    /** Puts the named modules first, in that order; unknown and repeated names
        are skipped, the other modules follow in their previous order. */
    void setModuleOrder (const juce::StringArray& names);

    void setModuleChainChangedCallback (std::function<void()> callback);

    /** Calls the chain-changed callback later on the message thread, once for any number of
        changes before it runs; safe from any thread (a host may restore state on its own). */
    void notifyModuleChainChanged();

    /** The captured input, oldest first; the capture rate goes to sampleRate when not null. */
    juce::AudioBuffer<float> copyCapturedAudio (double* sampleRate);

    /** Writes a suggestion into every node of the graph, in the graph's node
        order (the host hears each change). Returns false, writing nothing, for
        a record that is not valid. Message thread only. */
    bool applyMasteringParameters (const vantor::MasteringParameters& parameters);

    //==============================================================================
    std::vector<ForwardParameter*> hostParameters; // owned by the processor's parameter list
    std::unique_ptr<juce::AudioProcessorGraph> graph;
    SampleFifo inputFifo;
    SampleFifo outputFifo;
    std::vector<juce::AudioProcessorGraph::Node::Ptr> moduleNodes;
    juce::AudioProcessorGraph::Node::Ptr inputNode;
    juce::AudioProcessorGraph::Node::Ptr outputNode;
    std::atomic<float> inputPeakLeft { 0.0f };
    std::atomic<float> inputPeakRight { 0.0f };
    std::atomic<float> outputPeakLeft { 0.0f };
    std::atomic<float> outputPeakRight { 0.0f };
    CaptureRing captureRing;

    //==============================================================================
    // The reference store: at most one reference track, loaded and cleared on
    // the message thread; referenceLock guards the three members after it.

    /** Reads the loudest stretch (at most 60 s) of a WAV or FLAC file into the
        store. On failure returns false with error set to one sentence, and
        the store keeps what it held. */
    bool loadReferenceFile (const juce::File& file, juce::String& error);

    /** Empties the store: no audio, 44100 Hz, no name. */
    void clearReferenceFile();

    juce::AudioBuffer<float> referenceBuffer;
    juce::SpinLock referenceLock;
    double referenceSampleRate = 44100.0;
    juce::String referenceFileName;
    //==============================================================================

    //==============================================================================
    /** The assistant's answer: success, the suggestion, and a sentence for the user when the
        request failed for a reason the user can act on (empty otherwise). */
    using AssistantCallback = std::function<void (bool, vantor::MasteringParameters, juce::String)>;

    /** Starts an analysis on the assistant's thread: the automatic suggestion for the captured
        mix, or with useReference the captured mix matched to the loaded reference. Cancels the
        previous request. onDone is called once on the message thread, or never when the
        request is cancelled. Message thread only. */
    void createAssistantSuggestionAsync (bool useReference, AssistantCallback onDone);

    /** Cancels the newest request: a queued job is dropped, a running one stops at its next
        check, and a result already on its way is never delivered. Returns at once. Message
        thread only. */
    void cancelAssistantRequest();

    // The two front ends run on the assistant's thread. They are virtual so that a test can
    // stand in a front end of its own; such a subclass must cancel and wait for the pool in its
    // own destructor, since a running job calls them.

    /** The automatic suggestion for the captured mix; false when the capture is too quiet or
        too short or the analysis refuses it. */
    virtual bool buildSuggestionFromMix (vantor::MasteringParameters& out, const std::function<bool()>& isCancelled);

    /** The captured mix matched to the loaded reference; false with message set to a sentence
        for the user when something is missing. */
    virtual bool buildReferenceMatch (vantor::MasteringParameters& out, juce::String& message, const std::function<bool()>& isCancelled);

    std::function<void()> onModuleChainChanged;
    // Made with the processor and declared before the pool, so it outlives every job: its
    // calibration modules hold value tree states whose timers run on the message thread.
    std::unique_ptr<vantor::AnalysisEngine> analysisEngine = std::make_unique<vantor::AnalysisEngine>();
    juce::ThreadPool assistantPool { 1 };
    std::shared_ptr<std::atomic<bool>> assistantCancelFlag;

private:
    template <typename SampleType>
    void processAudio (juce::AudioBuffer<SampleType>& buffer, juce::MidiBuffer& midi, bool hostBypassed);

    template <typename SampleType, typename Peaks>
    void processPiece (juce::AudioBuffer<SampleType>& buffer, juce::MidiBuffer& midi, bool hostBypassed, Peaks& inputPeaks, Peaks& outputPeaks);

    template <typename SampleType>
    void runChain (juce::AudioBuffer<SampleType>& buffer, juce::MidiBuffer& midi) noexcept;

    template <typename SampleType>
    void runBypassDelay (juce::AudioBuffer<SampleType>& buffer, bool writeOutput) noexcept;

    template <typename SampleType>
    void runChainOnCopy (const juce::AudioBuffer<SampleType>& buffer, juce::MidiBuffer& midi) noexcept;

    void runAssistantJob (bool useReference, const AssistantCallback& onDone, const std::shared_ptr<std::atomic<bool>>& cancelFlag);
    bool capturedPeakPassesGate();

    void createHostParameters();
    void addHostParameter (const juce::String& moduleName, juce::RangedAudioParameter& target);
    int publishChain();
    int getMainBusChannels (bool isInput) const;

    // The chain as the audio thread runs it: the graph's modules in their wired
    // order. The message thread publishes a new order under chainLock; the audio
    // thread only try-locks it at the start of a block and keeps the previous
    // order when it is busy, so it never waits.
    static constexpr size_t maxChainLength = 8;
    juce::SpinLock chainLock;
    std::array<juce::AudioProcessor*, maxChainLength> publishedChain {};
    size_t publishedChainLength = 0;
    bool publishedChainIsNew = false;
    std::array<juce::AudioProcessor*, maxChainLength> audioChain {};
    size_t audioChainLength = 0;

    // The block size of the last prepareToPlay: larger host blocks are run in
    // pieces of this size.
    int preparedBlockSize = 0;

    // Holds the input for the host-bypass path; fed on every block so that
    // switching the host's bypass keeps the signal aligned.
    juce::AudioBuffer<double> bypassDelay;
    int bypassDelayLength = 0;
    int bypassDelayPosition = 0;

    // While the host bypasses the plug-in the chain still runs, on a copy of
    // the input, so that switching back plays the current audio rather than
    // what the modules' look-ahead and filters held when the bypass began.
    juce::AudioBuffer<float> bypassedChainFloat;
    juce::AudioBuffer<double> bypassedChainDouble;

    // Delivers onModuleChainChanged on the message thread, coalesced; declared last, so it is
    // gone, with any pending delivery, before anything the callback could reach.
    class ChainChangedNotifier : public juce::AsyncUpdater
    {
    public:
        explicit ChainChangedNotifier (VantorAudioProcessor& p)
            : owner (p)
        {}
        ~ChainChangedNotifier() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override;

    private:
        VantorAudioProcessor& owner;
    };

    ChainChangedNotifier chainChangedNotifier { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantorAudioProcessor)
};
