// libFuzzer target: arbitrary bytes as a reference file, loaded as .wav and as .flac.
#include "fuzz/FuzzTarget.h"
#include "fuzz/ReferenceFuzzCheck.h"

CADELLE_FUZZ_TARGET (fuzzcheck::ReferenceCheck, "reference fuzzer")
