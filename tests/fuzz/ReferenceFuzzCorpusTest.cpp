#include "fuzz/ReferenceFuzzCheck.h"

#include <gtest/gtest.h>

// Replays the reference fuzzer's checked-in corpus (crafted WAV and FLAC files
// and whatever the fuzzer found interesting) through the fuzzer's own check.
TEST (ReferenceFuzzCorpus, EveryInputLoadsOrFailsWithItsSentence)
{
    auto files = juce::File (CADELLE_TEST_DATA_DIR).getChildFile ("fuzz").getChildFile ("reference_fuzzer").findChildFiles (juce::File::findFiles, false);
    files.sort();
    ASSERT_FALSE (files.isEmpty());

    fuzzcheck::ReferenceCheck check;

    for (const auto& file : files)
    {
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block)) << file.getFileName();
        EXPECT_EQ (check.check (static_cast<const std::uint8_t*> (block.getData()), block.getSize()), juce::String()) << file.getFileName();
    }
}
