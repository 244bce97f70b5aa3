#!/usr/bin/env bash
# Configures and builds into ./build-fuzz with clang, AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's instrumentation: the build of
# the fuzz targets (scripts/fuzz.sh) and of the unit and end-to-end tests
# that scripts/test.sh runs under the sanitizers, so that the application
# is compiled once for both.
#   build-sanitized.sh [TARGET...]   (default: the fuzz targets)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVANTREL_BUILD_TESTS=ON -DVANTREL_BUILD_FUZZERS=ON >/dev/null
args=()
for target in "${@:-vantrel_fuzzers}"; do args+=(--target "$target"); done
cmake --build build-fuzz -j "$(nproc)" "${args[@]}"
