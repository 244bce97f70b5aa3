#!/usr/bin/env bash
# Configures and builds into ./build (Release):
#   build.sh       everything, tests included (needs libgtest-dev)
#   build.sh app   only the delivered executable build/dist/vantrel, no tests
# The test option is passed on every run because build/ is shared by both
# uses and its cache would otherwise keep the previous value.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-all}" in
  all) tests=ON; targets=() ;;
  app) tests=OFF; targets=(--target vantrel_onefile) ;;
  *) echo "usage: $0 [all|app]" >&2; exit 2 ;;
esac
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS="$tests" >/dev/null
cmake --build build -j "$(nproc)" "${targets[@]}"
