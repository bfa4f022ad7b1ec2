/*
 * Carries a finished MasteringParameters record into one module of the chain.
 * applyParametersToModule finds the processor's concrete type and hands it to the matching apply
 * overload, which pairs record fields with parameter IDs. Every value then ends in writeValue, the
 * one place where range handling and host notification happen. Nothing is kept between calls, so a
 * whole chain is covered by calling once per module.
 */
#include "assistant/SuggestionApplier.h"

#include "engine/modules/DynamicEqModule.h"
#include "engine/modules/EqualizerModule.h"
#include "engine/modules/GainModule.h"
#include "engine/modules/MaximizerModule.h"
#include "engine/modules/MultibandCompressorModule.h"
#include "engine/modules/StereoImagerModule.h"

#include <array>
#include <cmath>

namespace vantor
{
namespace
{
// Prefixes of the parameter IDs: index 1 with "Thresh" gives "LowMidThresh". The order must stay
// that of the record's band arrays, or values land on the wrong band.
const std::array<juce::String, 4> bandWords { { "Low", "LowMid", "HighMid", "High" } };
// The record has no make-up field, so each band's gain is reset to this and an earlier manual
// setting can't colour the suggestion.
constexpr float compressorMakeUpDb = 0.0f;

/** As setValueNotifyingHost on the snapped and clamped value, so the module's
    state, any attachment and the host mirror all hear it. A NaN would pass
    the range's snapping untouched and then silence the module, and an
    infinity says nothing about the value meant: both are skipped. */
void writeValue (juce::RangedAudioParameter* parameter, float value)
{
    if (parameter == nullptr || ! std::isfinite (value))
        return;

    // Snapping works in the parameter's own units and setValueNotifyingHost expects 0 to 1, so the
    // value is snapped first and normalised last.
    const auto& range = parameter->getNormalisableRange();
    parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (value)));
}

// An ID the state doesn't know comes back as null, which the overload above ignores: a renamed
// parameter shows up as a setting that never changes, not as an error.
void writeValue (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, float value)
{
    writeValue (state.getParameter (parameterId), value);
}

// Shared by the compressor and the imager so that both are given the same three split points; both
// modules must therefore keep these IDs.
void writeCrossovers (juce::AudioProcessorValueTreeState& state, const MasteringParameters& p)
{
    writeValue (state, "LowMidX", p.crossoverHz[0]);
    writeValue (state, "MidHighX", p.crossoverHz[1]);
    writeValue (state, "HighX", p.crossoverHz[2]);
}

void apply (EqualizerModule& eq, const MasteringParameters& p)
{
    // A suggestion is a set of gains on the equalizer's own band layout, so
    // every band's centre and Q go back to their defaults as well.
    for (int band = 0; band < EqualizerModule::numBands; ++band)
    {
        // The band number, counted from 0, is also the ID's suffix: band 3 writes Freq3, Q3 and
        // Gain3. eqGainDb holds 15 gains, so numBands must not exceed that.
        const auto i = (size_t) band;
        writeValue (eq.parameters, "Freq" + juce::String (band), EqualizerModule::defaultFrequencies[i]);
        writeValue (eq.parameters, "Q" + juce::String (band), EqualizerModule::defaultQs[i]);
        writeValue (eq.parameters, "Gain" + juce::String (band), p.eqGainDb[i]);
    }
}

// Only threshold and range come from the record; the module's other parameters keep their present
// settings.
void apply (DynamicEqModule& dynamicEq, const MasteringParameters& p)
{
    for (size_t b = 0; b < bandWords.size(); ++b)
    {
        writeValue (dynamicEq.parameters, bandWords[b] + "Thresh", p.dynamicEqThresholdDb[b]);
        writeValue (dynamicEq.parameters, bandWords[b] + "Range", p.dynamicEqRangeDb[b]);
    }
}

void apply (MultibandCompressorModule& compressor, const MasteringParameters& p)
{
    writeCrossovers (compressor.parameters, p);

    for (size_t b = 0; b < bandWords.size(); ++b)
    {
        const auto& band = p.compressorBands[b];
        writeValue (compressor.parameters, bandWords[b] + "Thresh", band.thresholdDb);
        writeValue (compressor.parameters, bandWords[b] + "Ratio", band.ratio);
        writeValue (compressor.parameters, bandWords[b] + "Attack", band.attackMs);
        writeValue (compressor.parameters, bandWords[b] + "Release", band.releaseMs);
        writeValue (compressor.parameters, bandWords[b] + "Gain", compressorMakeUpDb);
    }
}

void apply (StereoImagerModule& imager, const MasteringParameters& p)
{
    writeCrossovers (imager.parameters, p);

    for (size_t b = 0; b < bandWords.size(); ++b)
        writeValue (imager.parameters, bandWords[b] + "Width", p.stereoWidth[b]);
}

void apply (GainModule& gain, const MasteringParameters& p)
{
    // The gain is reached by position, not by ID: a parameter placed ahead of it in the module
    // would receive the value instead. If the first one isn't a ranged parameter, the cast gives
    // null and writeValue does nothing.
    const auto& list = gain.getParameters();

    if (! list.isEmpty())
        writeValue (dynamic_cast<juce::RangedAudioParameter*> (list[0]), p.outputGain);
}

void apply (MaximizerModule& maximizer, const MasteringParameters& p)
{
    writeValue (maximizer.parameters, "Threshold", p.maximizerThresholdDb);
    writeValue (maximizer.parameters, "Ceiling", p.maximizerCeilingDb);
    writeValue (maximizer.parameters, "Release", p.maximizerReleaseMs);
    // The mode travels as its enum number, so the parameter's range has to count modes as
    // MaximizerMode does.
    writeValue (maximizer.parameters, "Mode", (float) p.maximizerMode);
}
} // namespace

void applyParametersToModule (juce::AudioProcessor& processor, const MasteringParameters& parameters)
{
    // The first cast that succeeds decides and the rest are not tried, so the order would matter
    // if one module class came to derive from another.
    if (auto* eq = dynamic_cast<EqualizerModule*> (&processor))
        apply (*eq, parameters);
    else if (auto* dynamicEq = dynamic_cast<DynamicEqModule*> (&processor))
        apply (*dynamicEq, parameters);
    else if (auto* compressor = dynamic_cast<MultibandCompressorModule*> (&processor))
        apply (*compressor, parameters);
    else if (auto* imager = dynamic_cast<StereoImagerModule*> (&processor))
        apply (*imager, parameters);
    else if (auto* gain = dynamic_cast<GainModule*> (&processor))
        apply (*gain, parameters);
    else if (auto* maximizer = dynamic_cast<MaximizerModule*> (&processor))
        apply (*maximizer, parameters);
}

} // namespace vantor
