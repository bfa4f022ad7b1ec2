#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vantor
{

/** Common base of the mastering modules: a named stereo/mono processor with a
    double-precision path that runs the module's float processing. */
class MasteringModule : public juce::AudioProcessor
{
public:
    ~MasteringModule() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;

    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;

    bool supportsDoublePrecisionProcessing() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // A module's settings are saved by the processor, parameter by parameter.
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Sizes the double-precision conversion buffer so that blocks up to this
        size never allocate on the audio thread. Modules call it from their
        own prepareToPlay (the base's prepareToPlay does it too). */
    void prepareConversionBuffer (int numChannels, int maxBlockSize);

    /** The block size of the last preparation (0 before the first). */
    int getPreparedBlockSize() const noexcept { return preparedBlockSize; }

protected:
    explicit MasteringModule (const juce::String& moduleName);

    /** For a block larger than prepared: runs processBlock on consecutive pieces of
        at most the prepared size and returns true. Returns false, doing nothing,
        when the block fits. Modules call it first in their processBlock, so their
        scratch buffers never have to grow on the audio thread and a large block
        gives the same samples as the same audio in prepared-size blocks. */
    bool processInPreparedPieces (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

private:
    juce::String name;
    juce::AudioBuffer<float> conversionBuffer;
    int preparedBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasteringModule)
};

} // namespace vantor
