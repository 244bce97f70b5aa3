#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need (if missing),
# builds everything and runs every test suite under ctest (the unit tests
# among them once more in a single process, shuffled and repeated).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
bash scripts/build.sh all
cd build
ctest --output-on-failure -j "$(nproc)"
