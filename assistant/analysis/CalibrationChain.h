#pragma once

#include "assistant/MasteringParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>

namespace vantor
{

/** The private chain that the offline calibration renders through: an equalizer, a dynamic
    equalizer, a multiband compressor, a stereo imager and a gain module (no maximizer), never
    connected to the processor's graph.

    Every module keeps its parameters in a value tree state whose timer runs on the message
    thread, so the chain is made once, where the processor is made, and destroyed with it after
    its pool has stopped; an analysis only borrows it. Each render writes the record into the
    modules and prepares them afresh, so it gives exactly what newly made modules would give. */
class CalibrationChain
{
public:
    static constexpr int numModules = 5;
    static constexpr int blockSize = 512;

    /** How a render spreads over threads; both give bit-identical audio. */
    enum class Threading
    {
        pipelined, // one thread per module, each a block behind the one before it
        singleThreaded
    };

    explicit CalibrationChain (Threading threading = Threading::pipelined);
    ~CalibrationChain();

    /** Writes the record into the modules, prepares them for numChannels (1 or 2) at sampleRate
        and renders channels 0 to numChannels - 1 of audio through them in place, in blocks of
        blockSize samples. Throws AnalysisCancelled when isCancelled says so before a block; only
        the calling thread calls isCancelled. One render at a time: a second caller waits. */
    void render (const MasteringParameters& record,
                 juce::AudioBuffer<float>& audio,
                 int numChannels,
                 double sampleRate,
                 const std::function<bool()>& isCancelled);

    /** The gain that the gain module really applies for a record's linear outputGain: snapped to
        the parameter's interval and range, or its default for a value that is not finite. */
    float snapOutputGain (float outputGain) const;

    Threading getThreading() const noexcept { return threading; }

    /** The module at position index (0 = equalizer ... 4 = gain), for tests. */
    juce::AudioProcessor& getModule (int index) const;

private:
    void renderSingleThreaded (juce::AudioBuffer<float>& audio, int numChannels, const std::function<bool()>& isCancelled);
    void renderPipelined (juce::AudioBuffer<float>& audio, int numChannels, const std::function<bool()>& isCancelled);

    Threading threading;
    std::array<std::unique_ptr<juce::AudioProcessor>, numModules> modules;
    std::mutex renderLock;

    JUCE_DECLARE_NON_COPYABLE (CalibrationChain)
};

} // namespace vantor
