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
    conversionBuffer.setSize (juce::jmax (2, numChannels), juce::jmax (1, maxBlockSize), false, true, true);
}

void MasteringModule::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    if (numChannels == 0 || numSamples == 0)
        return;

    // Only grows past the prepared size when a host breaks its block-size promise.
    if (conversionBuffer.getNumChannels() < numChannels || conversionBuffer.getNumSamples() < numSamples)
        conversionBuffer.setSize (juce::jmax (numChannels, conversionBuffer.getNumChannels()),
                                  juce::jmax (numSamples, conversionBuffer.getNumSamples()),
                                  false,
                                  true,
                                  true);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* src = buffer.getReadPointer (ch);
        auto* dst = conversionBuffer.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
            dst[i] = static_cast<float> (src[i]);
    }

    juce::AudioBuffer<float> view (conversionBuffer.getArrayOfWritePointers(), numChannels, numSamples);
    processBlock (view, midi);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* src = conversionBuffer.getReadPointer (ch);
        auto* dst = buffer.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
            dst[i] = static_cast<double> (src[i]);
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
