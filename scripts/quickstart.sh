#!/usr/bin/env bash
# Installs what building and running need (if missing), builds the delivered
# executable only, and analyses the system trust store.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
bash scripts/build.sh app
exec ./build/dist/vantrel --dir /etc/ssl/certs "$@"
