#include "engine/modules/DynamicEqModule.h"

#include "editor/modules/DynamicEqEditor.h"
#include "engine/DspHelpers.h"

namespace vantor
{

namespace
{
constexpr auto twoPi = juce::MathConstants<float>::twoPi;

// Detector and bell stay below Nyquist with room to spare: 0.45 of the rate, not 0.5.
constexpr float maxCentreRatio = 0.45f;

// Level detection mixes RMS and peak: a steady sine reads 1.2 / sqrt 2 (about -1.4 dB) of its
// peak, while a single loud channel of a stereo pair still reads 0.82 of its peak.
constexpr float rmsWeight = 1.2f;
constexpr float peakWeight = 0.82f;

constexpr float levelFloorDb = -160.0f;

// The detected level never reads above +24 dBFS (in linear amplitude). Real programme does not
// get there; a single absurd sample (3e38 is still finite) would otherwise lift the envelope
// so far above the thresholds that the bands held their full cut for seconds while it released.
constexpr float maxDetectedLevel = 15.848932f;

// Soft knee 3.5 dB wide centred on the threshold; above it 1.35 dB of cut per dB of excess.
constexpr float kneeWidthDb = 3.5f;
constexpr float cutPerDb = 1.35f;

// A bell is redesigned only when the wanted cut moved further than this.
constexpr float cutToleranceDb = 0.01f;

// The coefficients glide from one design to the next over one control interval.
constexpr float rampStep = 1.0f / (float) DynamicEqModule::controlInterval;

float bandCentre (size_t band, float sampleRate) noexcept
{
    return juce::jmin (maxCentreRatio * sampleRate, DynamicEqModule::bandDefinitions[band].centreHz);
}

// RBJ Audio EQ Cookbook band-pass with a constant 0 dB peak: a steady sine at the centre reads
// at its own level.
std::array<float, 5> makeDetectorBandPass (float sampleRate, float centreHz, float q) noexcept
{
    const auto w = centreHz * twoPi / sampleRate;
    const auto alpha = std::sin (w) / (2.0f * q);
    const auto a0 = 1.0f + alpha;

    return { alpha / a0, 0.0f, -alpha / a0, -2.0f * std::cos (w) / a0, (1.0f - alpha) / a0 };
}

float onePoleCoefficient (float timeMs, float sampleRate) noexcept
{
    return timeMs > 0.0f ? std::exp (-1.0f / (timeMs * 0.001f * sampleRate)) : 0.0f;
}

std::array<float, 5> toArray (const BiquadCoefficients& c) noexcept
{
    return { c.b0, c.b1, c.b2, c.a1, c.a2 };
}
} // namespace

//==============================================================================
void DynamicEqModule::BandFilter::resetChannel (int channel) noexcept
{
    state[(size_t) channel] = 0.0f;
    state[(size_t) channel + 2] = 0.0f;
}

void DynamicEqModule::BandFilter::setAtOnce (const std::array<float, 5>& coefficients) noexcept
{
    target = coefficients;
    current = coefficients;
    step.fill (0.0f);
    rampRemaining = 0;
    settled = true;
}

void DynamicEqModule::BandFilter::glideTo (const std::array<float, 5>& coefficients) noexcept
{
    if (! settled)
    {
        setAtOnce (coefficients);
        return;
    }

    target = coefficients;

    for (size_t i = 0; i < step.size(); ++i)
        step[i] = (target[i] - current[i]) * rampStep;

    rampRemaining = controlInterval;
}

void DynamicEqModule::BandFilter::advanceRamp() noexcept
{
    if (rampRemaining <= 0)
        return;

    --rampRemaining;

    for (size_t i = 0; i < current.size(); ++i)
        current[i] += step[i];

    // The last step lands exactly on the design, free of accumulated rounding.
    if (rampRemaining == 0)
        current = target;
}

float DynamicEqModule::BandFilter::process (float x, int channel) noexcept
{
    auto& s1 = state[(size_t) channel];
    auto& s2 = state[(size_t) channel + 2];

    const auto y = current[0] * x + s1;
    s1 = current[1] * x - current[3] * y + s2;
    s2 = current[2] * x - current[4] * y;
    return y;
}

//==============================================================================
DynamicEqModule::DynamicEqModule()
    : MasteringModule ("Dynamic EQ"),
      parameters (*this, nullptr, "Parameters", createParameterLayout())
{
    bypass = parameters.getRawParameterValue ("Bypass");

    for (size_t band = 0; band < (size_t) numBands; ++band)
    {
        const juce::String word (bandDefinitions[band].word);
        thresholdValues[band] = parameters.getRawParameterValue (word + "Thresh");
        rangeValues[band] = parameters.getRawParameterValue (word + "Range");
        detectors[band].thresholdDb = bandDefinitions[band].defaultThresholdDb;
    }
}

DynamicEqModule::~DynamicEqModule() = default;

juce::AudioProcessorValueTreeState::ParameterLayout DynamicEqModule::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "Bypass", 1 }, "Bypass", false));

    for (const auto& band : bandDefinitions)
    {
        const juce::String word (band.word);

        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { word + "Thresh", 1 },
                                                                 word + " Threshold",
                                                                 juce::NormalisableRange<float> (-48.0f, -6.0f, 0.1f, 1.0f),
                                                                 band.defaultThresholdDb));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { word + "Range", 1 },
                                                                 word + " Range",
                                                                 juce::NormalisableRange<float> (0.0f, 12.0f, 0.1f, 1.0f),
                                                                 0.0f));
    }

    return layout;
}

void DynamicEqModule::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    MasteringModule::prepareToPlay (sampleRate, samplesPerBlock);

    controlCounter = 0;
    coefficientSampleRate = 0.0;

    for (size_t band = 0; band < (size_t) numBands; ++band)
    {
        detectorFilters[band].reset();
        dynamicFilters[band].reset();
        dynamicFilters[band].setAtOnce ({ 1.0f, 0.0f, 0.0f, 0.0f, 0.0f });
        detectors[band].envelope = 0.0f;
        appliedCutDb[band] = 0.0f;
    }

    updateParameters();
}

void DynamicEqModule::updateParameters() noexcept
{
    const auto fs = getSampleRate();

    if (! (fs > 0.0))
        return;

    if (std::abs (fs - coefficientSampleRate) > 1.0e-6)
    {
        const auto rate = (float) fs;

        for (size_t band = 0; band < (size_t) numBands; ++band)
        {
            const auto& definition = bandDefinitions[band];
            detectorFilters[band].setAtOnce (makeDetectorBandPass (rate, bandCentre (band, rate), definition.q));
            detectors[band].attackCoeff = onePoleCoefficient (definition.attackMs, rate);
            detectors[band].releaseCoeff = onePoleCoefficient (definition.releaseMs, rate);
        }
    }

    for (size_t band = 0; band < (size_t) numBands; ++band)
    {
        detectors[band].thresholdDb = thresholdValues[band]->load();
        detectors[band].rangeDb = rangeValues[band]->load();
    }

    coefficientSampleRate = fs;
}

float DynamicEqModule::computeCutDb (float levelDb, float thresholdDb, float rangeDb) noexcept
{
    constexpr auto halfKnee = 0.5f * kneeWidthDb;
    const auto over = levelDb - thresholdDb;

    auto excess = 0.0f;

    if (over > halfKnee)
        excess = over;
    else if (over > -halfKnee)
        excess = (over + halfKnee) * (over + halfKnee) / (2.0f * kneeWidthDb);

    const auto cut = cutPerDb * excess;
    return cut < 0.0f ? 0.0f : juce::jmin (cut, rangeDb);
}

bool DynamicEqModule::redesignBell (int band, float envelope, float sampleRate, std::array<float, 5>& coefficients) noexcept
{
    const auto b = (size_t) band;
    const auto& detector = detectors[b];
    const auto cut = computeCutDb (gainToDecibels (envelope, levelFloorDb), detector.thresholdDb, detector.rangeDb);

    // A cut that falls back to 0 always gets the exact unity design, numerator equal to
    // denominator, so the band becomes transparent again.
    const auto moved = std::abs (cut - appliedCutDb[b]) > cutToleranceDb || (cut == 0.0f && appliedCutDb[b] != 0.0f);

    if (! moved || ! (sampleRate > 0.0f))
        return false;

    const auto& definition = bandDefinitions[b];
    coefficients = toArray (makePeakingBell (sampleRate, bandCentre (b, sampleRate), definition.q, -cut));
    appliedCutDb[b] = cut;
    return true;
}

void DynamicEqModule::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (processInPreparedPieces (buffer, midi))
        return;

    if (bypass->load() > 0.5f)
        return;

    const auto numChannels = juce::jmin (buffer.getNumChannels(), 2);
    const auto numSamples = buffer.getNumSamples();

    if (numChannels == 0 || numSamples == 0)
        return;

    // The filters have no snap to zero of their own; decaying states must not turn denormal.
    const juce::ScopedNoDenormals noDenormals;

    updateParameters();
    const auto fs = (float) getSampleRate();
    const auto channelWeight = 1.0f / (float) numChannels;

    float* data[2] = { buffer.getWritePointer (0), numChannels > 1 ? buffer.getWritePointer (1) : nullptr };

    // The filters and envelopes run on copies for the block: nothing the output is written to
    // can then be them, so the compiler keeps them out of memory between samples.
    auto detectorFiltersNow = detectorFilters;
    auto dynamicFiltersNow = dynamicFilters;
    std::array<float, numBands> envelopes {};

    auto counter = controlCounter;

    for (size_t b = 0; b < (size_t) numBands; ++b)
        envelopes[b] = detectors[b].envelope;

    for (int i = 0; i < numSamples; ++i)
    {
        float x[2] {};
        float y[2] {};

        for (int c = 0; c < numChannels; ++c)
            y[c] = x[c] = data[c][i];

        for (size_t b = 0; b < (size_t) numBands; ++b)
        {
            auto& detectorFilter = detectorFiltersNow[b];
            auto peak = 0.0f;
            auto sumOfSquares = 0.0f;

            for (int c = 0; c < numChannels; ++c)
            {
                auto d = detectorFilter.process (x[c], c);

                // A non-finite input would leave the detector deaf for good: it restarts instead.
                if (! std::isfinite (d))
                {
                    detectorFilter.resetChannel (c);
                    d = 0.0f;
                }

                peak = juce::jmax (peak, std::abs (d));
                sumOfSquares += d * d;
            }

            const auto level = juce::jmin (maxDetectedLevel, juce::jmax (rmsWeight * std::sqrt (sumOfSquares * channelWeight), peakWeight * peak));
            const auto& detector = detectors[b];
            auto& envelope = envelopes[b];
            const auto coeff = level > envelope ? detector.attackCoeff : detector.releaseCoeff;
            envelope = (1.0f - coeff) * level + coeff * envelope;

            // Huge input can overflow the level; an infinite envelope would never come back down.
            if (! std::isfinite (envelope))
                envelope = 0.0f;

            auto& bell = dynamicFiltersNow[b];

            if (std::array<float, 5> design; counter == 0 && redesignBell ((int) b, envelope, fs, design))
                bell.glideTo (design);

            bell.advanceRamp();

            for (int c = 0; c < numChannels; ++c)
                y[c] = bell.process (y[c], c);
        }

        counter = (counter + 1) % controlInterval;

        for (int c = 0; c < numChannels; ++c)
        {
            if (std::isfinite (y[c]))
            {
                data[c][i] = y[c];
                continue;
            }

            // Written as 0, and the bells of this channel start afresh so that the next finite
            // sample comes through.
            data[c][i] = 0.0f;

            for (auto& bell : dynamicFiltersNow)
                bell.resetChannel (c);
        }
    }

    controlCounter = counter;
    detectorFilters = detectorFiltersNow;
    dynamicFilters = dynamicFiltersNow;

    for (size_t b = 0; b < (size_t) numBands; ++b)
        detectors[b].envelope = envelopes[b];
}

juce::AudioProcessorParameter* DynamicEqModule::getBypassParameter() const
{
    return parameters.getParameter ("Bypass");
}

juce::AudioProcessorEditor* DynamicEqModule::createEditor()
{
    return new DynamicEqEditor (*this, parameters);
}

float DynamicEqModule::getEnvelope (int band) const noexcept
{
    return detectors[(size_t) juce::jlimit (0, numBands - 1, band)].envelope;
}

float DynamicEqModule::getCutDb (int band) const noexcept
{
    return appliedCutDb[(size_t) juce::jlimit (0, numBands - 1, band)];
}

} // namespace vantor
