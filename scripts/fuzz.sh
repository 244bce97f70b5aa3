#!/usr/bin/env bash
# Fuzzing with libFuzzer in build-fuzz/ (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer, leaks detected):
#   fuzz.sh TARGET MINUTES   one target for that long: a local run
#   fuzz.sh --ci [SECONDS]   every target for SECONDS each (default 15), as
#                            the test command does
#   fuzz.sh --list           the targets
# Targets and their seeds are in tests/fuzz. Each target works on its own
# corpus, build-fuzz/corpus/TARGET, which starts as a copy of its seeds and
# regression inputs and keeps what the runs add (the repository is never
# written; delete that folder to start again from the seeds). A crash, a
# memory error, undefined behaviour, a leak, an input that runs longer than
# 2 s or a process above 512 MB fails the run and leaves the reproducer in
# build-fuzz/artifacts/TARGET/; run the target on that file to replay it.
# The targets' scratch folders live in a temporary folder of this run, in
# memory when /dev/shm is there (several readers take a file name, and a
# file rewritten on disk for every input is slow), removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-fuzz
scratch=""
trap '[ -z "$scratch" ] || rm -rf "$scratch"' EXIT
usage() {
  echo "usage: $0 TARGET MINUTES | --ci [SECONDS] | --list" >&2
  exit 2
}

build_targets() { bash "$root/scripts/build-sanitized.sh" vantrel_fuzzers; }

targets() { cat "$build/fuzz/targets.txt"; }

# run_target NAME SECONDS LOG: fuzzes NAME for SECONDS, its output in LOG
# ("-" for the terminal); the status is libFuzzer's.
run_target() {
  local name=$1 seconds=$2 log=$3
  local corpus=$build/corpus/$name artifacts=$build/artifacts/$name
  mkdir -p "$corpus" "$artifacts"
  if [ -z "$scratch" ]; then
    scratch=$(mktemp -d -p /dev/shm vantrel-fuzz.XXXXXX 2>/dev/null || mktemp -d)
  fi
  local from
  for from in "tests/fuzz/corpus/$name" "tests/fuzz/regressions/$name"; do
    if [ -d "$from" ]; then find "$from" -maxdepth 1 -type f -exec cp -n {} "$corpus/" \;; fi
  done
  local options=(-max_total_time="$seconds" -timeout=2 -rss_limit_mb=512 -print_final_stats=1
    -artifact_prefix="$artifacts/")
  if [ -f "tests/fuzz/dict/$name.dict" ]; then options+=(-dict="$root/tests/fuzz/dict/$name.dict"); fi
  local status=0
  # ASan keeps freed memory in quarantine to catch late uses (256 MB by
  # default); a smaller one keeps the 512 MB limit about the target's memory.
  local asan=detect_leaks=1:quarantine_size_mb=64
  if [ "$log" = - ]; then
    TMPDIR=$scratch ASAN_OPTIONS=$asan UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/fuzz/$name" "${options[@]}" "$corpus" || status=$?
  else
    TMPDIR=$scratch ASAN_OPTIONS=$asan UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/fuzz/$name" "${options[@]}" "$corpus" >"$log" 2>&1 || status=$?
  fi
  return "$status"
}

report_failure() { # report_failure NAME LOG
  echo "fuzz $1: FAILED" >&2
  if [ "$2" != - ]; then tail -n 60 "$2" >&2; fi
  echo "reproducer(s) in $build/artifacts/$1/:" >&2
  ls -t "$build/artifacts/$1" >&2 || true
  echo "replay with: $build/fuzz/$1 FILE" >&2
}

case "${1:-}" in
  --list)
    build_targets >/dev/null
    targets
    ;;
  --ci)
    seconds=${2:-15}
    [[ $seconds =~ ^[1-9][0-9]*$ ]] || usage
    build_targets
    mkdir -p "$build/logs"
    failed=0
    for name in $(targets); do
      # The differential targets hold the readers to libcrypto's decoder: a
      # difference they find is work on a reader, found by long runs
      # (fuzz.sh NAME MINUTES), not a fault of the change under test. Here
      # they only replay their seeds and regressions under the sanitizers.
      if [ "$name" = reader_differential ] || [ "$name" = csr_differential ]; then
        log=$build/logs/$name.log
        if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 "$build/fuzz/$name" -runs=0 \
          "tests/fuzz/corpus/$name" "tests/fuzz/regressions/$name" >"$log" 2>&1; then
          echo "fuzz $name: seeds and regressions replayed (long runs are local): ok"
        else
          report_failure "$name" "$log"
          failed=1
        fi
        continue
      fi
      log=$build/logs/$name.log
      if run_target "$name" "$seconds" "$log"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "fuzz $name: ${seconds} s, ${runs:-?} inputs run, corpus of $(find "$build/corpus/$name" -type f | wc -l): ok"
      else
        report_failure "$name" "$log"
        failed=1
      fi
    done
    exit "$failed"
    ;;
  "" | -*) usage ;;
  *)
    [ $# -eq 2 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage
    build_targets
    targets | grep -qx "$1" || { echo "unknown target: $1 (see $0 --list)" >&2; exit 2; }
    run_target "$1" $(($2 * 60)) - || { report_failure "$1" -; exit 1; }
    ;;
esac
