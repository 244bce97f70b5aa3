#!/usr/bin/env bash
# Times vantrel against `keytool -list -v` on a JKS and a PKCS#12 keystore of
# 50 key entries each and on the system Java trust store, and prints the
# ratios. Usage: bench/keystore_bench.sh [VANTREL_BINARY]  (default
# build/vantrel, built first if missing). Target: ratio <= 0.80 per store.
# A non-zero exit of either command is ignored, so timings are printed even
# by a binary that cannot read a store.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ] && [ ! -x build/vantrel ]; then
  bash scripts/build.sh app
fi
bin=${1:-build/vantrel}
[ -x "$bin" ] || { echo "missing $bin: build first (bash scripts/build.sh app)" >&2; exit 1; }
VANTREL=$(realpath "$bin")
command -v keytool >/dev/null || { echo "keytool is not installed" >&2; exit 1; }
CACERTS=/etc/ssl/certs/java/cacerts
PASS=bench-pass
export TZ=UTC

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# fill STORE TYPE: 50 self-signed RSA 2048 key entries with fixed dates. The
# JVM options halve keytool's start-up cost, which dominates each call.
fill() {
  local i
  for i in $(seq -w 1 50); do
    keytool -J-XX:TieredStopAtLevel=1 -J-XX:+UseSerialGC -genkeypair \
      -keystore "$1" -storetype "$2" -storepass "$PASS" -keypass "$PASS" \
      -alias "entry$i" -dname "CN=host$i.bench.example" \
      -keyalg RSA -keysize 2048 -startdate "2025/01/01 00:00:00" -validity 3650 \
      >/dev/null 2>&1
  done
}
echo "generating 2 x 50 key entries with keytool..." >&2
fill "$work/bench.jks" JKS &
jks_pid=$!
fill "$work/bench.p12" PKCS12 &
p12_pid=$!
wait "$jks_pid"
wait "$p12_pid"

# Each store: label, vantrel option naming it, path, password.
labels=(bench.jks bench.p12)
options=(--file --file)
stores=("$work/bench.jks" "$work/bench.p12")
passes=("$PASS" "$PASS")
if [ -f "$CACERTS" ]; then
  labels+=(cacerts)
  options+=(--cacerts)
  stores+=("$CACERTS")
  passes+=(changeit)
else
  echo "skipping cacerts: $CACERTS not found" >&2
fi

# mean_seconds CMD: mean wall time of 3 runs after 1 warm-up (no hyperfine).
mean_seconds() {
  local i start end total=0
  bash -c "$1" >/dev/null 2>&1 || true
  for i in 1 2 3; do
    start=$(date +%s.%N)
    bash -c "$1" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    total=$(awk -v t="$total" -v s="$start" -v e="$end" 'BEGIN { print t + e - s }')
  done
  awk -v t="$total" 'BEGIN { print t / 3 }'
}

# hyperfine_means JSON: the two means, in command order, one per line.
hyperfine_means() {
  if command -v python3 >/dev/null; then
    python3 -c 'import json, sys
for r in json.load(open(sys.argv[1]))["results"]: print(r["mean"])' "$1"
  elif command -v jq >/dev/null; then
    jq -r '.results[].mean' "$1"
  else
    grep -o '"mean": *[0-9.eE+-]*' "$1" | sed 's/.*: *//'
  fi
}

for i in "${!labels[@]}"; do
  printf -v vcmd '%q --no-color %s %q --password %q > /dev/null 2>&1' \
    "$VANTREL" "${options[$i]}" "${stores[$i]}" "${passes[$i]}"
  printf -v kcmd 'keytool -list -v -keystore %q -storepass %q > /dev/null 2>&1' \
    "${stores[$i]}" "${passes[$i]}"
  if command -v hyperfine >/dev/null; then
    json=$work/${labels[$i]}.json
    hyperfine --ignore-failure --warmup 1 --runs 3 --style none \
      --export-json "$json" -n vantrel "$vcmd" -n keytool "$kcmd" >/dev/null
    mapfile -t means < <(hyperfine_means "$json")
    vt=${means[0]}
    kt=${means[1]}
  else
    vt=$(mean_seconds "$vcmd")
    kt=$(mean_seconds "$kcmd")
  fi
  awk -v n="${labels[$i]}" -v v="$vt" -v k="$kt" 'BEGIN {
    printf "%s: vantrel %.2f s, keytool -list -v %.2f s, ratio %.2f (target <= 0.80)\n", n, v, k, v / k }'
done
