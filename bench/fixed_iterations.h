// Under an instruction counter (callgrind) a time-driven benchmark runs a
// different number of iterations each time; with TINDRAL_BENCH_ITERATIONS=n
// every case runs exactly n, so the counts of two runs differ by whole
// iterations only: (count at n2 - count at n1) / (n2 - n1) is one iteration's.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace bench_support {

inline void FixedIterationsFromEnv(benchmark::internal::Benchmark *b) {
  if (const char *v = std::getenv("TINDRAL_BENCH_ITERATIONS")) {
    const long n = std::strtol(v, nullptr, 10);
    if (n > 0) b->Iterations(n);
  }
}

}  // namespace bench_support
