#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need (if missing),
# builds the unit and end-to-end tests and the fuzz targets with clang and
# AddressSanitizer and UndefinedBehaviorSanitizer (leaks detected) and runs
# the tests there, then builds everything normally and runs every test
# suite under ctest (the unit tests among them once more in a single
# process, shuffled and repeated), then fuzzes every fuzz target for
# FUZZ_SECONDS (default 10) in the same sanitized build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test

# Sanitized run: any report (memory error, leak, undefined behaviour) ends the
# binary with a non-zero status and fails the run. The launcher tests stay on
# the normal build: they run programs in a root without the sanitizer runtime.
# The fuzz targets share this build (build-fuzz/), so the application is
# compiled once for both.
bash scripts/build-sanitized.sh vantrel_unit_tests vantrel_e2e_tests vantrel_fuzzers
mkdir -p build-fuzz/test-tmp
(
  cd build-fuzz
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
  export VANTREL_TEST_TMP="$PWD/test-tmp"
  ./vantrel_unit_tests --gtest_brief=1
  ./vantrel_e2e_tests --gtest_brief=1
)

bash scripts/build.sh all
(cd build && ctest --output-on-failure -j "$(nproc)")

# Bounded fuzzing in build-fuzz/: every input of the seeds and regressions
# first, then new ones; a crash, a sanitizer report, a leak, an input
# running over 2 s or a process above 512 MB fails the run and leaves the
# reproducer in build-fuzz/artifacts/ (see scripts/fuzz.sh).
bash scripts/fuzz.sh --ci "${FUZZ_SECONDS:-10}"
