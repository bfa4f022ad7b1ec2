// libFuzzer target: arbitrary bytes as a reference file, loaded as .wav and as .flac.
#include "fuzz/ReferenceFuzzCheck.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The processor's graph and parameters expect a message manager, with
    // this thread as the message thread, as in the tests.
    static const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static fuzzcheck::ReferenceCheck check;

    if (const auto failure = check.check (data, size); failure.isNotEmpty())
    {
        std::fprintf (stderr, "reference fuzzer: %s\n", failure.toRawUTF8());
        std::abort();
    }

    return 0;
}
