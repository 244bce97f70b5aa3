#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and benchmark vantrel.
# Idempotent: packages already present are not fetched again.
set -euo pipefail

PACKAGES=(
  g++ cmake make ninja-build pkg-config
  libssl-dev openssl nlohmann-json3-dev libgtest-dev
  libssh-dev openssh-server openssh-client
  default-jdk-headless
  media-types ca-certificates
  hyperfine time
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
