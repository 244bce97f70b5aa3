#!/usr/bin/env bash
# Installs what is missing, builds, and analyses the system trust store.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec ./build/dist/vantrel --dir /etc/ssl/certs "$@"
