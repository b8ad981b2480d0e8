#!/usr/bin/env bash
# Builds and runs the whole test suite: a release build with g++, an AddressSanitizer and
# UndefinedBehaviorSanitizer build with clang, the format check, and a bounded fuzz run.
# First installs what the suite needs and the machine lacks (scripts/install-deps). Build
# trees go under build/ (release), build-sanitize/ and build-fuzz/; warnings are errors.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
jobs=$(nproc)
# clang++, or clang++-14 where only that exists (Debian's clang-14 without the clang package).
clangxx=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$clangxx" ]; then
  echo "neither clang++ nor clang++-14 found (Debian package clang-14)"
  exit 1
fi
fuzz_seconds=${MOLV_FUZZ_SECONDS:-60}

step() { printf '\n== %s\n' "$*"; }

step "release build (g++) and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
  -DMOLV_WERROR=ON -DMOLV_TESTS=ON -DMOLV_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

step "sanitizer build (clang, address + undefined) and tests"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$clangxx" \
  -DMOLV_SANITIZE=ON -DMOLV_WERROR=ON -DMOLV_TESTS=ON -DMOLV_BENCH=OFF >/dev/null
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

step "format check"
format=$(command -v clang-format || command -v clang-format-14 || true)
if [ -z "$format" ]; then
  echo "neither clang-format nor clang-format-14 found (Debian package clang-format-14)"
  exit 1
fi
git ls-files -z '*.cc' '*.h' ':!:*/testdata/*' | xargs -0 "$format" --dry-run --Werror

step "fuzzing for ${fuzz_seconds}s"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$clangxx" \
  -DMOLV_SANITIZE=ON -DMOLV_FUZZ=ON -DMOLV_WERROR=ON -DMOLV_TESTS=OFF -DMOLV_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target molv_fuzz fuzz_seeds
# Absolute paths: the fuzz target works in a directory of its own.
fuzz_dir=$PWD/build-fuzz
mkdir -p "$fuzz_dir/corpus" "$fuzz_dir/artifacts"
if ! "$fuzz_dir/molv_fuzz" -max_total_time="$fuzz_seconds" -max_len=65536 -timeout=30 \
    -rss_limit_mb=2048 -artifact_prefix="$fuzz_dir/artifacts/" "$fuzz_dir/corpus" \
    "$fuzz_dir/fuzz-seeds" >"$fuzz_dir/fuzz.log" 2>&1; then
  tail -n 60 "$fuzz_dir/fuzz.log"
  echo "fuzzing found a failure; the input is in build-fuzz/artifacts/"
  exit 1
fi
tail -n 1 "$fuzz_dir/fuzz.log"
echo "all checks passed"
