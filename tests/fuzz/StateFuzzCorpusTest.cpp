#include "fuzz/StateFuzzCheck.h"

#include <gtest/gtest.h>

// Replays the state fuzzer's checked-in corpus through the fuzzer's own check,
// so every input it ever found interesting stays a regression test.
TEST (StateFuzzCorpus, EveryInputRestoresSafely)
{
    auto files = juce::File (CADELLE_TEST_DATA_DIR).getChildFile ("fuzz").getChildFile ("state_fuzzer").findChildFiles (juce::File::findFiles, false);
    files.sort();
    ASSERT_FALSE (files.isEmpty());

    fuzzcheck::StateCheck check;

    for (const auto& file : files)
    {
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block)) << file.getFileName();
        EXPECT_EQ (check.check (static_cast<const std::uint8_t*> (block.getData()), block.getSize()), juce::String()) << file.getFileName();
    }
}
