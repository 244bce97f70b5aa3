#!/bin/sh
# Chaining summaries on registries of 1,000 and 10,000 certificates (four-level
# hierarchy). Resolution is a lookup by subject, so ten times the certificates
# should cost about ten times the time.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target chain_bench -j2 >/dev/null
"$build/bench/chain_bench" 1000 10000
