#!/usr/bin/env bash
# Times a scheduled run (--quiet) on a 10,000-certificate PEM bundle without
# and with --metrics, and prints what writing the metrics adds.
# Usage: bench/metrics_bench.sh [VANTREL_BINARY]  (default build/vantrel,
# built first if missing). Target: the run with --metrics takes less than
# 1.10 times the run without.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ] && [ ! -x build/vantrel ]; then
  bash scripts/build.sh app
fi
bin=${1:-build/vantrel}
[ -x "$bin" ] || { echo "missing $bin: build first (bash scripts/build.sh app)" >&2; exit 1; }
VANTREL=$(realpath "$bin")
GEN=build/bench/gen_certs
if [ ! -x "$GEN" ]; then
  [ -f build/build.ninja ] || bash scripts/build.sh app
  cmake --build build --target gen_certs >&2
fi

N_BUNDLE=10000
RUNS=${RUNS:-9}
DATE=2030-01-01

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pem=$work/bundle.pem
prom=$work/vantrel.prom

echo "generating $N_BUNDLE certificates..." >&2
"$GEN" --bundle "$pem" "$N_BUNDLE"

printf -v plain '%q --quiet --no-color --date %s --file %q > /dev/null 2>&1' "$VANTREL" "$DATE" "$pem"
printf -v metrics '%q --quiet --no-color --date %s --file %q --metrics %q > /dev/null 2>&1' \
  "$VANTREL" "$DATE" "$pem" "$prom"

# Timed in alternation (without, with, without, ...), so that a machine
# shared with other work slows both alike; medians of wall and CPU time.
times=$work/times
: > "$times"
TIMEFORMAT='%R %U %S'
bash -c "$plain" || true
bash -c "$metrics" || true
for ((i = 0; i < RUNS; i++)); do
  for kind in plain metrics; do
    cmd=$plain
    [ "$kind" = plain ] || cmd=$metrics
    { time bash -c "$cmd" || true; } 2> "$work/one"
    printf '%s %s\n' "$kind" "$(tail -n 1 "$work/one")" >> "$times"
  done
done

# median KIND FIELD: field 2 = wall seconds, field 3 + 4 = CPU seconds.
median() {
  awk -v k="$1" -v f="$2" '$1 == k { print (f == "cpu" ? $3 + $4 : $2) }' "$times" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
wall_plain=$(median plain wall)
wall_metrics=$(median metrics wall)
cpu_plain=$(median plain cpu)
cpu_metrics=$(median metrics cpu)

series=$(grep -c '^vantrel_certificate_not_after_timestamp_seconds{' "$prom" || true)
awk -v a="$wall_plain" -v b="$wall_metrics" -v ca="$cpu_plain" -v cb="$cpu_metrics" -v n="$N_BUNDLE" \
  -v runs="$RUNS" -v s="$series" -v bytes="$(wc -c < "$prom")" 'BEGIN {
  printf "bundle.pem (%d certificates, median of %d alternated runs):\n", n, runs
  printf "  wall: without --metrics %.3f s, with --metrics %.3f s, ratio %.3f (target < 1.10)\n", a, b, b / a
  printf "  CPU:  without --metrics %.3f s, with --metrics %.3f s, ratio %.3f\n", ca, cb, cb / ca
  printf "metrics file: %.1f MB, %d certificate series\n", bytes / 1048576, s }'
