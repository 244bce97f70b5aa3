#!/usr/bin/env bash
# Launcher benchmark: the delivered executable against the application run
# directly (both with --version), against a floor program that writes the
# same bytes into the same number of files, runs /bin/true and removes them,
# and against /bin/true alone. Also checks the payload size.
#
#   bash bench/launcher_bench.sh [BUILD_DIR]     (default: ./build)
#
# Targets: launcher cost (delivered - direct) <= 1.2 x floor; payload <= 10 MB.
# The floor carries the payload's bytes in its own image, as the launcher
# does; a second floor writes from one hot 32 KiB buffer (stricter). Wall
# times on a loaded machine are noisy, so CPU times are shown as well.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
delivered=$build/dist/vantrel
application=$build/vantrel
stage=$build/launcher/payload-stage
for f in "$delivered" "$application"; do
  [ -x "$f" ] || { echo "missing $f: build first (cmake --build $build)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
mapfile -t payload_files < <(find "$stage" -type f | sort)
sizes=()
bytes=0
for f in "${payload_files[@]}"; do
  s=$(stat -c %s "$f")
  sizes+=("$s")
  bytes=$((bytes + s))
done
files=${#sizes[@]}
cat "${payload_files[@]}" >"$work/floor.data"
cc -O2 -DFLOOR_DATA="\"$work/floor.data\"" -o "$work/floor" bench/launcher_floor.c
cc -O2 -o "$work/floor_hot" bench/launcher_floor.c
payload_mb=$(awk -v b="$bytes" 'BEGIN { printf "%.2f", b / 1000000 }')
echo "payload: $files files, $bytes bytes ($payload_mb MB)"

export TMPDIR=$work/tmp
hyperfine -N --warmup 10 --runs 100 --export-csv "$work/times.csv" \
  -n delivered "$delivered --version" \
  -n direct "$application --version" \
  -n floor "$work/floor ${sizes[*]}" \
  -n floor_hot "$work/floor_hot ${sizes[*]}" \
  -n true "/bin/true" >"$work/hyperfine.txt"
cat "$work/hyperfine.txt"
leftovers=$(find "$work/tmp" -mindepth 1 | wc -l)

awk -F, -v mb="$payload_mb" -v left="$leftovers" '
  NR > 1 { mean[$1] = $2 * 1000; sd[$1] = $3 * 1000; cpu[$1] = ($5 + $6) * 1000 }
  END {
    cost = mean["delivered"] - mean["direct"]
    ratio = cost / mean["floor"]
    printf "\nmean ms: delivered %.2f (sd %.2f), direct %.2f, floor %.2f, floor from a hot buffer %.2f, /bin/true %.2f\n",
           mean["delivered"], sd["delivered"], mean["direct"], mean["floor"], mean["floor_hot"], mean["true"]
    printf "launcher cost (delivered - direct): %.2f ms = %.2f x floor (target <= 1.2): %s\n",
           cost, ratio, ratio <= 1.2 ? "ok" : "OVER"
    ccost = cpu["delivered"] - cpu["direct"]
    printf "CPU time (user+system) ms: delivered %.2f, direct %.2f, floor %.2f; launcher cost %.2f = %.2f x floor\n",
           cpu["delivered"], cpu["direct"], cpu["floor"], ccost, ccost / cpu["floor"]
    printf "against the hot-buffer floor: %.2f x (wall), %.2f x (CPU)\n",
           cost / mean["floor_hot"], ccost / cpu["floor_hot"]
    printf "payload %.2f MB (target <= 10 MB): %s\n", mb, mb <= 10 ? "ok" : "OVER"
    printf "unpack directories left in TMPDIR: %d\n", left
  }' "$work/times.csv"
