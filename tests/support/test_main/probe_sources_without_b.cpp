// A list that misses a file the probe holds: its cases belong to no test.
extern const char* const corvane_test_group_sources[] = {
    "tests/support/test_main/probe_a.cpp",
    nullptr};
