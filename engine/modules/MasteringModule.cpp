#include "engine/modules/MasteringModule.h"

namespace vantor
{

MasteringModule::MasteringModule (const juce::String& moduleName)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      name (moduleName)
{
}

MasteringModule::~MasteringModule() = default;

const juce::String MasteringModule::getName() const
{
    return name;
}

void MasteringModule::prepareToPlay (double, int samplesPerBlock)
{
    prepareConversionBuffer (juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels()), samplesPerBlock);
}

void MasteringModule::releaseResources()
{
}

void MasteringModule::prepareConversionBuffer (int numChannels, int maxBlockSize)
{
    // Hosts may send blocks up to the announced size; always keep room for stereo
    // so a layout change between preparations cannot force an allocation.
    preparedBlockSize = juce::jmax (1, maxBlockSize);
    conversionBuffer.setSize (juce::jmax (2, numChannels), preparedBlockSize, false, true, true);
}

bool MasteringModule::processInPreparedPieces (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto numSamples = buffer.getNumSamples();

    if (preparedBlockSize <= 0 || numSamples <= preparedBlockSize)
        return false;

    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        // A view of up to two channels refers to the buffer's own data: nothing is allocated.
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(),
                                        buffer.getNumChannels(),
                                        start,
                                        juce::jmin (preparedBlockSize, numSamples - start));
        processBlock (piece, midi);
    }

    return true;
}

void MasteringModule::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    const auto numChannels = juce::jmin (buffer.getNumChannels(), conversionBuffer.getNumChannels());
    const auto numSamples = buffer.getNumSamples();
    const auto pieceSize = conversionBuffer.getNumSamples();

    if (numChannels == 0 || numSamples == 0 || pieceSize == 0)
        return;

    // A block larger than prepared is converted and processed in pieces of the
    // conversion buffer's size, so the audio thread never has to grow it.
    for (int start = 0; start < numSamples; start += pieceSize)
    {
        const auto n = juce::jmin (pieceSize, numSamples - start);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto* src = buffer.getReadPointer (ch, start);
            auto* dst = conversionBuffer.getWritePointer (ch);

            for (int i = 0; i < n; ++i)
                dst[i] = static_cast<float> (src[i]);
        }

        juce::AudioBuffer<float> view (conversionBuffer.getArrayOfWritePointers(), numChannels, n);
        processBlock (view, midi);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto* src = conversionBuffer.getReadPointer (ch);
            auto* dst = buffer.getWritePointer (ch, start);

            for (int i = 0; i < n; ++i)
                dst[i] = static_cast<double> (src[i]);
        }
    }
}

bool MasteringModule::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

} // namespace vantor
