#pragma once
#include <gtest/gtest.h>

// A case of the Linux suite that has no counterpart on Windows keeps its name in a Windows run, as a
// skip that says why, so that what the Windows run leaves out is listed rather than missing.
#define SKIPPED_ON_WINDOWS(suite, name, why) \
    TEST(suite, name) { GTEST_SKIP() << "not on Windows: " why; }
