/*
 * Times StateReader::read on three kinds of input: a block saved by the processor, generated XML
 * with a growing number of elements, and text at the length limit. The two synthetic cases pass
 * through framedText, which wraps the text as a binary block. Each benchmark builds its block
 * before the timed loop, so only the read is measured.
 */
#include "engine/StateReader.h"
#include "engine/VantorAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
juce::MemoryBlock framedText (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) StateReader::magicNumber);
    // The stored length leaves out the closing zero byte: 100 characters give a block of 4 + 4 +
    // 100 + 1 = 109 bytes.
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The block the plug-in itself writes with its default settings.
void readOwnBlock (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::MemoryBlock block;
    VantorAudioProcessor().getStateInformation (block);

    for (auto _ : state)
        benchmark::DoNotOptimize (StateReader::read (block.getData(), block.getSize()));

    state.SetBytesProcessed ((int64_t) (state.iterations() * (int64_t) block.getSize()));
}

// A root with range(0) module-like children: the time should grow linearly.
void readManyElements (benchmark::State& state)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VANTOR_STATE version=\"2\"><MODULE_STATES>";

    for (int i = 0; i < state.range (0); ++i)
        text += "<MODULE name=\"Gain\" gain=\"0.1742521226406097\" bypass=\"0.0\"/>";

    text += "</MODULE_STATES></VANTOR_STATE>";
    const auto block = framedText (text);

    for (auto _ : state)
        benchmark::DoNotOptimize (StateReader::read (block.getData(), block.getSize()));

    state.SetComplexityN (state.range (0));
    state.SetBytesProcessed ((int64_t) (state.iterations() * (int64_t) block.getSize()));
}

// The largest text the reader looks at, rejected only at its very end.
void readLargestRejectedBlock (benchmark::State& state)
{
    // The fixed pieces take 2 + 2 + 4 = 8 characters, so the padding brings the text to exactly
    // maxTextBytes. The second root element B at the end is what makes it invalid XML.
    const auto text = "<A" + std::string (StateReader::maxTextBytes - 8, ' ') + "/><B/>";
    const auto block = framedText (text);

    for (auto _ : state)
        benchmark::DoNotOptimize (StateReader::read (block.getData(), block.getSize()));

    state.SetBytesProcessed ((int64_t) (state.iterations() * (int64_t) block.getSize()));
}
} // namespace

BENCHMARK (readOwnBlock);
// Runs with 64, 256, 1024 and 4000 elements.
BENCHMARK (readManyElements)->RangeMultiplier (4)->Range (64, 4000)->Complexity (benchmark::oN);
BENCHMARK (readLargestRejectedBlock)->Unit (benchmark::kMillisecond);
