// libFuzzer target: arbitrary bytes as a saved state handed to setStateInformation.
#include "fuzz/StateFuzzCheck.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

namespace
{
struct FuzzContext
{
    // The graph, its timers and the parameters expect a message manager, with
    // this thread as the message thread, as in the tests.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    fuzzcheck::StateCheck check;
};

// Never destroyed: libFuzzer leaves through exit(), after JUCE's own statics
// are gone, so shutting JUCE down then would free them a second time.
FuzzContext* context = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    context = new FuzzContext();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (const auto failure = context->check.check (data, size); failure.isNotEmpty())
    {
        std::fprintf (stderr, "state fuzzer: %s\n", failure.toRawUTF8());
        std::abort();
    }

    return 0;
}
