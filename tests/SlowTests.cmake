# Read by CTest after the discovered unit tests: labels the tests that take minutes, so that a
# quick local run can leave them out (ctest -LE slow). The test command runs them all.
set_tests_properties (WorkflowFixture.TrueSixtySecondSessionReachesTheConfirmation PROPERTIES LABELS slow)
