/*
 * Compares a 4x oversampler with JUCE's own and with its own narrower code path. Both tests cut
 * one long signal into uneven blocks, take each block up and bring it back down through the same
 * objects. Filter state carries over between blocks, so the blocks have to follow each other
 * without gaps. The JUCE comparison measures error energy, since rounding may differ, while the
 * two paths of the class have to agree exactly.
 */
#include "engine/modules/HalfBandOversampler.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

namespace
{
// Takes energies, hence the factor 10: a ratio of 1e-10 gives -100 dB. The added 1e-300 keeps the
// logarithm finite when the error is zero.
double relativeErrorDb (double error, double signal)
{
    return 10.0 * std::log10 (error / signal + 1.0e-300);
}
} // namespace

// JUCE's own oversampler (maximum-quality half-band equiripple, two stages) is the reference:
// the same delay, and the same samples up, and down after a clipper at the high rate, on noise
// and a sweep, mono and stereo, in blocks of odd sizes.
TEST (HalfBandOversampler, MatchesJuceEquirippleOversampling)
{
    constexpr double fs = 48000.0;
    constexpr int total = 24000;
    constexpr int maxBlock = 512;

    for (const auto channels : { 1, 2 })
    {
        // Two doubling stages give 4x. The final false asks for no padding to a whole-sample
        // latency, so the latency compared below is that of the filters alone.
        juce::dsp::Oversampling<float> reference ((size_t) channels, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false);
        reference.initProcessing (maxBlock);
        vantor::HalfBandOversampler oversampler (channels);
        oversampler.prepare (maxBlock);

        EXPECT_EQ (oversampler.getLatencyInSamples(), reference.getLatencyInSamples());

        const auto input = testsignals::noiseThenSweep (channels, total, fs, 77u, 0.9);
        double upSignal = 0.0, upError = 0.0, downSignal = 0.0, downError = 0.0;
        int start = 0;

        for (int block = 0; start < total; ++block)
        {
            // Blocks 0, 4 and 8 take the full 512 samples; between them block 1 takes 5, block 2
            // takes 9 and block 3 takes 13. The jmin cuts the last block to what is left.
            const auto n = juce::jmin (total - start, block % 4 == 0 ? maxBlock : 4 * block % 131 + 1);
            juce::AudioBuffer<float> ours (channels, n), theirs (channels, n);

            for (int ch = 0; ch < channels; ++ch)
            {
                ours.copyFrom (ch, 0, input, ch, start, n);
                theirs.copyFrom (ch, 0, input, ch, start, n);
            }

            juce::dsp::AudioBlock<float> oursBlock (ours), theirsBlock (theirs);
            // The returned block is a view of the oversampler's own buffer, so what the loop below
            // writes into it is what processSamplesDown then filters.
            auto upOurs = oversampler.processSamplesUp (oursBlock);
            auto upTheirs = reference.processSamplesUp (theirsBlock);
            ASSERT_EQ (upOurs.getNumSamples(), upTheirs.getNumSamples());

            for (size_t ch = 0; ch < (size_t) channels; ++ch)
                for (size_t i = 0; i < upOurs.getNumSamples(); ++i)
                {
                    // Read before the clipping below overwrites it, so the error covers the
                    // upsampled signal itself.
                    const auto e = (double) upTheirs.getSample ((int) ch, (int) i);
                    const auto d = (double) upOurs.getSample ((int) ch, (int) i) - e;
                    upSignal += e * e;
                    upError += d * d;

                    // Something nonlinear at the high rate, as the limiter does.
                    upTheirs.setSample ((int) ch, (int) i, juce::jlimit (-0.5f, 0.5f, upTheirs.getSample ((int) ch, (int) i)));
                    upOurs.setSample ((int) ch, (int) i, juce::jlimit (-0.5f, 0.5f, upOurs.getSample ((int) ch, (int) i)));
                }

            oversampler.processSamplesDown (oursBlock);
            reference.processSamplesDown (theirsBlock);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const auto e = (double) theirs.getSample (ch, i);
                    const auto d = (double) ours.getSample (ch, i) - e;
                    downSignal += e * e;
                    downError += d * d;
                }

            start += n;
        }

        // -100 dB allows an error amplitude of 1e-5 of the signal, which leaves room for rounding
        // but not for a different filter or delay.
        EXPECT_LT (relativeErrorDb (upError, upSignal), -100.0) << channels;
        EXPECT_LT (relativeErrorDb (downError, downSignal), -100.0) << channels;

        // After a reset both start again from silence.
        oversampler.reset();
        reference.reset();
        juce::AudioBuffer<float> impulse (channels, 64), impulseRef (channels, 64);
        impulse.clear();
        // Old samples left in a filter would add to this impulse's response and break the 1e-7
        // tolerance.
        impulse.setSample (0, 0, 1.0f);
        impulseRef.makeCopyOf (impulse);
        juce::dsp::AudioBlock<float> a (impulse), b (impulseRef);
        oversampler.processSamplesUp (a);
        reference.processSamplesUp (b);
        oversampler.processSamplesDown (a);
        reference.processSamplesDown (b);

        for (int i = 0; i < 64; ++i)
            EXPECT_NEAR (impulse.getSample (0, i), impulseRef.getSample (0, i), 1.0e-7f) << i;
    }
}

// Where the processor has AVX the filters run eight wide; the four-wide path must give the same
// samples, bit for bit, up and down, in blocks of odd sizes.
TEST (HalfBandOversampler, WideAndNarrowPathsAgreeBitForBit)
{
    constexpr int total = 6000;
    constexpr int maxBlock = 512;
    const auto input = testsignals::noiseThenSweep (2, total, 48000.0, 5u, 0.9);
    // The false turns the wide path off for this object, so both variants run side by side on the
    // same data.
    vantor::HalfBandOversampler wide (2), narrow (2, false);
    wide.prepare (maxBlock);
    narrow.prepare (maxBlock);

    for (int start = 0, block = 0; start < total; ++block)
    {
        // Block 1 takes 8 samples and block 2 takes 15, so the vector loops also meet lengths that
        // are no multiple of their width.
        const auto n = juce::jmin (total - start, block % 3 == 0 ? maxBlock : 7 * block % 97 + 1);
        juce::AudioBuffer<float> a (2, n), b (2, n);

        for (int ch = 0; ch < 2; ++ch)
        {
            a.copyFrom (ch, 0, input, ch, start, n);
            b.copyFrom (ch, 0, input, ch, start, n);
        }

        juce::dsp::AudioBlock<float> blockA (a), blockB (b);
        const auto upA = wide.processSamplesUp (blockA);
        const auto upB = narrow.processSamplesUp (blockB);

        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < upA.getNumSamples(); ++i)
                ASSERT_EQ (upA.getSample ((int) ch, (int) i), upB.getSample ((int) ch, (int) i)) << "up, sample " << start * 4 + (int) i;

        // Works on the upsampled data each object still holds, so it has to follow that object's
        // own up call.
        wide.processSamplesDown (blockA);
        narrow.processSamplesDown (blockB);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "down, sample " << start + i;

        start += n;
    }
}
