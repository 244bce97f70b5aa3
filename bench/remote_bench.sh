#!/usr/bin/env bash
# Times `vantrel --remote` against `scp` followed by `vantrel --file` on a small
# PEM and on a ~20 MB PEM bundle, both served by a throwaway OpenSSH server on
# 127.0.0.1, and prints the ratio per file.
# Usage: bench/remote_bench.sh [VANTREL_BINARY]   (default: build/vantrel)
set -euo pipefail
cd "$(dirname "$0")/.."

VANTREL=${1:-build/vantrel}
FIXTURE=tests/e2e/fixtures/chain.pem
SSHD=/usr/sbin/sshd

# Skip (exit 0) when the prerequisites are missing.
if [ "$(id -u)" -ne 0 ]; then
  echo "remote_bench: skipped, must run as root (sshd and root login over SSH)"
  exit 0
fi
if [ ! -x "$SSHD" ]; then
  echo "remote_bench: skipped, $SSHD not found"
  exit 0
fi
for tool in ssh-keygen scp; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "remote_bench: skipped, $tool not found"
    exit 0
  fi
done
if [ ! -x "$VANTREL" ]; then
  echo "remote_bench: $VANTREL is not an executable file" >&2
  exit 1
fi
VANTREL=$(realpath "$VANTREL")

work=$(mktemp -d)
chmod 700 "$work"

# Stop sshd (if started) and remove the work folder on any exit.
cleanup() {
  if [ -f "$work/sshd.pid" ]; then
    pid=$(cat "$work/sshd.pid" 2>/dev/null || true)
    if [ -n "${pid:-}" ] && kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid" 2>/dev/null || true; fi
    fi
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# True when something already listens on 127.0.0.1:$1 (or on all addresses).
port_busy() {
  if command -v ss >/dev/null 2>&1; then
    ss -Hltn 2>/dev/null | awk -v p=":$1" '
      substr($4, length($4) - length(p) + 1) == p { found = 1 } END { exit !found }'
  else
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
  fi
}

# First free port in 22100..22199.
PORT=
for p in $(seq 22100 22199); do
  if ! port_busy "$p"; then PORT=$p; break; fi
done
if [ -z "$PORT" ]; then
  echo "remote_bench: no free port in 22100..22199" >&2
  exit 1
fi

# Host key, client key and the authorized_keys file.
ssh-keygen -q -t ed25519 -N '' -f "$work/hostkey"
ssh-keygen -q -t ed25519 -N '' -f "$work/clientkey"
cp "$work/clientkey.pub" "$work/authorized_keys"
chmod 600 "$work/authorized_keys"

# sshd configuration: loopback only, key authentication only, internal SFTP.
cat > "$work/sshd_config" <<EOF
Port $PORT
ListenAddress 127.0.0.1
HostKey $work/hostkey
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
StrictModes no
UsePAM no
PidFile $work/sshd.pid
Subsystem sftp internal-sftp
EOF

mkdir -p /run/sshd
"$SSHD" -f "$work/sshd_config" -E "$work/sshd.log"

# Wait until sshd writes its pid file and listens on the port.
for _ in $(seq 100); do
  [ -s "$work/sshd.pid" ] && port_busy "$PORT" && break
  sleep 0.1
done
if ! [ -s "$work/sshd.pid" ] || ! port_busy "$PORT"; then
  echo "remote_bench: sshd did not start; log:" >&2
  cat "$work/sshd.log" >&2 || true
  exit 1
fi

# Temporary HOME whose known_hosts holds the server's host key.
home=$work/home
mkdir -p "$home/.ssh"
chmod 700 "$home" "$home/.ssh"
read -r ktype kdata _ < "$work/hostkey.pub"
echo "[127.0.0.1]:$PORT $ktype $kdata" > "$home/.ssh/known_hosts"
chmod 600 "$home/.ssh/known_hosts"

# Remote files: the small fixture and the fixture repeated up to ~20 MB.
remote=$work/remote
mkdir -p "$remote"
cp "$FIXTURE" "$remote/small.pem"
fixture_size=$(wc -c < "$FIXTURE")
copies=$(( (20 * 1024 * 1024 + fixture_size - 1) / fixture_size ))
for _ in $(seq "$copies"); do cat "$FIXTURE"; done > "$remote/bundle.pem"
local_dir=$work/local
mkdir -p "$local_dir"

# Shell-quoted pieces for the benchmarked command lines.
q() { printf '%q' "$1"; }
SCP_OPTS="-q -o BatchMode=yes -o UserKnownHostsFile=$(q "$home/.ssh/known_hosts") -o StrictHostKeyChecking=yes -i $(q "$work/clientkey") -P $PORT"

remote_cmd() {
  echo "HOME=$(q "$home") $(q "$VANTREL") --no-color --remote 127.0.0.1 --remote-port $PORT --remote-user root --remote-key $(q "$work/clientkey") --file $(q "$1") --date 2030-01-01 > /dev/null"
}
scp_cmd() {
  echo "HOME=$(q "$home") scp $SCP_OPTS root@127.0.0.1:$(q "$1") $(q "$2") && $(q "$VANTREL") --no-color --file $(q "$2") --date 2030-01-01 > /dev/null"
}

# Mean time in seconds of the first result in a hyperfine JSON export.
json_mean() {
  if command -v jq >/dev/null 2>&1; then
    jq -r '.results[0].mean' "$1"
  elif command -v python3 >/dev/null 2>&1; then
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$1"
  else
    tr -d '\n' < "$1" | sed -n 's/.*"mean"[[:space:]]*:[[:space:]]*\([-0-9.eE+]*\).*/\1/p'
  fi
}

# Mean time in seconds of a shell command: hyperfine, or a date loop
# (1 warm-up run, 5 timed runs) when hyperfine is missing.
time_cmd() {
  local name=$1 cmd=$2
  if command -v hyperfine >/dev/null 2>&1; then
    hyperfine --warmup 1 --runs 5 --style none -n "$name" \
      --export-json "$work/$name.json" "$cmd" > /dev/null
    json_mean "$work/$name.json"
  else
    local start end total=0
    bash -c "$cmd"
    for _ in 1 2 3 4 5; do
      start=$(date +%s.%N)
      bash -c "$cmd"
      end=$(date +%s.%N)
      total=$(awk -v t="$total" -v s="$start" -v e="$end" 'BEGIN { printf "%.9f", t + e - s }')
    done
    awk -v t="$total" 'BEGIN { printf "%.9f\n", t / 5 }'
  fi
}

for f in small.pem bundle.pem; do
  rpath=$remote/$f
  lpath=$local_dir/$f
  rcmd=$(remote_cmd "$rpath")
  scmd=$(scp_cmd "$rpath" "$lpath")
  # One checked run of each command so a failure is reported clearly.
  if ! bash -c "$rcmd"; then
    echo "remote_bench: vantrel --remote failed on $f; sshd log:" >&2
    tail -20 "$work/sshd.log" >&2 || true
    exit 1
  fi
  if ! bash -c "$scmd"; then
    echo "remote_bench: scp + vantrel --file failed on $f" >&2
    exit 1
  fi
  t_remote=$(time_cmd "${f%.pem}-remote" "$rcmd")
  t_scp=$(time_cmd "${f%.pem}-scp" "$scmd")
  awk -v f="$f" -v r="$t_remote" -v s="$t_scp" 'BEGIN {
    printf "%s: vantrel --remote %.3f s, scp + vantrel --file %.3f s, ratio %.2f (target <= 1.20)\n", f, r, s, r / s
  }'
done
