/*
 * Feeds loud noise and then a long silence through each module and through the whole processor,
 * looking for subnormal numbers while decaying state fades out. ScopedDenormalsAllowed turns the
 * processor's flushing modes off for the calling thread, so that such numbers can arise and be
 * noticed. The module tests look at the output samples and at a hardware flag that also reveals
 * subnormals held in internal state. The test of the whole processor looks at the output and at
 * whether the control register is restored. On targets without that register the tests are
 * skipped.
 */
#include "ProcessorHarness.h"
#include "TestSignals.h"

#include "engine/modules/DynamicEqModule.h"
#include "engine/modules/EqualizerModule.h"
#include "engine/modules/GainModule.h"
#include "engine/modules/MaximizerModule.h"
#include "engine/modules/MultibandCompressorModule.h"
#include "engine/modules/StereoImagerModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define CADELLE_TEST_HAS_MXCSR 1
#endif

// A decaying filter or envelope that reaches subnormal numbers makes every
// sample cost a microcode assist, so a block of silence after loud audio would
// take many times longer than a busy one. The processor flushes denormals for
// its whole callback, but each module must be safe on its own (the assistant's
// calibration renders through modules directly): these tests run with
// flush-to-zero and denormals-are-zero switched off.
namespace
{
#if CADELLE_TEST_HAS_MXCSR
constexpr unsigned int flushToZero = 0x8000, denormalsAreZero = 0x0040;
constexpr unsigned int denormalOperandFlag = 0x0002;
// The six exception flags in the lowest bits. They are sticky: once set, they stay set until they
// are cleared by hand.
constexpr unsigned int statusFlags = 0x003f;

/** Switches flush-to-zero and denormals-are-zero off for its lifetime. */
struct ScopedDenormalsAllowed
{
    ScopedDenormalsAllowed() { _mm_setcsr (saved & ~(flushToZero | denormalsAreZero)); }
    ~ScopedDenormalsAllowed() { _mm_setcsr (saved); }

    // Initialised before the constructor body runs, so it holds the register as it was before the
    // modes were switched off, and the destructor can put that back.
    const unsigned int saved = _mm_getcsr();
};

void clearStatusFlags() { _mm_setcsr (_mm_getcsr() & ~statusFlags); }
// The flag is raised when an instruction reads a subnormal operand. It works only with
// denormals-are-zero off, because that mode turns such operands into zero without raising it.
bool denormalOperandSeen() { return (_mm_getcsr() & denormalOperandFlag) != 0; }
#endif

int countSubnormals (const juce::AudioBuffer<float>& buffer)
{
    auto count = 0;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (std::fpclassify (buffer.getSample (ch, i)) == FP_SUBNORMAL)
                ++count;

    return count;
}

/** Every parameter but the bypass at a seeded random value, so that each module is busy. */
void setBusy (juce::AudioProcessor& module, unsigned seed)
{
    juce::Random random ((juce::int64) seed);

    for (auto* parameter : module.getParameters())
        if (! testsupport::isBypassParameter (*parameter))
            parameter->setValueNotifyingHost (random.nextFloat());
}

struct ModuleCase
{
    const char* name;
    // A factory rather than an instance, so that each seed gets a new module with no state from
    // the run before.
    std::function<std::unique_ptr<juce::AudioProcessor>()> create;
};

const ModuleCase moduleCases[] = {
    { "equalizer", [] { return std::make_unique<vantor::EqualizerModule>(); } },
    { "dynamicEq", [] { return std::make_unique<vantor::DynamicEqModule>(); } },
    { "multibandCompressor", [] { return std::make_unique<vantor::MultibandCompressorModule>(); } },
    { "stereoImager", [] { return std::make_unique<vantor::StereoImagerModule>(); } },
    { "gain", [] { return std::make_unique<vantor::GainModule>(); } },
    { "maximizer", [] { return std::make_unique<vantor::MaximizerModule>(); } },
};

class ModuleDenormalTest : public ::testing::TestWithParam<ModuleCase>
{
};

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// The division drops the remainder: 480000 / 512 = 937.5 becomes 937 blocks, just under ten
// seconds.
constexpr int silentBlocks = (int) (10 * sampleRate) / blockSize;
} // namespace

TEST_P (ModuleDenormalTest, TenSecondsOfSilenceAfterLoudAudioHoldNoSubnormal)
{
#if ! CADELLE_TEST_HAS_MXCSR
    GTEST_SKIP() << "reads the SSE control and status register";
#else
    const ScopedDenormalsAllowed denormalsAllowed;

    for (const auto seed : { 1u, 2u })
    {
        auto module = GetParam().create();
        setBusy (*module, seed);
        module->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        module->prepareToPlay (sampleRate, blockSize);

        juce::MidiBuffer midi;
        auto loud = testsignals::noise (2, blockSize, seed, 1.0);

        // 40 blocks are 20480 samples, about 0.43 seconds of full-level noise, to fill filters and
        // envelopes before the silence.
        for (int i = 0; i < 40; ++i)
        {
            // The module writes its output over the block, so the noise is copied again for each
            // round.
            auto block = loud;
            module->processBlock (block, midi);
        }

        juce::AudioBuffer<float> silence (2, blockSize);
        auto subnormalOutputs = 0, blocksUsingSubnormals = 0;

        for (int i = 0; i < silentBlocks; ++i)
        {
            // The buffer still holds the module's last output; without clearing it, the decaying
            // tail would be fed back in as input.
            silence.clear();
            // Cleared right before the call, so that the flag read afterwards belongs to this
            // block and not to an earlier one.
            clearStatusFlags();
            module->processBlock (silence, midi);

            // The processor's arithmetic read a subnormal operand: some state held one.
            if (denormalOperandSeen())
                ++blocksUsingSubnormals;

            // Counted in addition to the flag, since a subnormal that is only written as a result
            // need not have been read as an operand.
            subnormalOutputs += countSubnormals (silence);
        }

        EXPECT_EQ (subnormalOutputs, 0) << "seed " << seed;
        EXPECT_EQ (blocksUsingSubnormals, 0) << "seed " << seed << ", of " << silentBlocks << " silent blocks";
    }
#endif
}

INSTANTIATE_TEST_SUITE_P (DenormalSafety,
                          ModuleDenormalTest,
                          ::testing::ValuesIn (moduleCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (DenormalSafety, TheProcessorNeverOutputsASubnormalAfterLoudAudio)
{
#if ! CADELLE_TEST_HAS_MXCSR
    GTEST_SKIP() << "reads the SSE control and status register";
#else
    const ScopedDenormalsAllowed denormalsAllowed;

    VantorAudioProcessor processor;
    juce::Random random (3);
    // Set before preparing, so that the processor is prepared with the random values already in
    // place.
    testsupport::randomiseHostParameters (processor, random);
    testsupport::prepareProcessor (processor, 2, sampleRate, blockSize);

    juce::MidiBuffer midi;
    auto loud = testsignals::noise (2, blockSize, 8u, 1.0);

    for (int i = 0; i < 40; ++i)
    {
        auto block = loud;
        processor.processBlock (block, midi);
    }

    juce::AudioBuffer<float> silence (2, blockSize);
    auto subnormalOutputs = 0;

    for (int i = 0; i < silentBlocks; ++i)
    {
        silence.clear();
        processor.processBlock (silence, midi);
        // Only the output is judged here. The operand flag is not read, because the processor
        // handles flushing itself during its callback.
        subnormalOutputs += countSubnormals (silence);
    }

    EXPECT_EQ (subnormalOutputs, 0);
    // Both modes were off when the test began, so a bit still set here would mean that a callback
    // changed the thread's register without restoring it.
    EXPECT_EQ (_mm_getcsr() & (flushToZero | denormalsAreZero), 0u) << "the processor left denormal flushing on";
#endif
}
