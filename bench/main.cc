// The benchmark binary's entry point; every bench/*.cc file registers its own benchmarks.

#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
