#pragma once

#include <cstdio>
#include <cstdlib>

// Stops the fuzzer with the failed property, so that libFuzzer saves the input that broke it. Unlike
// assert() it stays in every build type.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)
