#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need (if missing),
# builds everything and runs every test suite under ctest, then the unit
# tests once more in a single process, shuffled and repeated, so that state
# one test leaves behind shows up in another. Fails if either run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
bash scripts/build.sh all
cd build
status=0
ctest --output-on-failure -j "$(nproc)" || status=1
VANTREL_TEST_TMP="$PWD/test-tmp" ./vantrel_unit_tests --gtest_shuffle --gtest_repeat=3 --gtest_brief=1 || status=1
exit "$status"
