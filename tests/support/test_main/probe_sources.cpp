// The probe's list of its files, as the build generates it for a test executable.
extern const char* const corvane_test_group_sources[] = {
    "tests/support/test_main/probe_a.cpp",
    "tests/support/test_main/probe_b.cpp",
    nullptr};
