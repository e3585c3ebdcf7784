// The fuzz targets' invariant check: a broken invariant aborts with the
// condition and its place, which libFuzzer reports as a crash and saves the
// input for. Unlike assert, it stays on in every build type.
#pragma once

#include <cstdio>
#include <cstdlib>

#define KB_FUZZ_CHECK(condition)                                                       \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (false)
