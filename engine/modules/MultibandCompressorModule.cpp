#include "engine/modules/MultibandCompressorModule.h"

#include "editor/modules/MultibandCompressorEditor.h"
#include "engine/DspHelpers.h"

namespace vantor
{

namespace
{
const char* const bandWords[FourBandCrossover::numBands] = { "Low", "LowMid", "HighMid", "High" };

constexpr float defaultLowMidHz = 200.0f;
constexpr float defaultMidHighHz = 2000.0f;
constexpr float defaultHighHz = 8000.0f;

constexpr float defaultThresholdDb = -10.0f;
constexpr float defaultRatio = 2.0f;
constexpr float defaultAttackMs = 10.0f;
constexpr float defaultReleaseMs = 100.0f;
constexpr float defaultGainDb = 0.0f;

// The knee is 4.5 dB wide, centred on the threshold.
constexpr float kneeHalfWidthDb = 2.25f;
// Below -100 dB a gain is taken as silence.
constexpr float silenceDb = -100.0f;
constexpr float detectorFloorDb = -160.0f;

// The conversions between dB and log2 (the fast logarithm and exponential work in base 2).
constexpr float decibelsPerOctave = 6.02059991327962390f; // 20 log10 (2)
constexpr float octavesPerDecibel = 0.166096404744368118f; // log2 (10) / 20

// Settings that moved by no more than this keep their coefficients.
constexpr float settingTolerance = 0.001f;

std::atomic<float>* rawValue (juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    auto* value = state.getRawParameterValue (id);
    jassert (value != nullptr);
    return value;
}

// Raw values come from the host; a NaN one must not reach the filters.
float readRaw (const std::atomic<float>* value, float fallback) noexcept
{
    return finiteOr (value->load (std::memory_order_relaxed), fallback);
}

void addFloat (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
               const juce::String& id,
               const juce::String& name,
               float minimum,
               float maximum,
               float step,
               float skew,
               float defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 },
                                                             name,
                                                             juce::NormalisableRange<float> (minimum, maximum, step, skew),
                                                             defaultValue));
}
} // namespace

//==============================================================================
MultibandCompressorModule::CrossoverParameters::CrossoverParameters (juce::AudioProcessorValueTreeState& state)
    : lowMid (rawValue (state, "LowMidX")),
      midHigh (rawValue (state, "MidHighX")),
      high (rawValue (state, "HighX"))
{
}

FourBandCrossover::Frequencies MultibandCompressorModule::CrossoverParameters::read (double sampleRate) const noexcept
{
    return FourBandCrossover::limitFrequencies (readRaw (lowMid, defaultLowMidHz),
                                                readRaw (midHigh, defaultMidHighHz),
                                                readRaw (high, defaultHighHz),
                                                sampleRate);
}

//==============================================================================
float MultibandCompressorModule::BandCompressor::computeGain (float level) const noexcept
{
    // Below the knee (and for silence) nothing is taken off; this also spares the
    // logarithm for the quiet passages that make up most of a band's time.
    if (slope == 0.0f || level <= kneeStartGain || ! (level > 0.0f))
        return 1.0f;

    const auto over = gainToDecibels (level, detectorFloorDb) - thresholdDb;
    float knee = 0.0f;

    if (over >= kneeHalfWidthDb)
        knee = over;
    else if (over > -kneeHalfWidthDb)
        knee = (over + kneeHalfWidthDb) * (over + kneeHalfWidthDb) / (4.0f * kneeHalfWidthDb);

    return finiteOr (decibelsToGain (slope * knee, silenceDb), 1.0f);
}

void MultibandCompressorModule::BandCompressor::computeGains (const float* envelopes, float* gains, int numSamples) const noexcept
{
    // No branch, so that the loop vectorises: the knee's square is taken of the distance into
    // the knee clamped to its width, and the straight part above it is added on. Below the knee
    // (and for an envelope of 0, whose logarithm comes out near -127) the reduction is exactly 0
    // dB, which fastExp2 turns into exactly 1.
    for (int i = 0; i < numSamples; ++i)
    {
        const auto over = decibelsPerOctave * fastLog2 (envelopes[i]) - thresholdDb;
        const auto intoKnee = juce::jlimit (0.0f, 2.0f * kneeHalfWidthDb, over + kneeHalfWidthDb);
        const auto knee = intoKnee * intoKnee / (4.0f * kneeHalfWidthDb) + juce::jmax (0.0f, over - kneeHalfWidthDb);
        const auto gainDb = juce::jmax (slope * knee, silenceDb);

        // 0 on the silence floor and exactly 1 anywhere above it (one float step above -100
        // is more than 1e-6 away, which the factor takes far past 1).
        const auto audible = juce::jmin (1.0f, (gainDb - silenceDb) * 1.0e30f);
        gains[i] = audible * fastExp2 (octavesPerDecibel * gainDb);
    }
}

//==============================================================================
MultibandCompressorModule::MultibandCompressorModule()
    : MasteringModule ("Multiband Comp"),
      parameters (*this, nullptr, "Parameters", createParameterLayout()),
      crossoverParameters (parameters),
      bypass (rawValue (parameters, "Bypass")),
      bypassParameter (parameters.getParameter ("Bypass"))
{
    for (size_t b = 0; b < bandParameters.size(); ++b)
    {
        const juce::String word (bandWords[b]);
        bandParameters[b] = { rawValue (parameters, word + "Thresh"),
                              rawValue (parameters, word + "Ratio"),
                              rawValue (parameters, word + "Attack"),
                              rawValue (parameters, word + "Release"),
                              rawValue (parameters, word + "Gain") };
    }
}

MultibandCompressorModule::~MultibandCompressorModule() = default;

void MultibandCompressorModule::addCrossoverParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    addFloat (layout, "LowMidX", "Low-Mid Xover", 20.0f, 1000.0f, 1.0f, 0.5f, defaultLowMidHz);
    addFloat (layout, "MidHighX", "Mid-High Xover", 500.0f, 5000.0f, 1.0f, 0.5f, defaultMidHighHz);
    addFloat (layout, "HighX", "High Xover", 2000.0f, 15000.0f, 1.0f, 0.5f, defaultHighHz);
}

juce::AudioProcessorValueTreeState::ParameterLayout MultibandCompressorModule::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    addCrossoverParameters (layout);

    for (const auto* bandWord : bandWords)
    {
        const juce::String word (bandWord);
        addFloat (layout, word + "Thresh", word + " Threshold", -60.0f, 0.0f, 0.1f, 1.0f, defaultThresholdDb);
        addFloat (layout, word + "Ratio", word + " Ratio", 1.0f, 20.0f, 0.1f, 1.0f, defaultRatio);
        addFloat (layout, word + "Attack", word + " Attack", 0.1f, 100.0f, 0.1f, 1.0f, defaultAttackMs);
        addFloat (layout, word + "Release", word + " Release", 10.0f, 1000.0f, 1.0f, 1.0f, defaultReleaseMs);
        addFloat (layout, word + "Gain", word + " Gain", -24.0f, 24.0f, 0.1f, 1.0f, defaultGainDb);
    }

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "Bypass", 1 }, "Bypass", false));
    return layout;
}

juce::AudioProcessorParameter* MultibandCompressorModule::getBypassParameter() const
{
    return bypassParameter;
}

juce::AudioProcessorEditor* MultibandCompressorModule::createEditor()
{
    return new MultibandCompressorEditor (*this, parameters);
}

void MultibandCompressorModule::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    MasteringModule::prepareToPlay (sampleRate, samplesPerBlock);

    crossover.prepareForModule (sampleRate, samplesPerBlock, getTotalNumOutputChannels(), bandBuffers);

    for (auto& compressor : bandCompressors)
        compressor.envelope = 0.0f;

    coefficientSampleRate = 0.0;
    updateParameters();
}

void MultibandCompressorModule::updateParameters()
{
    const auto fs = getSampleRate();

    if (! (fs > 0.0))
        return;

    const auto f = crossoverParameters.read (fs);
    crossover.setCrossoverFrequencies (f.lowMidHz, f.midHighHz, f.highHz);

    const auto rateChanged = std::abs (fs - coefficientSampleRate) > 1.0e-6;

    for (size_t b = 0; b < bandCompressors.size(); ++b)
    {
        const auto& p = bandParameters[b];
        const BandSettings settings { juce::jlimit (-60.0f, 0.0f, readRaw (p.threshold, defaultThresholdDb)),
                                      juce::jmax (1.0f, readRaw (p.ratio, defaultRatio)),
                                      juce::jlimit (0.1f, 100.0f, readRaw (p.attack, defaultAttackMs)),
                                      juce::jlimit (10.0f, 1000.0f, readRaw (p.release, defaultReleaseMs)) };

        const auto& applied = appliedSettings[b];

        if (! rateChanged && applied.has_value()
            && std::abs (settings.thresholdDb - applied->thresholdDb) <= settingTolerance
            && std::abs (settings.ratio - applied->ratio) <= settingTolerance
            && std::abs (settings.attackMs - applied->attackMs) <= settingTolerance
            && std::abs (settings.releaseMs - applied->releaseMs) <= settingTolerance)
            continue;

        appliedSettings[b] = settings;

        // One-pole time constants: the envelope covers 1 - 1/e of a step in the set time.
        auto& c = bandCompressors[b];
        c.thresholdDb = settings.thresholdDb;
        c.slope = 1.0f / settings.ratio - 1.0f;
        c.attackCoeff = std::exp (-1.0f / (settings.attackMs * 0.001f * (float) fs));
        c.releaseCoeff = std::exp (-1.0f / (settings.releaseMs * 0.001f * (float) fs));
        c.oneMinusAttack = 1.0f - c.attackCoeff;
        c.oneMinusRelease = 1.0f - c.releaseCoeff;
        c.kneeStartGain = decibelsToGain (settings.thresholdDb - kneeHalfWidthDb);
    }

    coefficientSampleRate = fs;
}

void MultibandCompressorModule::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (processInPreparedPieces (buffer, midi))
        return;

    // The crossover's Linkwitz-Riley filters have no snap to zero of their own: after
    // loud audio their states would decay into subnormal numbers in silence, which cost
    // a microcode assist per operation wherever the caller left denormals enabled.
    const juce::ScopedNoDenormals noDenormals;

    if (bypass->load (std::memory_order_relaxed) > 0.5f)
        return;

    updateParameters();

    // Only channels the crossover keeps state for are processed (a host that sends
    // more than the layout allows gets the extra channels back untouched).
    const auto numChannels = juce::jmin (buffer.getNumChannels(), crossover.getNumChannels());
    const auto numSamples = buffer.getNumSamples();

    if (numChannels <= 0 || numSamples <= 0)
        return;

    FourBandCrossover::ensureBandBufferSize (bandBuffers, numChannels, numSamples);
    crossover.splitBlock (buffer, bandBuffers, numChannels, numSamples);

    for (int start = 0; start < numSamples; start += passSize)
        compressPass (start, numChannels, juce::jmin (passSize, numSamples - start));

    std::array<float, FourBandCrossover::numBands> makeUp {};

    for (size_t b = 0; b < makeUp.size(); ++b)
        makeUp[b] = decibelsToGain (readRaw (bandParameters[b].gain, defaultGainDb), silenceDb);

    FourBandCrossover::sumBands (bandBuffers, makeUp, buffer, numChannels, numSamples);
}

void MultibandCompressorModule::compressPass (int start, int numChannels, int numSamples) noexcept
{
    constexpr auto numBands = (size_t) FourBandCrossover::numBands;
    alignas (16) float levels[numBands][passSize];
    const auto inverseChannels = 1.0f / (float) numChannels;

    // Linked detector, a blend of RMS and peak across the channels: RMS alone lets short
    // peaks through, peak alone pumps on stereo material. Each band's pass runs over samples
    // in plain loops that vectorise.
    for (size_t b = 0; b < numBands; ++b)
    {
        alignas (16) float sumOfSquares[passSize] {};
        alignas (16) float peaks[passSize] {};

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto* x = bandBuffers[b].getReadPointer (ch, start);

            for (int i = 0; i < numSamples; ++i)
            {
                sumOfSquares[i] += x[i] * x[i];
                peaks[i] = juce::jmax (peaks[i], std::abs (x[i]));
            }
        }

        for (int i = 0; i < numSamples; ++i)
            levels[b][i] = juce::jmax (1.1f * std::sqrt (sumOfSquares[i] * inverseChannels), 0.72f * peaks[i]);
    }

    // The four envelopes side by side: their recursions are independent, so they overlap
    // instead of each waiting for its own previous sample. Both candidates are computed and
    // one is picked, which keeps the comparison off the recursion's critical path.
    std::array<float, numBands> envelopes {};

    for (size_t b = 0; b < numBands; ++b)
        envelopes[b] = bandCompressors[b].envelope;

    for (int i = 0; i < numSamples; ++i)
    {
        for (size_t b = 0; b < numBands; ++b)
        {
            const auto& c = bandCompressors[b];
            const auto level = levels[b][i];
            const auto attacked = c.oneMinusAttack * level + c.attackCoeff * envelopes[b];
            const auto released = c.oneMinusRelease * level + c.releaseCoeff * envelopes[b];
            envelopes[b] = level > envelopes[b] ? attacked : released;
            levels[b][i] = envelopes[b];
        }
    }

    // Float squares overflow for band peaks above about 1e19 (+380 dBFS), where the
    // per-sample path's double ones do not, and a level beyond float range would leave an
    // envelope stuck at infinity. Once non-finite, an envelope stays so to the end of the
    // pass, and nothing has been written yet: such a pass is run again sample by sample.
    if (! std::isfinite (envelopes[0] + envelopes[1] + envelopes[2] + envelopes[3]))
    {
        for (size_t b = 0; b < numBands; ++b)
            compressBandExactly (bandBuffers[b], bandCompressors[b], numChannels, start, numSamples);

        return;
    }

    for (size_t b = 0; b < numBands; ++b)
    {
        auto& c = bandCompressors[b];
        c.envelope = envelopes[b];

        // A pass whose envelope stays below the knee (or a band at ratio 1) keeps its gain of 1.
        auto largestEnvelope = 0.0f;

        for (int i = 0; i < numSamples; ++i)
            largestEnvelope = juce::jmax (largestEnvelope, levels[b][i]);

        if (c.slope == 0.0f || largestEnvelope <= c.kneeStartGain)
            continue;

        alignas (16) float gains[passSize];
        c.computeGains (levels[b], gains, numSamples);

        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::multiply (bandBuffers[b].getWritePointer (ch, start), gains, numSamples);
    }
}

void MultibandCompressorModule::compressBandExactly (juce::AudioBuffer<float>& band, BandCompressor& compressor, int numChannels, int start, int numSamples) noexcept
{
    auto* const* data = band.getArrayOfWritePointers();

    for (int i = start; i < start + numSamples; ++i)
    {
        float peak = 0.0f;
        double sumOfSquares = 0.0;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto x = data[ch][i];
            peak = juce::jmax (peak, std::abs (x));
            sumOfSquares += (double) x * (double) x;
        }

        const auto rms = std::sqrt (sumOfSquares / (double) numChannels);
        const auto level = juce::jmax ((float) (1.1 * rms), 0.72f * peak);

        const auto coeff = level > compressor.envelope ? compressor.attackCoeff : compressor.releaseCoeff;
        compressor.envelope = (1.0f - coeff) * level + coeff * compressor.envelope;

        // A level beyond float range would leave the detector stuck at infinity.
        if (! std::isfinite (compressor.envelope))
            compressor.envelope = 0.0f;

        const auto gain = compressor.computeGain (compressor.envelope);

        for (int ch = 0; ch < numChannels; ++ch)
            data[ch][i] *= gain;
    }
}

} // namespace vantor
