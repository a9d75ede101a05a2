#pragma once

#include <gtest/gtest.h>

namespace vantrel_test {

// True when the environment variable CI is "true": a missing part must then fail the test.
bool RunningUnderCi();

}  // namespace vantrel_test

// Skips the current test for a missing part with `reason`, or fails it under CI=true. Use it only in a
// function returning void (a TEST body or a helper called through ASSERT_NO_FATAL_FAILURE).
#define VANTREL_SKIP_OR_FAIL(reason)                    \
    do {                                                \
        if (::vantrel_test::RunningUnderCi()) {         \
            FAIL() << "missing under CI: " << (reason); \
        } else {                                        \
            GTEST_SKIP() << (reason);                   \
        }                                               \
    } while (false)
