#include "engine/modules/StereoImagerModule.h"

#include "editor/modules/StereoImagerEditor.h"
#include "engine/DspHelpers.h"

namespace vantor
{

namespace
{
constexpr double energySeconds = 0.1; // the guard looks at the last 100 ms of a band
constexpr double gainSeconds = 0.01; // width changes glide over 10 ms

// Below this a band's energy counts as silence.
constexpr double silentEnergy = 1.0e-20;

// Widening guard: a band that is already decorrelated or side-heavy sounds
// hollow and collapses badly in mono when widened further, so its side boost
// is capped.
constexpr double lowCorrelation = 0.15;
constexpr double moderateCorrelation = 0.35;
constexpr double heavySideRatio = 0.64; // side at 0.8 of the mid amplitude
constexpr double moderateSideRatio = 0.36; // side at 0.6 of the mid amplitude
constexpr float heavySideCap = 1.1f;
constexpr float moderateSideCap = 1.25f;

constexpr float neutralWidth = 1.0f;

/** Side factor for a width: narrowing scales the side directly, widening
    grows twice as fast (1.5 gives 2, 2 gives 3). */
float sideFactorForWidth (float width) noexcept
{
    if (width < 0.0f)
        return 0.0f;

    if (width <= 1.0f)
        return width;

    return 2.0f * juce::jmin (width, 2.0f) - 1.0f;
}

double smoothingCoefficient (double sampleRate, double seconds) noexcept
{
    return sampleRate > 0.0 ? std::exp (-1.0 / (seconds * sampleRate)) : 0.0;
}
} // namespace

StereoImagerModule::StereoImagerModule()
    : MasteringModule ("Stereo Imager"),
      parameters (*this, nullptr, "Parameters", createParameterLayout()),
      crossoverParameters (parameters),
      widths { parameters.getRawParameterValue ("LowWidth"),
               parameters.getRawParameterValue ("LowMidWidth"),
               parameters.getRawParameterValue ("HighMidWidth"),
               parameters.getRawParameterValue ("HighWidth") },
      bypass (parameters.getRawParameterValue ("Bypass")),
      bypassParameter (parameters.getParameter ("Bypass"))
{
}

StereoImagerModule::~StereoImagerModule() = default;

juce::AudioProcessorValueTreeState::ParameterLayout StereoImagerModule::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    MultibandCompressorModule::addCrossoverParameters (layout);

    const std::pair<const char*, const char*> widthParameters[] = { { "LowWidth", "Low Width" },
                                                                    { "LowMidWidth", "Low-Mid Width" },
                                                                    { "HighMidWidth", "High-Mid Width" },
                                                                    { "HighWidth", "High Width" } };

    for (const auto& [id, name] : widthParameters)
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 },
                                                                 name,
                                                                 juce::NormalisableRange<float> (0.0f, 2.0f, 0.01f, 1.0f),
                                                                 neutralWidth));

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "Bypass", 1 }, "Bypass", false));
    return layout;
}

juce::AudioProcessorParameter* StereoImagerModule::getBypassParameter() const
{
    return bypassParameter;
}

juce::AudioProcessorEditor* StereoImagerModule::createEditor()
{
    return new StereoImagerEditor (*this, parameters);
}

void StereoImagerModule::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    MasteringModule::prepareToPlay (sampleRate, samplesPerBlock);

    crossover.prepareForModule (sampleRate, samplesPerBlock, getTotalNumOutputChannels(), bandBuffers);

    energySmoothing = smoothingCoefficient (sampleRate, energySeconds);
    gainSmoothing = (float) smoothingCoefficient (sampleRate, gainSeconds);

    for (auto& state : bandStates)
        state = {};

    updateCrossover();
}

void StereoImagerModule::updateCrossover()
{
    const auto f = crossoverParameters.read (getSampleRate());
    crossover.setCrossoverFrequencies (f.lowMidHz, f.midHighHz, f.highHz);
}

void StereoImagerModule::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (processInPreparedPieces (buffer, midi))
        return;

    // The crossover's Linkwitz-Riley filters have no snap to zero of their own: after
    // loud audio their states would decay into subnormal numbers in silence, which cost
    // a microcode assist per operation wherever the caller left denormals enabled.
    const juce::ScopedNoDenormals noDenormals;

    if (bypass->load (std::memory_order_relaxed) > 0.5f)
        return;

    updateCrossover();

    const auto numSamples = buffer.getNumSamples();

    // Width needs two channels: mono passes untouched, not even through the
    // crossover. Channels beyond the first two are left as they are.
    if (numSamples <= 0 || buffer.getNumChannels() < 2 || crossover.getNumChannels() < 2)
        return;

    constexpr int numChannels = 2;
    FourBandCrossover::ensureBandBufferSize (bandBuffers, numChannels, numSamples);
    crossover.splitBlock (buffer, bandBuffers, numChannels, numSamples);

    for (size_t b = 0; b < bandBuffers.size(); ++b)
        processBand (bandBuffers[b], bandStates[b], finiteOr (widths[b]->load (std::memory_order_relaxed), neutralWidth), numSamples);

    FourBandCrossover::sumBands (bandBuffers, { 1.0f, 1.0f, 1.0f, 1.0f }, buffer, numChannels, numSamples);
}

void StereoImagerModule::processBand (juce::AudioBuffer<float>& band, BandWidthState& state, float width, int numSamples) noexcept
{
    const auto sideFactor = sideFactorForWidth (width);
    const auto a = energySmoothing;
    const auto b = gainSmoothing;
    auto* left = band.getWritePointer (0);
    auto* right = band.getWritePointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto l = left[i];
        const auto r = right[i];
        // Halves first: the same values as half the sum, without overflow near full float range.
        const auto mid = 0.5f * l + 0.5f * r;
        const auto side = 0.5f * l - 0.5f * r;

        // Tracked on every sample, whatever the width, so the guard is ready the
        // moment widening starts.
        state.leftEnergy = (1.0 - a) * ((double) l * l) + a * state.leftEnergy;
        state.rightEnergy = (1.0 - a) * ((double) r * r) + a * state.rightEnergy;
        state.crossEnergy = (1.0 - a) * ((double) l * r) + a * state.crossEnergy;
        state.midEnergy = (1.0 - a) * ((double) mid * mid) + a * state.midEnergy;
        state.sideEnergy = (1.0 - a) * ((double) side * side) + a * state.sideEnergy;

        auto effectiveSide = sideFactor;
        auto compensation = 1.0f;

        if (sideFactor > 1.0f)
        {
            const auto root = std::sqrt (state.leftEnergy * state.rightEnergy);
            const auto correlation = root > silentEnergy ? state.crossEnergy / root : 1.0;

            if ((root > silentEnergy && correlation < lowCorrelation) || state.sideEnergy > heavySideRatio * state.midEnergy)
                effectiveSide = juce::jmin (heavySideCap, sideFactor);
            else if (correlation < moderateCorrelation || state.sideEnergy > moderateSideRatio * state.midEnergy)
                effectiveSide = juce::jmin (moderateSideCap, sideFactor);

            // Keeps M^2 + S^2 of the band: the widened side is paid for by the mid.
            const auto total = state.sideEnergy + state.midEnergy;

            if (total > silentEnergy)
                compensation = (float) std::sqrt (total / ((double) effectiveSide * effectiveSide * state.sideEnergy + state.midEnergy));
        }

        state.midGain = (1.0f - b) * compensation + b * state.midGain;
        state.sideGain = (1.0f - b) * effectiveSide * compensation + b * state.sideGain;

        left[i] = state.midGain * mid + state.sideGain * side;
        right[i] = state.midGain * mid - state.sideGain * side;

        // A non-finite energy or gain would stay so; start the band afresh.
        if (! std::isfinite (state.leftEnergy + state.rightEnergy + state.crossEnergy + state.midEnergy + state.sideEnergy + (double) state.midGain + (double) state.sideGain))
            state = {};
    }
}

} // namespace vantor
