#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need (if missing),
# builds the unit and end-to-end tests and the fuzz targets' replay programs
# once more with AddressSanitizer and UndefinedBehaviorSanitizer (leaks
# detected) and runs them there, then builds everything normally and runs
# every test suite under ctest (the unit tests among them once more in a
# single process, shuffled and repeated), then fuzzes every fuzz target for
# FUZZ_SECONDS (default 10) with clang and the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test

# Sanitized run: any report (memory error, leak, undefined behaviour) ends the
# binary with a non-zero status and fails the run. The launcher tests stay on
# the normal build: they run programs in a root without the sanitizer runtime.
# (GCC's may-be-uninitialised analysis raises false alarms inside the
# standard library when the sanitizers instrument it.)
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTREL_BUILD_TESTS=ON \
  -DCMAKE_CXX_FLAGS="$sanitize -O1 -fno-omit-frame-pointer -Wno-maybe-uninitialized" -DCMAKE_C_FLAGS="$sanitize -O1" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >/dev/null
cmake --build build-sanitize -j "$(nproc)" --target vantrel_unit_tests vantrel_e2e_tests vantrel_fuzz_replays
mkdir -p build-sanitize/test-tmp
(
  cd build-sanitize
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
  export VANTREL_TEST_TMP="$PWD/test-tmp"
  ./vantrel_unit_tests --gtest_brief=1
  ./vantrel_e2e_tests --gtest_brief=1
  ctest -R '^fuzz_replay_' --output-on-failure
)

bash scripts/build.sh all
(cd build && ctest --output-on-failure -j "$(nproc)")

# Bounded fuzzing in build-fuzz/: a crash, a sanitizer report, a leak, an
# input running over 2 s or a process above 512 MB fails the run and leaves
# the reproducer in build-fuzz/artifacts/ (see scripts/fuzz.sh).
bash scripts/fuzz.sh --ci "${FUZZ_SECONDS:-10}"
