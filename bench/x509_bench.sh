#!/usr/bin/env bash
# Times vantrel against openssl on a 10,000-certificate PEM bundle, on the
# same certificates as a DER PKCS#7 file, and on a tree of 1,000
# single-certificate PEM files, then prints the ratios and the peak memory of
# vantrel on the PEM bundle.
# Usage: bench/x509_bench.sh [VANTREL_BINARY]  (default build/vantrel, built
# first if missing). Targets: ratio <= 0.10 on each bundle, <= 0.30 on the
# tree, peak memory < 50 MB. Exit statuses of the timed commands are ignored,
# so timings are printed even by a binary that fails on an input.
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
command -v openssl >/dev/null || { echo "openssl is not installed" >&2; exit 1; }

N_BUNDLE=10000
N_TREE=1000
RUNS=5
DATE=2030-01-01

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pem=$work/bundle.pem
p7b=$work/bundle.p7b
tree=$work/tree

# Inputs: the bundle and the tree are generated in parallel, then the bundle
# is wrapped into a certificate-only DER PKCS#7 file.
echo "generating $N_BUNDLE + $N_TREE certificates..." >&2
"$GEN" --bundle "$pem" "$N_BUNDLE" &
bundle_pid=$!
"$GEN" --tree "$tree" "$N_TREE" &
tree_pid=$!
wait "$bundle_pid"
wait "$tree_pid"
openssl crl2pkcs7 -nocrl -certfile "$pem" -outform DER -out "$p7b"

# PKCS#7 reference: storeutl when it finds every certificate of bundle.p7b,
# otherwise `openssl pkcs7 -print_certs -text`.
found=$(openssl storeutl -noout -certs "$p7b" 2>/dev/null || true)
if grep -q "^Total found: $N_BUNDLE\$" <<<"$found"; then
  p7b_ref=storeutl
  printf -v p7b_ocmd 'openssl storeutl -noout -text -certs %q > /dev/null 2>&1' "$p7b"
else
  p7b_ref="pkcs7 -print_certs"
  printf -v p7b_ocmd 'openssl pkcs7 -inform DER -in %q -print_certs -text -noout > /dev/null 2>&1' "$p7b"
fi

# Tree reference: one recursive storeutl call when -r exists, otherwise one
# storeutl call per file.
if openssl storeutl -help 2>&1 | grep -qE '^ *-r( |$)'; then
  tree_ref=storeutl
  printf -v tree_ocmd 'openssl storeutl -noout -text -certs -r %q > /dev/null 2>&1' "$tree"
else
  tree_ref="storeutl per file"
  printf -v tree_ocmd 'find %q -type f -exec openssl storeutl -noout -text -certs {} \\; > /dev/null 2>&1' "$tree"
fi

# Each case: label, vantrel command, reference name, reference command, target.
labels=(bundle.pem bundle.p7b tree)
printf -v v_pem '%q --no-color --date %s --file %q > /dev/null 2>&1' "$VANTREL" "$DATE" "$pem"
printf -v v_p7b '%q --no-color --date %s --file %q > /dev/null 2>&1' "$VANTREL" "$DATE" "$p7b"
printf -v v_tree '%q --no-color --date %s --dir %q > /dev/null 2>&1' "$VANTREL" "$DATE" "$tree"
printf -v o_pem 'openssl storeutl -noout -text -certs %q > /dev/null 2>&1' "$pem"
vcmds=("$v_pem" "$v_p7b" "$v_tree")
refs=(storeutl "$p7b_ref" "$tree_ref")
ocmds=("$o_pem" "$p7b_ocmd" "$tree_ocmd")
targets=(0.10 0.10 0.30)

# mean_seconds CMD: mean wall time of $RUNS runs after 1 warm-up (no hyperfine).
mean_seconds() {
  local i start end total=0
  bash -c "$1" || true
  for ((i = 0; i < RUNS; i++)); do
    start=$(date +%s.%N)
    bash -c "$1" || true
    end=$(date +%s.%N)
    total=$(awk -v t="$total" -v s="$start" -v e="$end" 'BEGIN { print t + e - s }')
  done
  awk -v t="$total" -v n="$RUNS" 'BEGIN { print t / n }'
}

# hyperfine_means JSON: the means, in command order, one per line.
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

# Timings: one hyperfine run over the six commands (vantrel then reference for
# each case), or the date loop. means[2i] is vantrel, means[2i+1] the reference.
means=()
if command -v hyperfine >/dev/null; then
  args=()
  for i in "${!labels[@]}"; do
    args+=(-n "vantrel ${labels[$i]}" "${vcmds[$i]}" -n "${refs[$i]} ${labels[$i]}" "${ocmds[$i]}")
  done
  hyperfine --ignore-failure --warmup 1 --runs "$RUNS" --style basic \
    --export-json "$work/times.json" "${args[@]}" >&2
  mapfile -t means < <(hyperfine_means "$work/times.json")
else
  echo "hyperfine not found: timing with a date loop" >&2
  for i in "${!labels[@]}"; do
    means+=("$(mean_seconds "${vcmds[$i]}")" "$(mean_seconds "${ocmds[$i]}")")
  done
fi

for i in "${!labels[@]}"; do
  awk -v n="${labels[$i]}" -v r="${refs[$i]}" -v v="${means[$((2 * i))]}" \
    -v o="${means[$((2 * i + 1))]}" -v t="${targets[$i]}" 'BEGIN {
    printf "%s: vantrel %.3f s, %s %.3f s, ratio %.3f (target <= %s)\n", n, v, r, o, v / o, t }'
done

# Peak memory: max RSS in KB reported by GNU time, written to a file so the
# output of vantrel cannot mix with it; its last line holds the figure.
if [ -x /usr/bin/time ]; then
  /usr/bin/time -f %M -o "$work/rss" "$VANTREL" --no-color --date "$DATE" --file "$pem" \
    > /dev/null 2>&1 || true
  awk 'END { printf "peak memory: vantrel %.1f MB on bundle.pem (target < 50 MB)\n", $1 / 1024 }' \
    "$work/rss"
else
  echo "peak memory: /usr/bin/time not found (target < 50 MB)"
fi
