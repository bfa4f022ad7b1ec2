// libFuzzer target: arbitrary bytes as a saved state handed to setStateInformation.
#include "fuzz/FuzzTarget.h"
#include "fuzz/StateFuzzCheck.h"

CADELLE_FUZZ_TARGET (fuzzcheck::StateCheck, "state fuzzer")
