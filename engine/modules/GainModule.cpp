/*
 * Scales the block in place by a gain parameter whose changes are spread out linearly. The
 * constructor registers the parameters, prepareToPlay sets the ramp length for the sample rate,
 * and processBlock takes one straight line per block from the smoother. A bypassed block does not
 * advance the smoother, so a pending ramp resumes afterwards.
 */
#include "engine/modules/GainModule.h"

namespace vantor
{

GainModule::GainModule()
    : MasteringModule ("Gain")
{
    auto gain = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 },
                                                             "Gain",
                                                             juce::NormalisableRange<float> (0.0f, 2.0f, 0.01f, 1.0f),
                                                             1.0f);
    auto bypass = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false);

    // Taken before release() empties the unique_ptrs; addParameter then owns the objects.
    gainParameter = gain.get();
    bypassParameter = bypass.get();

    addParameter (gain.release());
    addParameter (bypass.release());
}

GainModule::~GainModule() = default;

void GainModule::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    MasteringModule::prepareToPlay (sampleRate, samplesPerBlock);

    smoothedGain.reset (sampleRate, rampSeconds);
    // Starts at the parameter's value, so the first block does not ramp from an old gain.
    smoothedGain.setCurrentAndTargetValue (gainParameter->get());
}

void GainModule::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (processInPreparedPieces (buffer, midi))
        return;

    if (bypassParameter->get())
        return;

    const auto numSamples = buffer.getNumSamples();
    smoothedGain.setTargetValue (gainParameter->get());

    const auto start = smoothedGain.getCurrentValue();
    // Advances by the whole block: 480 samples into a 960-sample ramp from 1 to 2, end is 1.5.
    smoothedGain.skip (numSamples);
    const auto end = smoothedGain.getCurrentValue();

    // Tested after the skip so that the ramp keeps time through silence; also keeps 0 out of the
    // division below.
    if (numSamples == 0 || buffer.hasBeenCleared())
        return;

    // Sample k gets start + k * (end - start) / n: the ramp reaches end at the
    // first sample of the next block.
    if (start == end)
    {
        buffer.applyGain (start);
        return;
    }

    const auto step = (end - start) / (float) numSamples;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* data = buffer.getWritePointer (ch);

        for (int k = 0; k < numSamples; ++k)
            data[k] *= start + (float) k * step;
    }
}

juce::AudioProcessorParameter* GainModule::getBypassParameter() const
{
    return bypassParameter;
}

} // namespace vantor
