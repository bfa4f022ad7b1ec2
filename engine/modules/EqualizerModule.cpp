#include "engine/modules/EqualizerModule.h"

#include "editor/modules/EqualizerEditor.h"
#include "engine/DspHelpers.h"

#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VANTOR_EQUALIZER_SSE 1
#else
#define VANTOR_EQUALIZER_SSE 0
#endif

namespace vantor
{

namespace
{
constexpr double smoothingSeconds = 0.035;

// A band whose gain moved by no more than this keeps its coefficients: far below audibility and
// below the gain parameter's 0.1 dB step, so a settled change always renews them.
constexpr float gainToleranceDb = 0.0025f;

// "30Hz", "900Hz", "1.5kHz", "20.0kHz": one decimal place from 1 kHz up.
juce::String gainName (float frequencyHz)
{
    if (frequencyHz >= 1000.0f)
        return juce::String (frequencyHz / 1000.0f, 1) + "kHz";

    return juce::String ((int) frequencyHz) + "Hz";
}
} // namespace

EqualizerModule::EqualizerModule()
    : MasteringModule ("Graphic EQ"),
      parameters (*this, nullptr, "Parameters", createParameterLayout())
{
    constexpr auto notYet = std::numeric_limits<float>::quiet_NaN();
    appliedGainDb.fill (notYet);
    appliedFrequency.fill (notYet);
    appliedQ.fill (notYet);

    bypass = parameters.getRawParameterValue ("Bypass");

    for (int band = 0; band < numBands; ++band)
    {
        gainDbValues[(size_t) band] = parameters.getRawParameterValue (bandParameterId ("Gain", band));
        frequencyValues[(size_t) band] = parameters.getRawParameterValue (bandParameterId ("Freq", band));
        qValues[(size_t) band] = parameters.getRawParameterValue (bandParameterId ("Q", band));

        // All zero until the first prepareToPlay: no rate, no usable design.
        bandFilters[(size_t) band].coefficients = new Coefficients (0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    }
}

EqualizerModule::~EqualizerModule() = default;

juce::AudioProcessorValueTreeState::ParameterLayout EqualizerModule::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "Bypass", 1 }, "Bypass", false));

    for (int band = 0; band < numBands; ++band)
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { bandParameterId ("Gain", band), 1 },
                                                                 gainName (defaultFrequencies[(size_t) band]),
                                                                 juce::NormalisableRange<float> (-12.0f, 12.0f, 0.1f, 1.0f),
                                                                 0.0f));

    for (int band = 0; band < numBands; ++band)
    {
        juce::NormalisableRange<float> frequencyRange (20.0f, 20000.0f, 0.1f);
        frequencyRange.setSkewForCentre (1000.0f);

        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { bandParameterId ("Freq", band), 1 },
                                                                 "Band frequency",
                                                                 frequencyRange,
                                                                 defaultFrequencies[(size_t) band]));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { bandParameterId ("Q", band), 1 },
                                                                 "Band Q",
                                                                 juce::NormalisableRange<float> (0.1f, 12.0f, 0.01f, 1.0f),
                                                                 defaultQs[(size_t) band]));
    }

    return layout;
}

void EqualizerModule::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    MasteringModule::prepareToPlay (sampleRate, samplesPerBlock);

    for (int ch = 0; ch < maxChannels; ++ch)
        resetChannel (ch);

    const auto rampLength = (int) std::floor (sampleRate * smoothingSeconds);

    for (size_t band = 0; band < (size_t) numBands; ++band)
    {
        smoothedFrequency[band].reset (rampLength);
        smoothedQ[band].reset (rampLength);
        smoothedGainDb[band].reset (rampLength);

        smoothedFrequency[band].setCurrentAndTargetValue (frequencyValues[band]->load());
        smoothedQ[band].setCurrentAndTargetValue (qValues[band]->load());
        smoothedGainDb[band].setCurrentAndTargetValue (gainDbValues[band]->load());
    }

    coefficientSampleRate = 0.0; // the next update renews every band
    updateCoefficients (samplesPerBlock);
}

void EqualizerModule::updateCoefficients (int numSamples)
{
    const auto fs = getSampleRate();

    if (fs <= 0.0)
        return;

    const auto rateChanged = std::abs (fs - coefficientSampleRate) > 1.0e-6;
    const auto maxCentreHz = (float) fs * maxCentreRatio;

    if (maxCentreHz <= minCentreHz)
        return;

    const auto advance = [numSamples] (juce::SmoothedValue<float>& smoother, float target) {
        smoother.setTargetValue (target);

        if (numSamples > 0)
            smoother.skip (numSamples);

        return smoother.getCurrentValue();
    };

    for (size_t band = 0; band < (size_t) numBands; ++band)
    {
        const auto g = advance (smoothedGainDb[band], gainDbValues[band]->load());
        const auto f = advance (smoothedFrequency[band], frequencyValues[band]->load());
        const auto q = advance (smoothedQ[band], qValues[band]->load());

        const auto unchanged = ! rateChanged
                               && std::isfinite (appliedGainDb[band])
                               && std::abs (g - appliedGainDb[band]) <= gainToleranceDb
                               && f == appliedFrequency[band]
                               && q == appliedQ[band];

        if (unchanged)
            continue;

        appliedGainDb[band] = g;
        appliedFrequency[band] = f;
        appliedQ[band] = q;

        // A gain that is not a number leaves the band flat.
        const auto design = makePeakingBell ((float) fs, juce::jlimit (minCentreHz, maxCentreHz, f), q, finiteOr (g, 0.0f));

        // Written in place: every channel filter of the band shares this set, and the audio
        // thread must not allocate a new one.
        auto* c = bandFilters[band].coefficients->getRawCoefficients();
        c[0] = design.b0;
        c[1] = design.b1;
        c[2] = design.b2;
        c[3] = design.a1;
        c[4] = design.a2;

        ++numCoefficientUpdates;
    }

    coefficientSampleRate = fs;
}

void EqualizerModule::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (processInPreparedPieces (buffer, midi))
        return;

    if (bypass->load() > 0.5f)
        return;

    const auto numSamples = buffer.getNumSamples();
    updateCoefficients (numSamples);

    if (numSamples <= 0)
        return;

    const auto numChannels = juce::jmin (buffer.getNumChannels(), maxChannels);

#if VANTOR_EQUALIZER_SSE
    // Stereo with nothing to scrub: both channels at once, one in each of two lanes.
    if (numChannels == 2)
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);
        const auto finite = [numSamples] (const float* x) {
            for (int i = 0; i < numSamples; ++i)
                if (! std::isfinite (x[i]))
                    return false;

            return true;
        };

        if (finite (left) && finite (right))
        {
            runBandsOnPair (left, right, numSamples);

            for (int ch = 0; ch < numChannels; ++ch)
                if (zeroNonFinite (buffer.getWritePointer (ch), numSamples))
                    resetChannel (ch);

            return;
        }
    }
#endif

    for (int ch = 0; ch < numChannels; ++ch)
        processChannel (ch, buffer.getWritePointer (ch), numSamples);
}

void EqualizerModule::processChannel (int channel, float* samples, int numSamples) noexcept
{
    // A NaN or infinite input sample would poison every band's state for good. It comes out as
    // 0, the channel's filters start afresh, and the finite run after it is filtered as usual.
    int start = 0;

    while (start < numSamples)
    {
        auto end = start;

        while (end < numSamples && std::isfinite (samples[end]))
            ++end;

        if (end > start)
            runBands (channel, samples + start, end - start);

        if (end < numSamples)
        {
            samples[end] = 0.0f;
            resetChannel (channel);
            ++end;
        }

        start = end;
    }

    // Finite input so large that the bells overflow: silence what overflowed and start afresh.
    if (zeroNonFinite (samples, numSamples))
        resetChannel (channel);
}

void EqualizerModule::runBands (int channel, float* samples, int numSamples) noexcept
{
    // Sample by sample through the whole cascade: each band's recursion is a chain of dependent
    // operations, and running the fifteen chains side by side keeps the processor busy. Every
    // band computes exactly what a second-order juce::dsp::IIR::Filter computes, in the same
    // order, so the output does not depend on how the work is arranged.
    std::array<float, numBands> b0, b1, b2, a1, a2, s1, s2;

    for (size_t band = 0; band < (size_t) numBands; ++band)
    {
        const auto* c = bandFilters[band].coefficients->getRawCoefficients();
        b0[band] = c[0];
        b1[band] = c[1];
        b2[band] = c[2];
        a1[band] = c[3];
        a2[band] = c[4];

        const auto& state = bandFilters[band].channelStates[(size_t) channel];
        s1[band] = state[0];
        s2[band] = state[1];
    }

    for (int i = 0; i < numSamples; ++i)
    {
        auto x = samples[i];

        for (size_t band = 0; band < (size_t) numBands; ++band)
        {
            const auto y = (x * b0[band]) + s1[band];
            s1[band] = (x * b1[band]) - (y * a1[band]) + s2[band];
            s2[band] = (x * b2[band]) - (y * a2[band]);
            x = y;
        }

        samples[i] = x;
    }

    // Keeps decaying states out of the denormal range, with the same threshold as JUCE's
    // filters; a state that is not a number comes out as 0 as well.
    const auto snapToZero = [] (float v) noexcept { return (v < -1.0e-8f || v > 1.0e-8f) ? v : 0.0f; };

    for (size_t band = 0; band < (size_t) numBands; ++band)
    {
        auto& state = bandFilters[band].channelStates[(size_t) channel];
        state[0] = snapToZero (s1[band]);
        state[1] = snapToZero (s2[band]);
    }
}

void EqualizerModule::runBandsOnPair ([[maybe_unused]] float* left, [[maybe_unused]] float* right, [[maybe_unused]] int numSamples) noexcept
{
#if VANTOR_EQUALIZER_SSE
    // runBands with the left channel in lane 0 and the right one in lane 1: the same operations
    // in the same order in each lane, so each channel's samples are what runBands gives.
    __m128 b0[numBands], b1[numBands], b2[numBands], a1[numBands], a2[numBands], s1[numBands], s2[numBands];

    for (size_t band = 0; band < (size_t) numBands; ++band)
    {
        const auto* c = bandFilters[band].coefficients->getRawCoefficients();
        b0[band] = _mm_set1_ps (c[0]);
        b1[band] = _mm_set1_ps (c[1]);
        b2[band] = _mm_set1_ps (c[2]);
        a1[band] = _mm_set1_ps (c[3]);
        a2[band] = _mm_set1_ps (c[4]);

        const auto& states = bandFilters[band].channelStates;
        s1[band] = _mm_setr_ps (states[0][0], states[1][0], 0.0f, 0.0f);
        s2[band] = _mm_setr_ps (states[0][1], states[1][1], 0.0f, 0.0f);
    }

    for (int i = 0; i < numSamples; ++i)
    {
        auto x = _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i));

        for (size_t band = 0; band < (size_t) numBands; ++band)
        {
            const auto y = _mm_add_ps (_mm_mul_ps (x, b0[band]), s1[band]);
            s1[band] = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (x, b1[band]), _mm_mul_ps (y, a1[band])), s2[band]);
            s2[band] = _mm_sub_ps (_mm_mul_ps (x, b2[band]), _mm_mul_ps (y, a2[band]));
            x = y;
        }

        _mm_store_ss (left + i, x);
        _mm_store_ss (right + i, _mm_shuffle_ps (x, x, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    const auto snapToZero = [] (float v) noexcept { return (v < -1.0e-8f || v > 1.0e-8f) ? v : 0.0f; };

    for (size_t band = 0; band < (size_t) numBands; ++band)
    {
        alignas (16) float first[4], second[4];
        _mm_store_ps (first, s1[band]);
        _mm_store_ps (second, s2[band]);

        for (size_t ch = 0; ch < 2; ++ch)
            bandFilters[band].channelStates[ch] = { snapToZero (first[ch]), snapToZero (second[ch]) };
    }
#endif
}

void EqualizerModule::resetChannel (int channel) noexcept
{
    for (auto& bandFilter : bandFilters)
        bandFilter.channelStates[(size_t) channel] = {};
}

juce::String EqualizerModule::bandParameterId (const char* role, int band)
{
    return juce::String (role) + juce::String (band);
}

juce::AudioProcessorEditor* EqualizerModule::createEditor()
{
    return new EqualizerEditor (*this, parameters);
}

juce::AudioProcessorParameter* EqualizerModule::getBypassParameter() const
{
    return parameters.getParameter ("Bypass");
}

const juce::dsp::IIR::Coefficients<float>& EqualizerModule::getBandCoefficients (int band) const
{
    return *bandFilters[(size_t) juce::jlimit (0, numBands - 1, band)].coefficients;
}

} // namespace vantor
