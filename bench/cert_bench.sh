#!/usr/bin/env bash
# Times vantrel against `openssl storeutl -text` on a 10,000-certificate PEM
# bundle and on a tree of 1,000 certificate files, prints the ratios and the
# peak memory of vantrel on the bundle. Usage: bench/cert_bench.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
[ -x "$BUILD/vantrel" ] || bash scripts/build.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$BUILD/bench/gen_certs" --bundle "$work/bundle.pem" 10000
"$BUILD/bench/gen_certs" --tree "$work/tree" 1000

VANTREL=$(realpath "$BUILD/vantrel")
hyperfine --warmup 1 --runs 5 --export-json "$work/bundle.json" \
  -n vantrel-bundle "$VANTREL --no-color --file $work/bundle.pem --chaining alias > /dev/null" \
  -n openssl-bundle "openssl storeutl -noout -text -certs $work/bundle.pem > /dev/null"
hyperfine --warmup 1 --runs 5 --export-json "$work/tree.json" \
  -n vantrel-tree "$VANTREL --no-color --dir $work/tree > /dev/null" \
  -n openssl-tree "openssl storeutl -r -noout -text -certs $work/tree > /dev/null"

python3 - "$work/bundle.json" "$work/tree.json" <<'PY'
import json, sys
for path, target in zip(sys.argv[1:], (0.8, 1.0)):
    r = {x["command"]: x["mean"] for x in json.load(open(path))["results"]}
    (v, vt), (o, ot) = sorted(r.items(), key=lambda kv: not kv[0].startswith("vantrel"))
    print(f"{v}: {vt*1000:.0f} ms, {o}: {ot*1000:.0f} ms, ratio {vt/ot:.2f} (target <= {target})")
PY
peak=$( { /usr/bin/time -f '%M' "$VANTREL" --no-color --file "$work/bundle.pem" > /dev/null; } 2>&1 | tail -1 )
echo "vantrel peak memory on the bundle: $((peak / 1024)) MB (target < 100 MB)"
