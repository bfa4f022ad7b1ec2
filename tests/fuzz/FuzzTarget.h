#pragma once

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzzcheck
{

/** What a fuzz target keeps for the whole process: JUCE with this thread as
    its message thread (the processor's graph, timers and parameters expect
    one, as in the tests) and the target's check. */
template <typename Check>
struct FuzzContext
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    Check check;
};

} // namespace fuzzcheck

/** Defines libFuzzer's entry points for a check whose check (data, size)
    returns an empty string when the input was handled safely, else what went
    wrong; a failure aborts, so libFuzzer keeps the input. The context is never
    destroyed: libFuzzer leaves through exit(), after JUCE's own statics are
    gone, so shutting JUCE down then would free them a second time. */
#define CADELLE_FUZZ_TARGET(CheckType, targetName)                                            \
    extern "C" int LLVMFuzzerInitialize (int*, char***);                                      \
    extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);            \
                                                                                              \
    namespace                                                                                 \
    {                                                                                         \
    fuzzcheck::FuzzContext<CheckType>* fuzzContext = nullptr;                                 \
    }                                                                                         \
                                                                                              \
    extern "C" int LLVMFuzzerInitialize (int*, char***)                                       \
    {                                                                                         \
        fuzzContext = new fuzzcheck::FuzzContext<CheckType>();                                \
        return 0;                                                                             \
    }                                                                                         \
                                                                                              \
    extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)             \
    {                                                                                         \
        if (const auto failure = fuzzContext->check.check (data, size); failure.isNotEmpty()) \
        {                                                                                     \
            std::fprintf (stderr, "%s: %s\n", targetName, failure.toRawUTF8());               \
            std::abort();                                                                     \
        }                                                                                     \
                                                                                              \
        return 0;                                                                             \
    }
