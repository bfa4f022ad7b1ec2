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
constexpr double silentEnergyProduct = silentEnergy * silentEnergy;

// Widening guard: a band that is already decorrelated or side-heavy sounds
// hollow and collapses badly in mono when widened further, so its side boost
// is capped.
constexpr double lowCorrelation = 0.15;
constexpr double moderateCorrelation = 0.35;
constexpr double lowCorrelationSquared = lowCorrelation * lowCorrelation;
constexpr double moderateCorrelationSquared = moderateCorrelation * moderateCorrelation;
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
    auto* left = band.getWritePointer (0);
    auto* right = band.getWritePointer (1);

    for (int start = 0; start < numSamples; start += passSize)
    {
        const auto n = juce::jmin (passSize, numSamples - start);
        const auto before = state;
        alignas (16) float leftOut[passSize];
        alignas (16) float rightOut[passSize];

        const auto finite = sideFactor > 1.0f ? processPass<true> (left + start, right + start, leftOut, rightOut, state, sideFactor, n)
                                              : processPass<false> (left + start, right + start, leftOut, rightOut, state, sideFactor, n);

        if (finite)
        {
            std::copy (leftOut, leftOut + n, left + start);
            std::copy (rightOut, rightOut + n, right + start);
        }
        else
        {
            // Once non-finite, an energy or gain stays so to the end of the pass: run the pass
            // again sample by sample, starting the band afresh where that happens.
            state = before;
            processPassExactly (left + start, right + start, state, sideFactor, n);
        }
    }
}

template <bool widening>
bool StereoImagerModule::processPass (const float* left, const float* right, float* leftOut, float* rightOut, BandWidthState& state, float sideFactor, int numSamples) const noexcept
{
    // The state lives in locals: written through the reference it would be stored and reloaded
    // on every sample (the output pointers might alias it).
    const auto a = energySmoothing;
    const auto oneMinusA = 1.0 - a;
    const auto b = gainSmoothing;
    const auto oneMinusB = 1.0f - b;
    auto leftEnergy = state.leftEnergy;
    auto rightEnergy = state.rightEnergy;
    auto crossEnergy = state.crossEnergy;
    auto midEnergy = state.midEnergy;
    auto sideEnergy = state.sideEnergy;
    auto midGain = state.midGain;
    auto sideGain = state.sideGain;

    // Tracked on every sample, whatever the width, so the guard is ready the moment widening
    // starts. Halves first: the same values as half the sum, without overflow near full float
    // range. The smoothing is linear, so the mid's and side's energies follow from the others
    // (M^2 = (L^2 + R^2 + 2 LR) / 4, S^2 = (L^2 + R^2 - 2 LR) / 4) without recursions of their own.
    const auto track = [&] (float l, float r, float& mid, float& side) noexcept {
        mid = 0.5f * l + 0.5f * r;
        side = 0.5f * l - 0.5f * r;
        leftEnergy = oneMinusA * ((double) l * l) + a * leftEnergy;
        rightEnergy = oneMinusA * ((double) r * r) + a * rightEnergy;
        crossEnergy = oneMinusA * ((double) l * r) + a * crossEnergy;
        const auto halfSum = 0.25 * (leftEnergy + rightEnergy);
        midEnergy = halfSum + 0.5 * crossEnergy;
        sideEnergy = halfSum - 0.5 * crossEnergy;
    };

    if constexpr (! widening)
    {
        // Fixed targets: one loop, whose two recursions overlap.
        const auto sideTarget = oneMinusB * sideFactor;

        for (int i = 0; i < numSamples; ++i)
        {
            float mid, side;
            track (left[i], right[i], mid, side);
            midGain = oneMinusB + b * midGain;
            sideGain = sideTarget + b * sideGain;
            leftOut[i] = midGain * mid + sideGain * side;
            rightOut[i] = midGain * mid - sideGain * side;
        }
    }
    else
    {
        // Three loops: the energies and the guard; the compensation, whose division and square
        // root vectorise on their own (in the first loop they would hold up every sample); the
        // gains' glide and the output.
        alignas (16) float mids[passSize];
        alignas (16) float sides[passSize];
        alignas (16) float sideFactors[passSize];
        alignas (16) float totals[passSize];
        alignas (16) float denominators[passSize];

        // The three side factors the guard can choose, and their squares for the compensation.
        const auto heavySide = juce::jmin (heavySideCap, sideFactor);
        const auto moderateSide = juce::jmin (moderateSideCap, sideFactor);
        const auto fullSquared = (double) sideFactor * sideFactor;
        const auto heavySquared = (double) heavySide * heavySide;
        const auto moderateSquared = (double) moderateSide * moderateSide;

        for (int i = 0; i < numSamples; ++i)
        {
            track (left[i], right[i], mids[i], sides[i]);

            // The correlation L.R / sqrt (L^2 R^2) against its limits without the square root
            // and the division: below c exactly when L.R |L.R| < c^2 L^2 R^2 (x |x| grows with
            // x, and keeps the sign that a plain square would lose without a branch on it).
            // Silent channels (product at or below silentEnergy^2) count as correlated.
            const auto product = leftEnergy * rightEnergy;
            const auto signedCrossSquared = crossEnergy * std::abs (crossEnergy);
            const auto audible = product > silentEnergyProduct;
            auto effectiveSide = sideFactor;
            auto sideSquared = fullSquared;

            if ((audible && signedCrossSquared < lowCorrelationSquared * product) || sideEnergy > heavySideRatio * midEnergy)
            {
                effectiveSide = heavySide;
                sideSquared = heavySquared;
            }
            else if ((audible && signedCrossSquared < moderateCorrelationSquared * product) || sideEnergy > moderateSideRatio * midEnergy)
            {
                effectiveSide = moderateSide;
                sideSquared = moderateSquared;
            }

            // Keeps M^2 + S^2 of the band: the widened side is paid for by the mid.
            const auto total = sideEnergy + midEnergy;
            sideFactors[i] = effectiveSide;
            totals[i] = total > silentEnergy ? (float) total : 0.0f;
            denominators[i] = (float) (sideSquared * sideEnergy + midEnergy);
        }

        // The ratio lies in [1 / 9, 1], so float division and square root lose nothing against
        // double ones rounded to float. Energies beyond float range (samples above 1e19) give a
        // non-finite gain, which sends the pass down the exact path.
        alignas (16) float midTargets[passSize];
        alignas (16) float sideTargets[passSize];

        for (int i = 0; i < numSamples; ++i)
        {
            const auto compensation = totals[i] > 0.0f ? std::sqrt (totals[i] / denominators[i]) : 1.0f;
            midTargets[i] = oneMinusB * compensation;
            sideTargets[i] = oneMinusB * sideFactors[i] * compensation;
        }

        for (int i = 0; i < numSamples; ++i)
        {
            midGain = midTargets[i] + b * midGain;
            sideGain = sideTargets[i] + b * sideGain;
            leftOut[i] = midGain * mids[i] + sideGain * sides[i];
            rightOut[i] = midGain * mids[i] - sideGain * sides[i];
        }
    }

    state = { leftEnergy, rightEnergy, crossEnergy, midEnergy, sideEnergy, sideGain, midGain };
    return std::isfinite (leftEnergy + rightEnergy + crossEnergy + midEnergy + sideEnergy + (double) midGain + (double) sideGain);
}

void StereoImagerModule::processPassExactly (float* left, float* right, BandWidthState& state, float sideFactor, int numSamples) const noexcept
{
    const auto a = energySmoothing;
    const auto b = gainSmoothing;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto l = left[i];
        const auto r = right[i];
        const auto mid = 0.5f * l + 0.5f * r;
        const auto side = 0.5f * l - 0.5f * r;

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
