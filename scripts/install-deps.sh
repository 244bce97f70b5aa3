#!/usr/bin/env bash
# Installs the Debian packages vantrel needs, only those not installed yet:
#   install-deps.sh build   building and running the delivered executable
#   install-deps.sh test    the above plus the tests and benchmarks (default)
# When everything is present nothing is fetched, not even the package lists.
# An installation never starts a service nor leaves the ssh, Prometheus or
# node exporter service enabled.
set -euo pipefail

BUILD_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libssl-dev openssl nlohmann-json3-dev libssh-dev
  media-types ca-certificates
)
TEST_PACKAGES=(
  libgtest-dev
  openssh-server openssh-client
  default-jdk-headless
  chromium
  hyperfine time
  prometheus prometheus-node-exporter
  clang-14 libclang-rt-14-dev llvm-14
)

case "${1:-test}" in
  build) packages=("${BUILD_PACKAGES[@]}") ;;
  test) packages=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: $0 [build|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ "${#missing[@]}" -gt 0 ] || exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# invoke-rc.d and deb-systemd-invoke ask policy-rc.d before starting a
# service; status 101 forbids it. Ours is in place only while apt-get runs,
# and an existing one is left untouched.
POLICY=/usr/sbin/policy-rc.d
if [ ! -e "$POLICY" ] && [ ! -L "$POLICY" ]; then
  trap '$SUDO rm -f "$POLICY"' EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  printf '#!/bin/sh\n# Temporary, while vantrel dependencies are installed: no service starts.\nexit 101\n' |
    $SUDO tee "$POLICY" >/dev/null
  $SUDO chmod 755 "$POLICY"
fi

echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o Dpkg::Use-Pty=0 --no-install-recommends "${missing[@]}"

# The tests start their own servers (an sshd, a node exporter); a system
# service that came with a package stays stopped (an existing, permissive
# policy-rc.d may have let it start) and disabled.
#   disable_service NAME UNIT...   NAME: the SysV script, UNITs: systemd units
disable_service() {
  local name=$1
  shift
  if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
    $SUDO systemctl stop "$@" 2>/dev/null || true
  elif [ -x "/etc/init.d/$name" ] && $SUDO "/etc/init.d/$name" status >/dev/null 2>&1; then
    $SUDO "/etc/init.d/$name" stop >/dev/null
  fi
  # update-rc.d removes the SysV start links and the systemd ones (through
  # systemctl when present, which needs no running systemd for this).
  if [ -e "/etc/init.d/$name" ]; then
    $SUDO update-rc.d "$name" disable >/dev/null
  fi
  if command -v systemctl >/dev/null; then
    $SUDO systemctl --quiet disable "$@" 2>/dev/null || true
  fi
  local left
  # shellcheck disable=SC2046 # the unit paths are globs
  left=$(ls -d /etc/rc[2-5].d/S??"$name" $(printf '/etc/systemd/system/*.wants/%s ' "$@") 2>/dev/null || true)
  if [ -n "$left" ]; then
    echo "install-deps: the $name service is still enabled: $left" >&2
    exit 1
  fi
}
for p in "${missing[@]}"; do
  case "$p" in
    openssh-server) disable_service ssh ssh.service ssh.socket ;;
    prometheus) disable_service prometheus prometheus.service ;;
    prometheus-node-exporter) disable_service prometheus-node-exporter prometheus-node-exporter.service ;;
  esac
done
