#pragma once

#include "engine/modules/FourBandCrossover.h"
#include "engine/modules/MasteringModule.h"
#include "engine/modules/MultibandCompressorModule.h"

#include <array>

namespace vantor
{

/** "Stereo Imager": sets the mid/side width of each of four Linkwitz-Riley bands.
    Widening is guarded (poorly correlated or side-heavy bands get a capped side
    boost) and energy-compensated, so a widened band keeps its level. */
class StereoImagerModule : public MasteringModule
{
public:
    StereoImagerModule();
    ~StereoImagerModule() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;

    using MasteringModule::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    juce::AudioProcessorParameter* getBypassParameter() const override;

    /** The module's knob editor, for the rack's frame. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    juce::AudioProcessorValueTreeState parameters;

private:
    struct BandWidthState
    {
        // Smoothed L^2, R^2, L*R, M^2 and S^2 of the band.
        double leftEnergy = 0.0;
        double rightEnergy = 0.0;
        double crossEnergy = 0.0;
        double midEnergy = 0.0;
        double sideEnergy = 0.0;
        // Smoothed gains applied to the side and the mid signal.
        float sideGain = 1.0f;
        float midGain = 1.0f;
    };

    // Samples per pass of a band: its output is held on the stack until the pass's state is
    // known to be finite.
    static constexpr int passSize = 64;

    void updateCrossover();
    void processBand (juce::AudioBuffer<float>& band, BandWidthState& state, float width, int numSamples) noexcept;

    template <bool widening>
    bool processPass (const float* left, const float* right, float* leftOut, float* rightOut, BandWidthState& state, float sideFactor, int numSamples) const noexcept;

    void processPassExactly (float* left, float* right, BandWidthState& state, float sideFactor, int numSamples) const noexcept;

    FourBandCrossover crossover;
    FourBandCrossover::BandBuffers bandBuffers;
    std::array<BandWidthState, FourBandCrossover::numBands> bandStates;
    double energySmoothing = 0.0;
    float gainSmoothing = 0.0f;

    // Raw values read on the audio thread, looked up once here (a lookup by ID builds strings).
    MultibandCompressorModule::CrossoverParameters crossoverParameters;
    std::array<std::atomic<float>*, FourBandCrossover::numBands> widths {};
    std::atomic<float>* bypass = nullptr;
    juce::AudioProcessorParameter* bypassParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoImagerModule)
};

} // namespace vantor
